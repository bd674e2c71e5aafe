// Helpers shared by the BAM tests: the generic ones of TestUtil.h under the
// names these tests use, the independent tools, a generated coordinate-sorted
// SAM data set whose records the tests know exactly, header-only BAM inputs,
// the raw bytes of a BAM file, and a suite base for tests that write BAM
// outputs and check them with samtools.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestUtil.h"
#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/io/BGZFHandle.h"

namespace quiravel {

namespace bamtest {

using testutil::capture;
using testutil::exists;
using testutil::fileSize;
using testutil::listDir;
using testutil::readFile;
using testutil::run;
using testutil::sameLines;
using testutil::splitLines;
using testutil::splitTabs;
using testutil::writeFile;

inline std::string makeTempDir() {
    return testutil::makeTempDir("bamtest");
}

// A new directory for one test's files, left in place afterwards.
inline std::string freshDir() {
    std::string d = makeTempDir();
    EXPECT_FALSE(d.empty());
    return d;
}

inline bool haveSamtools() {
    return run("samtools --version >/dev/null 2>&1") == 0;
}

inline std::string toolPath(const char* name) {
    return std::string(TEST_TOOLS_DIR) + "/" + name;
}

// Makes the BAM file `bam` from the SAM file `sam` with samtools and indexes
// it; the exit status.
inline int samToIndexedBam(const std::string& sam, const std::string& bam) {
    return run("samtools view --no-PG -b -o " + bam + " " + sam + " && samtools index " + bam);
}

// Makes the BAM file `bam` from the SAM file `sam` with samtools, without a
// program record of its own; the exit status.
inline int samToBam(const std::string& sam, const std::string& bam) {
    return run("samtools view --no-PG -b -o " + bam + " " + sam);
}

// The records of a BAM file as samtools prints them, one a line.
inline std::vector<std::string> viewLines(const std::string& bam) {
    return splitLines(capture("samtools view " + bam));
}

// One generated record, with what the tests need to know about it.
struct GenRecord {
    std::string name;
    int tid;    // -1 unplaced
    int pos;    // 0-based, -1 unplaced
    int refLen; // reference bases the CIGAR covers (0 without CIGAR)
    bool hasCigar;
    bool unmapped;
};

struct GenContig {
    std::string name;
    int length;
    int reads;
};

// A coordinate-sorted SAM text with varied CIGARs (clips, indels, long
// skips that cross index bins, = and X), placed unmapped records, flags,
// tags of several types and unplaced records at the end.
inline std::string generateSam(const std::vector<GenContig>& contigs, int unplaced, unsigned seed,
                               std::vector<GenRecord>* records) {
    std::mt19937 rng(seed);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n";
    for (const GenContig& c : contigs) sam << "@SQ\tSN:" << c.name << "\tLN:" << c.length << "\n";
    sam << "@RG\tID:g1\tSM:s1\n@PG\tID:gen\tPN:gen\n";
    const char* bases = "ACGT";
    int serial = 0;
    auto seqOf = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += bases[rnd(0, 3)];
        return s;
    };
    auto qualOf = [&](int n) {
        std::string q;
        for (int i = 0; i < n; ++i) q += static_cast<char>(33 + rnd(2, 40));
        return q;
    };
    records->clear();
    for (size_t t = 0; t < contigs.size(); ++t) {
        const GenContig& c = contigs[t];
        std::vector<int> starts;
        for (int i = 0; i < c.reads; ++i) starts.push_back(rnd(0, c.length - 400));
        // A few records piled on window edges and bin borders.
        for (int edge : {16383, 16384, 131071, 131072, 1048575})
            if (edge < c.length - 400 && c.reads > 0) starts.push_back(edge);
        std::sort(starts.begin(), starts.end());
        for (int pos : starts) {
            GenRecord r;
            r.name = "q" + std::to_string(++serial);
            r.tid = static_cast<int>(t);
            r.pos = pos;
            r.unmapped = false;
            r.hasCigar = true;
            int kind = rnd(0, 19);
            int len = rnd(30, 150);
            std::string cigar;
            int refLen = 0;
            int flag = rnd(0, 1) ? 0x10 : 0;
            if (kind == 0) {
                // Placed but unmapped: no CIGAR.
                r.unmapped = true;
                r.hasCigar = false;
                flag = 0x4 | 0x1 | 0x80;
                cigar = "*";
            } else if (kind == 1) {
                int a = len / 2, b = len - a;
                // Near the contig end there may be no room for a long skip.
                int room = std::min(300000, c.length - pos - b - 10);
                int skip = room >= 1000 ? rnd(1000, room) : std::max(1, room);
                cigar = std::to_string(a) + "M" + std::to_string(skip) + "N" + std::to_string(b) + "M";
                refLen = a + skip + b;
            } else if (kind == 2) {
                int s = rnd(1, 20);
                cigar = std::to_string(s) + "S" + std::to_string(len - s) + "M";
                refLen = len - s;
            } else if (kind == 3) {
                int a = len / 3, d = rnd(1, 30);
                cigar = std::to_string(a) + "M" + std::to_string(d) + "D" + std::to_string(len - a) + "M";
                refLen = len + d;
            } else if (kind == 4) {
                int a = len / 3, i = rnd(1, 10);
                cigar = std::to_string(a) + "M" + std::to_string(i) + "I" + std::to_string(len - a - i) + "M";
                refLen = len - i;
            } else if (kind == 5) {
                int a = len / 2;
                cigar = "5H" + std::to_string(a) + "=1X" + std::to_string(len - a - 1) + "=";
                refLen = len;
            } else {
                cigar = std::to_string(len) + "M";
                refLen = len;
            }
            if (kind == 6) flag |= 0x400;
            if (kind == 7) flag |= 0x100;
            r.refLen = refLen;
            int mapq = kind == 8 ? 255 : rnd(0, 60);
            std::string seq = seqOf(len), qual = kind == 9 ? "*" : qualOf(len);
            sam << r.name << '\t' << flag << '\t' << c.name << '\t' << pos + 1 << '\t'
                << (r.unmapped ? 0 : mapq) << '\t' << cigar << '\t' << (kind == 0 ? "=" : "*") << '\t'
                << (kind == 0 ? pos + 1 : 0) << "\t0\t" << seq << '\t' << qual
                << "\tRG:Z:g1\tNM:i:" << rnd(0, 5) << "\tXs:i:" << -rnd(0, 100000)
                << "\tXa:A:" << bases[rnd(0, 3)];
            if (kind == 10) sam << "\tXB:B:c,1,-2,3";
            if (kind == 11) sam << "\tXf:f:" << rnd(0, 1000) / 8.0;
            sam << '\n';
            records->push_back(r);
        }
    }
    for (int i = 0; i < unplaced; ++i) {
        GenRecord r{"u" + std::to_string(i), -1, -1, 0, false, true};
        int len = rnd(30, 100);
        sam << r.name << "\t4\t*\t0\t0\t*\t*\t0\t0\t" << seqOf(len) << '\t' << qualOf(len) << "\tRG:Z:g1\n";
        records->push_back(r);
    }
    return sam.str();
}

// (name, length) of each contig, as a FASTA file of them is written.
inline std::vector<std::pair<std::string, int>> namedLengths(const std::vector<GenContig>& contigs) {
    std::vector<std::pair<std::string, int>> out;
    for (const GenContig& c : contigs) out.emplace_back(c.name, c.length);
    return out;
}

// The exclusive end our reader uses for a generated record.
inline int ourEnd(const GenRecord& r) {
    return r.hasCigar ? r.pos + r.refLen : r.pos + 1;
}
// The exclusive end samtools uses: at least one base; unmapped records one.
inline int peerEnd(const GenRecord& r) {
    if (r.unmapped || !r.hasCigar) return r.pos + 1;
    return r.pos + std::max(r.refLen, 1);
}

// Writes generateSam(...) to <dir>/gen.sam and makes the indexed BAM file
// `bam` from it; the exit status.
inline int writeGeneratedBam(const std::string& dir, const std::string& bam,
                             const std::vector<GenContig>& contigs, int unplaced, unsigned seed,
                             std::vector<GenRecord>* records) {
    writeFile(dir + "/gen.sam", generateSam(contigs, unplaced, seed, records));
    return samToIndexedBam(dir + "/gen.sam", bam);
}

// The input of the read-path tests (the ReadWriter algorithm with and
// without the driver): reads on two contigs long enough for many shards and
// windows, a third contig without reads, and unplaced reads.
inline const std::vector<GenContig> kReadPathContigs = {
    {"chr1", 60000, 500}, {"chr2", 25000, 200}, {"chr3", 3000, 0}};
constexpr int kReadPathUnplaced = 37;

// Writes the read-path input as the indexed BAM file `bam` (its SAM text
// goes into `dir`); the exit status.
inline int writeReadPathBam(const std::string& dir, const std::string& bam, std::vector<GenRecord>* records) {
    return writeGeneratedBam(dir, bam, kReadPathContigs, kReadPathUnplaced, 1234, records);
}

// CIGAR text such as "5S10M" as words.
inline std::vector<uint32_t> parseCigar(const std::string& text) {
    std::vector<uint32_t> out;
    uint32_t n = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + static_cast<uint32_t>(c - '0');
            continue;
        }
        const char* p = strchr(BAM_CIGAR_LETTERS, c);
        out.push_back(bam_cigar_gen(n, static_cast<uint32_t>(p - BAM_CIGAR_LETTERS)));
        n = 0;
    }
    return out;
}

using ContigList = std::vector<std::pair<std::string, uint32_t>>;

// A header with the given contigs and text (taken verbatim).
inline BamHeaderPtr makeHeader(const ContigList& contigs, const std::string& text) {
    BamHeaderPtr h(static_cast<bam_header_t*>(calloc(1, sizeof(bam_header_t))));
    h->contig_count = static_cast<int32_t>(contigs.size());
    h->contig_names = static_cast<char**>(calloc(contigs.size() + 1, sizeof(char*)));
    h->contig_lengths = static_cast<uint32_t*>(calloc(contigs.size() + 1, sizeof(uint32_t)));
    for (size_t i = 0; i < contigs.size(); ++i) {
        h->contig_names[i] = strdup(contigs[i].first.c_str());
        h->contig_lengths[i] = contigs[i].second;
    }
    h->text_len = static_cast<int32_t>(text.size());
    h->text = strdup(text.c_str());
    return h;
}

// The @HD line of a coordinate-sorted file.
inline constexpr char kHD[] = "@HD\tVN:1.6\tSO:coordinate\n";

// Writes <shared temp dir>/<name>.bam holding only a header with the given
// text and contigs; its path.
inline std::string writeHeaderBam(const std::string& name, const std::string& text,
                                  const ContigList& contigs) {
    std::string path = testutil::tempPath(name + ".bam");
    BamHeaderPtr h = makeHeader(contigs, text);
    BAMImpl w(path.c_str());
    w.open("w");
    w.setHeader(h.get());
    EXPECT_EQ(w.writeHeader(), 0);
    EXPECT_EQ(w.close(), 0);
    w.setHeader(nullptr);
    return path;
}

// Opened BAM inputs, in order, for the calls that take a list of them.
struct Inputs {
    std::vector<std::unique_ptr<BAMHandle>> owned;
    std::vector<BAMHandle*> list;
    void add(const std::string& path, bool withIndex = false) {
        owned.emplace_back(BAMHandle::open(path.c_str(), nullptr, withIndex));
        list.push_back(owned.back().get());
    }
};

// Inputs opened with their indexes.
struct IndexedInputs : Inputs {
    explicit IndexedInputs(const std::vector<std::string>& paths) {
        for (const auto& p : paths) add(p, true);
    }
};

// The BGZF contents of a file, and a BGZF file made from raw bytes.
inline std::string inflateFile(const std::string& path) {
    BGZFHandle r(IOHandle::open(path.c_str(), "r").release(), -1);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = r.read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}
inline void deflateFile(const std::string& path, const std::string& raw) {
    BGZFHandle w(IOHandle::open(path.c_str(), "w").release(), 1);
    w.write(raw.data(), raw.size());
    w.close();
}

// Little-endian 32-bit fields of raw BAM bytes.
inline int32_t rawInt(const std::string& raw, size_t at) {
    int32_t v;
    memcpy(&v, raw.data() + at, 4);
    return v;
}
inline void setRawInt(std::string& raw, size_t at, int32_t v) {
    memcpy(&raw[at], &v, 4);
}

// Offsets in raw BAM bytes: the header's fields, its end and each record's
// start.
struct RawLayout {
    size_t textLenAt = 4, nRefAt = 0, firstNameLenAt = 0, headerEnd = 0;
    std::vector<size_t> records;
};
inline RawLayout layoutOf(const std::string& raw) {
    RawLayout l;
    size_t p = 8 + static_cast<size_t>(rawInt(raw, 4));
    l.nRefAt = p;
    int32_t n = rawInt(raw, p);
    p += 4;
    l.firstNameLenAt = p;
    for (int i = 0; i < n; ++i) p += 4 + static_cast<size_t>(rawInt(raw, p)) + 4;
    l.headerEnd = p;
    while (p + 4 <= raw.size()) {
        l.records.push_back(p);
        p += 4 + static_cast<size_t>(rawInt(raw, p));
    }
    return l;
}

// Every record of a BAM file as the library's reader gives it, and a copy of
// its header when `header` is given.
inline void loadBam(const std::string& path, std::vector<BamRecordPtr>& recs,
                    BamHeaderPtr* header = nullptr) {
    BAMImpl r(path.c_str());
    r.open("r");
    ASSERT_EQ(r.readHeader(), 0) << r.getErrorMessage();
    if (header) header->reset(bam_header_copy(r.getHeader()));
    bam1_t* b = nullptr;
    while (r.bam_read1(b) > 0) recs.emplace_back(bam_record_dup(b));
    bam_record_free(b);
    ASSERT_EQ(r.getError(), 0) << r.getErrorMessage();
}

// A task queue with `threads` workers that runs until destroyed.
struct Pool {
    explicit Pool(int threads) : pool(thread_coop::kLevels) {
        for (int i = 0; i < threads; ++i) pool.start(nullptr);
    }
    ~Pool() { pool.shutdown(); }
    thread_coop pool;
};

// A suite whose tests write BAM outputs from one input. The derived suite's
// SetUpTestSuite makes the input with makeInput: its records, header and
// samtools' text of it are then kept for the whole suite. Each test has a
// directory of its own, removed after it; without samtools the tests are
// skipped.
class BamOutputTest : public ::testing::Test {
protected:
    // generateSam(...) for a suite that needs only the text.
    static std::string generatedSam(const std::vector<GenContig>& contigs, int unplaced, unsigned seed) {
        std::vector<GenRecord> records;
        return generateSam(contigs, unplaced, seed, &records);
    }

    // Writes `sam` into the suite's directory and makes the input from it
    // with `samtools view <viewOptions> -o in.bam in.sam`.
    static void makeInput(const std::string& sam, const std::string& viewOptions) {
        suiteDir_ = new std::string(makeTempDir());
        writeFile(*suiteDir_ + "/in.sam", sam);
        input_ = new std::string(*suiteDir_ + "/in.bam");
        ASSERT_EQ(run("samtools view " + viewOptions + " -o " + *input_ + " " + *suiteDir_ + "/in.sam"), 0);
        inputView_ = new std::string;
        ASSERT_EQ(run("samtools view " + *input_, inputView_), 0);
        inputHeader_ = new BamHeaderPtr;
        recs_ = new std::vector<BamRecordPtr>;
        loadBam(*input_, *recs_, inputHeader_);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        if (suiteDir_) std::filesystem::remove_all(*suiteDir_, ec);
        delete suiteDir_;
        delete input_;
        delete inputView_;
        delete inputHeader_;
        delete recs_;
        suiteDir_ = input_ = inputView_ = nullptr;
        inputHeader_ = nullptr;
        recs_ = nullptr;
    }

    void SetUp() override {
        if (!suiteDir_) GTEST_SKIP() << "samtools is not installed";
        dir_ = makeTempDir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    static bam_header_t* inputHeader() { return inputHeader_->get(); }
    static std::vector<BamRecordPtr>& recs() { return *recs_; }

    // Record text of a BAM file as samtools prints it.
    static std::string view(const std::string& bam) {
        std::string out;
        EXPECT_EQ(run("samtools view " + bam, &out), 0);
        return out;
    }

    // The regions whose counts must agree between two indexes of an output.
    virtual std::vector<std::string> indexRegions() const = 0;

    // "*", the given regions, then for every contig of the input the whole
    // contig and stretches on and across index bin borders.
    static std::vector<std::string> regionsWith(std::initializer_list<const char*> regions) {
        std::vector<std::string> r = {"*"};
        r.insert(r.end(), regions.begin(), regions.end());
        for (int32_t i = 0; i < inputHeader()->contig_count; ++i) {
            const std::string n = inputHeader()->contig_names[i];
            for (const char* w : {"", ":16000-17000", ":16384-16385", ":100000-250000", ":131072-131073"})
                r.push_back(n + w);
        }
        return r;
    }

    // Compares what samtools answers through our index with what it answers
    // through its own index of the same data, over indexRegions().
    void expectIndexAgrees(const std::string& bam, const std::string& ourIndex) {
        ASSERT_TRUE(exists(ourIndex)) << ourIndex;
        // Both copies sit beside their own index, where samtools looks.
        const std::string ours = path("ours-copy.bam"), peer = path("peer-copy.bam");
        ASSERT_EQ(run("cp '" + bam + "' " + ours + " && cp '" + ourIndex + "' " + ours + ".bai"), 0);
        ASSERT_EQ(run("cp '" + bam + "' " + peer + " && samtools index " + peer), 0);
        std::string a, b;
        ASSERT_EQ(run("samtools idxstats " + ours, &a), 0);
        ASSERT_EQ(run("samtools idxstats " + peer, &b), 0);
        EXPECT_EQ(a, b);
        // One shell loop per file: the regions' counts, one per line.
        const std::vector<std::string> regions = indexRegions();
        std::string loop = "for r in";
        for (const std::string& reg : regions) loop += " '" + reg + "'";
        loop += "; do samtools view -c FILE \"$r\" || echo fail; done";
        auto counts = [&](const std::string& file) {
            std::string cmd = loop, out;
            cmd.replace(cmd.find("FILE"), 4, file);
            EXPECT_EQ(run(cmd, &out), 0);
            return out;
        };
        std::string c1 = counts(ours), c2 = counts(peer);
        EXPECT_EQ(splitLines(c1).size(), regions.size());
        EXPECT_EQ(c1.find("fail"), std::string::npos);
        EXPECT_EQ(c1, c2);
    }

    // For a child process: its standard output into `file` and the test's
    // directory as its working directory; the child ends with status 9 when
    // either cannot be had.
    void sendStdoutTo(const std::string& file) const {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(9);
        ::close(fd);
        if (chdir(dir_.c_str()) != 0) _exit(9);
    }

    inline static std::string* suiteDir_ = nullptr;
    inline static std::string* input_ = nullptr;
    inline static std::string* inputView_ = nullptr;
    inline static BamHeaderPtr* inputHeader_ = nullptr;
    inline static std::vector<BamRecordPtr>* recs_ = nullptr;
    std::string dir_;
};

} // namespace bamtest

} // namespace quiravel
