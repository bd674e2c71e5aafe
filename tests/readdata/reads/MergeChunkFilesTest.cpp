// merge_chunkfiles, the chunk-file stream and the chunk index, checked
// against samtools (merge, cat, index, idxstats, quickcheck), through the
// mergechunks test program and the library calls.

// test-processors: 8 MergeChunkFilesTest.WholeFilesGiveThePeersRecordsIdenticallyAtAnyThreadCount
// test-processors: 8 MergeChunkFilesTest.OneChunkFileListedByRunOffsetsGivesTheSameOutput
// test-processors: 8 MergeChunkFilesTest.BadInputsFailNamingTheFileAndLeaveNothing
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/readstream.h"

namespace quiravel {

namespace {

using bamtest::capture;
using bamtest::exists;
using bamtest::readFile;
using bamtest::run;
using bamtest::splitLines;
using bamtest::splitTabs;
using bamtest::writeFile;

// Splits one generated SAM at random into eight sorted BAM runs and checks that merging them gives
// the same records as samtools merge, in the right order and with identical bytes at any tested
// thread count. The runs are fed either as separate files or as one concatenated file plus a list
// of offsets, which goes through the chunk index format. Further tests cover removal of inputs,
// failures that must leave an earlier output alone, and the parsing of index lines. Tests run the
// program at this path or call merge_chunkfiles, MultiChunkStream and the index functions
// directly.
const std::string kTool = bamtest::toolPath("mergechunks");

// SAM lines with the aux fields in byte order (samtools merge moves a
// renamed RG tag to the end of a record).
std::vector<std::string> normalizedLines(const std::string& bam) {
    std::vector<std::string> out;
    for (const std::string& l : bamtest::viewLines(bam)) {
        std::vector<std::string> f = splitTabs(l);
        // The first 11 SAM columns are fixed and keep their places; only the optional fields after
        // them are sorted.
        std::sort(f.begin() + 11, f.end());
        std::string s;
        for (const std::string& x : f) s += (s.empty() ? "" : "\t") + x;
        out.push_back(s);
    }
    // Sorting the lines makes the comparison blind to record order, which expectCoordinateOrder
    // checks separately.
    std::sort(out.begin(), out.end());
    return out;
}

// Checks the merged order of the placed records: contig, position, strand,
// then read name.
void expectCoordinateOrder(const std::string& bam) {
    std::string prevKey;
    std::vector<std::string> lines = bamtest::viewLines(bam);
    // The @SQ lines in header order; a contig's place among them is its rank in the sort.
    std::vector<std::string> names = splitLines(capture("samtools view -H " + bam + " | grep '^@SQ'"));
    auto rank = [&](const std::string& contig) {
        // The tab after the name makes the match exact, so c1 would not be taken for c10.
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].find("SN:" + contig + "\t") != std::string::npos) return static_cast<long>(i);
        // A contig absent from the header would sort behind all the others.
        return 1000000L;
    };
    for (const std::string& l : lines) {
        std::vector<std::string> f = splitTabs(l);
        if (f[2] == "*") continue; // unplaced records stay in their runs' order
        char key[64];
        // Fixed widths with leading zeros make string order equal numeric order. A reverse-strand
        // record at position 123 of the first contig gives "00000000 0000000123 1 ", followed by
        // its name. Strand is flag bit 0x10, so forward sorts before reverse.
        snprintf(key, sizeof key, "%08ld %010ld %d ", rank(f[2]), std::stol(f[3]),
                 (std::stoi(f[1]) >> 4) & 1);
        const std::string k = key + f[0];
        // Equal keys are allowed, since records may share contig, position, strand and name.
        ASSERT_LE(prevKey, k) << l;
        prevKey = k;
    }
}

// Builds the runs, the samtools result and the concatenated file once for the whole suite, as
// sorting and merging are slow to repeat. Tests treat this data as read-only and copy whatever a
// merge might delete.
class MergeChunkFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves d_ null, which SetUp takes as the sign to skip each test.
        if (!bamtest::haveSamtools()) return;
        d_ = new Data;
        d_->dir = bamtest::freshDir();
        std::vector<bamtest::GenRecord> recs;
        const std::string sam =
            bamtest::generateSam({{"c1", 300000, 2500}, {"c2", 80000, 700}, {"c3", 5000, 0}}, 40, 11, &recs);
        // Eight random parts, each sorted by samtools.
        std::vector<std::string> parts(8);
        // A fixed seed gives the same split on every run.
        std::mt19937 rng(5);
        for (const std::string& line : splitLines(sam)) {
            if (line.empty()) continue;
            if (line[0] == '@') {
                // Each part gets the full header, so all runs share one contig dictionary, which
                // the merge requires.
                for (std::string& p : parts) p += line + "\n";
            } else {
                parts[rng() % 8] += line + "\n";
            }
        }
        std::string list;
        for (int i = 0; i < 8; ++i) {
            const std::string p = d_->dir + "/part" + std::to_string(i);
            writeFile(p + ".sam", parts[static_cast<size_t>(i)]);
            ASSERT_EQ(run("samtools sort --no-PG -o " + p + ".bam " + p + ".sam 2>/dev/null"), 0);
            d_->parts.push_back(p + ".bam");
            list += " " + p + ".bam";
        }
        d_->list = list;
        // -c and -p keep equal read group and program ids as they are instead of renaming them, so
        // the records stay comparable with ours.
        ASSERT_EQ(run("samtools merge --no-PG -c -p -f " + d_->dir + "/peer.bam" + list), 0);
        d_->peer = normalizedLines(d_->dir + "/peer.bam");
        // The runs joined into one chunk file, and where each run starts.
        d_->cat = d_->dir + "/cat.bam";
        ASSERT_EQ(run("samtools cat --no-PG -o " + d_->cat + list), 0);
        std::unique_ptr<BamChunkImpl> h = BamChunkImpl::open(d_->cat);
        // The position after the header is where the first run starts.
        d_->offsets.push_back(static_cast<uint64_t>(h->tell()));
        BamRecordPtr b(bam_record_alloc());
        bam1_t* rec = b.get();
        for (const std::string& p : d_->parts) {
            const long n = std::stol(capture("samtools view -c " + p));
            // Reads exactly as many records as the part holds, so the position afterwards is the
            // end of this run and the start of the next. Eight runs thus give nine offsets, with
            // run i between offsets[i] and offsets[i + 1].
            for (long k = 0; k < n; ++k) ASSERT_GT(h->bam_read1(rec), 0);
            d_->offsets.push_back(static_cast<uint64_t>(h->tell()));
        }
        // End of file right here proves that the counts of the parts add up to the whole file.
        ASSERT_EQ(h->bam_read1(rec), 0);
    }
    static void TearDownTestSuite() {
        delete d_;
        d_ = nullptr;
    }
    void SetUp() override {
        if (!d_) GTEST_SKIP() << "samtools not installed";
        ASSERT_TRUE(exists(kTool)) << kTool;
    }
    // All tests of the suite write to this one directory, so a name must not clash with the parts,
    // peer.bam, cat.bam or another test's output.
    static std::string out(const std::string& name) { return d_->dir + "/" + name; }

    struct Data {
        // list holds the part paths with a space before each, ready to be appended to a command
        // line.
        std::string dir, list, cat;
        std::vector<std::string> parts, peer;
        std::vector<uint64_t> offsets;
    };
    // Static because googletest makes a new fixture object for each test, while the data has to
    // last for the suite.
    static Data* d_;
};
MergeChunkFilesTest::Data* MergeChunkFilesTest::d_ = nullptr;

// The first run is checked in full against samtools; later runs only have to match its bytes, in
// both the BAM and the index.
TEST_F(MergeChunkFilesTest, WholeFilesGiveThePeersRecordsIdenticallyAtAnyThreadCount) {
    struct Case {
        const char* env;
        int threads;
    };
    // 2 threads: the calling thread reads and both workers compress; from 3
    // on, a worker reads ahead.
    const Case cases[] = {{"", 1}, {"", 2}, {"", 3}, {"", 8}, {"rs_grp=4/1 ", 2}, {"rs_grp=4 ", 8}, {"", 0}};
    std::string first;
    for (const Case& c : cases) {
        // The g keeps a run with an environment setting from sharing its output name with the
        // plain run at the same thread count.
        const std::string o = out("whole" + std::to_string(c.threads) + (c.env[0] ? "g" : "") + ".bam");
        std::string said;
        ASSERT_EQ(
            run(std::string(c.env) + kTool + " -t " + std::to_string(c.threads) + " " + o + d_->list, &said),
            0)
            << said;
        // The program prints the number of records it merged.
        EXPECT_EQ(std::stol(said), static_cast<long>(d_->peer.size()));
        if (first.empty()) {
            first = o;
            EXPECT_EQ(normalizedLines(o), d_->peer);
            expectCoordinateOrder(o);
            EXPECT_EQ(run("samtools quickcheck " + o), 0);
            // Our index against samtools' index of the same file.
            const std::string ours = capture("samtools idxstats " + o);
            // samtools indexes a copy, because indexing the output itself would replace the index
            // under test, which the later runs are compared with.
            ASSERT_EQ(run("cp " + o + " " + o + ".copy.bam && samtools index " + o + ".copy.bam"), 0);
            EXPECT_EQ(ours, capture("samtools idxstats " + o + ".copy.bam"));
        } else {
            EXPECT_EQ(readFile(o), readFile(first)) << c.env << c.threads;
            EXPECT_EQ(readFile(o + ".bai"), readFile(first + ".bai")) << c.env << c.threads;
        }
    }
}

// Passes the eight runs as chunks of cat.bam and expects the same bytes as from eight separate
// files, so the output may not depend on how the runs are stored.
TEST_F(MergeChunkFilesTest, OneChunkFileListedByRunOffsetsGivesTheSameOutput) {
    const std::string whole = out("ref_whole.bam");
    ASSERT_EQ(run(kTool + " -t 2 " + whole + d_->list + " >/dev/null"), 0);
    std::vector<MultiChunkFileInfo> entries = {{d_->cat, d_->offsets}};
    const std::string idx = out("cat.chunks.idx");
    ASSERT_TRUE(writeChunkIndex(entries, idx));
    // One line per chunk: nine offsets make eight lines.
    EXPECT_EQ(splitLines(readFile(idx)).size(), d_->parts.size());
    for (int threads : {1, 8}) {
        const std::string o = out("cat" + std::to_string(threads) + ".bam");
        std::string said;
        ASSERT_EQ(run(kTool + " -t " + std::to_string(threads) + " " + o + " " + idx, &said), 0) << said;
        EXPECT_EQ(readFile(o), readFile(whole));
        EXPECT_EQ(readFile(o + ".bai"), readFile(whole + ".bai"));
    }

    // The same chunks as one stream: every record once, in order, id 0.
    thread_coop pool;
    pool.start(nullptr);
    pool.start(nullptr);
    {
        // The stream merges the chunks on its own, without a writer, and uses the pool's two
        // workers.
        MultiChunkStream<BamCoordLess> s(entries[0], &pool);
        EXPECT_EQ(s.chunkCount(), d_->parts.size());
        EXPECT_EQ(s.readHeader(), 0);
        ASSERT_NE(s.getHeader(), nullptr);
        EXPECT_EQ(s.getHeader()->contig_count, 3);
        bam1_t* b = nullptr;
        // Starts at a value the stream is not expected to return, so a call that leaves it unset
        // fails the check below.
        int id = -2;
        size_t n = 0;
        while (s.readWithId(b, id) > 0) {
            EXPECT_EQ(id, 0);
            ++n;
        }
        EXPECT_EQ(n, d_->peer.size());
        // The record pointer starts out null and is filled by the stream; the caller frees it once
        // after the last read.
        bam_record_free(b);
    }
    {
        // A chunk whose start equals its end yields nothing; two offsets are
        // one chunk.
        MultiChunkStream<BamCoordLess> empty({d_->cat, {d_->offsets[1], d_->offsets[1]}}, &pool);
        bam1_t* b = nullptr;
        EXPECT_EQ(empty.read(b), 0);
        // Also shows that a stream works without a pool.
        MultiChunkStream<BamCoordLess> one({d_->cat, {d_->offsets[0], d_->offsets[1]}}, nullptr);
        size_t n = 0;
        while (one.read(b) > 0) ++n;
        // The first two offsets enclose the first run, so the count must be that of the first
        // part.
        EXPECT_EQ(n, static_cast<size_t>(std::stol(capture("samtools view -c " + d_->parts[0]))));
        bam_record_free(b);
    }
    // Comes after both inner scopes, so the streams using the pool are destroyed before its
    // workers stop.
    pool.shutdown();
}

TEST_F(MergeChunkFilesTest, RemovalAndTheDebugChunkIndex) {
    const std::string dir = bamtest::freshDir();
    std::vector<MultiChunkFileInfo> entries;
    for (int i = 0; i < 3; ++i) {
        const std::string p = dir + "/in" + std::to_string(i) + ".bam";
        // Works on copies, since the second merge below deletes its inputs.
        ASSERT_EQ(run("cp " + d_->parts[static_cast<size_t>(i)] + " " + p), 0);
        std::unique_ptr<BamChunkImpl> h = BamChunkImpl::open(p);
        // A start after the header and an end of INT64_MAX stand for all records of the file.
        entries.push_back({p, {static_cast<uint64_t>(h->tell()), static_cast<uint64_t>(INT64_MAX)}});
    }
    entries.push_back({dir + "/never-opened.bam", {5}}); // fewer than two offsets: skipped
    ReadWriterOptions opts = {{"async_pool_mem", "1000000"}};
    setenv("debug_multichunk", "", 1);
    // Asks for removal of the inputs, but with debug_multichunk set they must survive, as the
    // index written beside the output still refers to them.
    const int64_t n1 = merge_chunkfiles("", entries, dir + "/dbg.bam", nullptr, opts, "bam", 2, true);
    // Cleared at once, so that neither the next merge nor a later test runs in debug mode.
    unsetenv("debug_multichunk");
    EXPECT_GT(n1, 0);
    std::vector<MultiChunkFileInfo> back;
    ASSERT_TRUE(readChunkIndex(back, dir + "/dbg.bam.chunks.idx"));
    // The entry with a single offset holds no chunk and is not written to the index, so it is
    // dropped before comparing.
    entries.pop_back();
    EXPECT_EQ(back, entries);
    for (const auto& e : entries) EXPECT_TRUE(exists(e.first)) << e.first;

    // Without the debug setting the inputs are removed. The run also shows that the format name
    // may be in upper case and that one thread and no options give the same bytes as two threads
    // with options.
    const int64_t n2 = merge_chunkfiles("", entries, dir + "/rm.bam", nullptr, {}, "BAM", 1, true);
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(readFile(dir + "/rm.bam"), readFile(dir + "/dbg.bam"));
    for (const auto& e : entries) EXPECT_FALSE(exists(e.first)) << e.first;
}

TEST_F(MergeChunkFilesTest, BadInputsFailNamingTheFileAndLeaveNothing) {
    const std::string dir = bamtest::freshDir();
    const std::string good = d_->parts[0], good2 = d_->parts[1];
    // A file cut inside its records.
    const std::string cut = dir + "/cut.bam";
    {
        // Two thirds of the file keep the header readable, so the merge starts and fails only
        // while reading records.
        std::string bytes = readFile(d_->parts[2]);
        writeFile(cut, bytes.substr(0, bytes.size() * 2 / 3));
    }
    // A run that is not sorted.
    const std::string unsorted = dir + "/unsorted.bam";
    ASSERT_EQ(run("samtools view --no-PG -h " + good +
                  " | awk '/^@/ {print; next} {l[++n]=$0} "
                  "END {for (i=n; i>=1; i--) print l[i]}' | samtools view --no-PG -b -o " +
                  unsorted + " -"),
              0);
    // Another contig dictionary.
    const std::string other = dir + "/other.bam";
    // Only the length of c2 changes, by one base; equal names are not enough for dictionaries to
    // match.
    ASSERT_EQ(run("samtools view --no-PG -h " + good +
                  " | sed 's/LN:80000/LN:80001/' | samtools view --no-PG -b -o " + other + " -"),
              0);
    const std::string text = dir + "/text.bam";
    writeFile(text, "not a bam file\n");
    struct Case {
        std::vector<std::string> inputs;
        const char* named; // the file the message names
        int threads;
    };
    const std::string missing = dir + "/missing.bam";
    // The cut and the unsorted file run with 1 and 8 threads, because their errors appear in the
    // middle of the merge and, with more threads, may arise on a worker.
    const Case cases[] = {
        {{good, missing}, "missing.bam", 2}, {{good, text}, "text.bam", 2}, {{good, cut}, "cut.bam", 1},
        {{good, cut}, "cut.bam", 8},         {{unsorted, good2}, "", 1},    {{unsorted, good2}, "", 8},
        {{good, other}, "other.bam", 2},
    };
    const std::string o = dir + "/out.bam";
    for (const Case& c : cases) {
        // Written anew for each case, so that the check below proves a failed merge did not touch
        // an existing output.
        writeFile(o, "previous output");
        std::string list, said;
        for (const std::string& i : c.inputs) list += " " + i;
        EXPECT_NE(run(kTool + " -t " + std::to_string(c.threads) + " " + o + list + " 2>&1", &said), 0)
            << list;
        EXPECT_NE(said.find(c.named), std::string::npos) << said;
        if (c.inputs[0] == unsorted) {
            EXPECT_NE(said.find("is not sorted"), std::string::npos) << said;
        }
        EXPECT_EQ(readFile(o), "previous output") << list;
        EXPECT_FALSE(exists(o + ".bai")) << list;
        // Temporary output files must be gone as well. The suite's own part files live in another
        // directory.
        for (const std::string& n : bamtest::listDir(dir)) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
        for (const std::string& i : c.inputs) {
            if (i != missing) {
                EXPECT_TRUE(exists(i)) << i;
            }
        }
    }

    // An output that is one of the inputs, and no usable entry.
    std::string said;
    // Refused before writing, otherwise the merge would overwrite a run that it is still reading
    // and that other tests share.
    EXPECT_NE(run(kTool + " " + good + " " + good + " " + good2 + " 2>&1", &said), 0);
    EXPECT_NE(said.find("is also an input"), std::string::npos) << said;
    // One offset makes no chunk, so this list counts as empty, like the next one.
    EXPECT_THROW(merge_chunkfiles("", {{good, {1}}}, o, nullptr, {}, "bam", 1, false), InvalidArgument);
    EXPECT_THROW(merge_chunkfiles("", {}, o, nullptr, {}, "bam", 1, false), InvalidArgument);
    // CRAM output without a reference is refused before anything is written.
    std::unique_ptr<BamChunkImpl> h = BamChunkImpl::open(good);
    EXPECT_THROW(
        merge_chunkfiles("", {{good, {static_cast<uint64_t>(h->tell()), static_cast<uint64_t>(INT64_MAX)}}},
                         dir + "/x.cram", nullptr, {}, "cram", 1, false),
        InvalidArgument);
    EXPECT_FALSE(exists(dir + "/x.cram"));
}

// ---------------------------------------------------------------------------
// The chunk index alone

class ChunkIndexTest : public ::testing::Test {
protected:
    // Runs before each test, so each one has a fresh directory and a one-record BAM. That real
    // file is needed for index lines naming a whole file, which have to be opened to find where
    // the records start.
    void SetUp() override {
        if (!bamtest::haveSamtools()) GTEST_SKIP() << "samtools not installed";
        dir = bamtest::freshDir();
        bam = dir + "/a.bam";
        writeFile(dir + "/a.sam", "@SQ\tSN:c\tLN:100\nr\t0\tc\t1\t60\t2M\t*\t0\t0\tAC\tII\n");
        ASSERT_EQ(bamtest::samToBam(dir + "/a.sam", bam), 0);
    }
    // Reads text as a chunk index; the result and what went to stderr.
    bool readText(const std::string& text, std::vector<MultiChunkFileInfo>& out, std::string& err) {
        // Always the same file name, which error messages are expected to contain.
        writeFile(dir + "/x.chunks.idx", text);
        ::testing::internal::CaptureStderr();
        const bool ok = readChunkIndex(out, dir + "/x.chunks.idx");
        err = ::testing::internal::GetCapturedStderr();
        return ok;
    }
    std::string dir, bam;
};

TEST_F(ChunkIndexTest, RoundTripAndTheLinesItAccepts) {
    const std::vector<MultiChunkFileInfo> entries = {
        {"f1.bam", {10, 20}}, {"f2.bam", {5, 15, 25}}, {"f3.bam", {7}}};
    ASSERT_TRUE(writeChunkIndex(entries, dir + "/rt.chunks.idx"));
    // An entry with n offsets gives n - 1 lines, numbered from 0: 5, 15, 25 becomes 5-15 and
    // 15-25. f3.bam with its single offset gives none and so does not come back below.
    EXPECT_EQ(readFile(dir + "/rt.chunks.idx"), "f1.bam[0] 10 20\nf2.bam[0] 5 15\nf2.bam[1] 15 25\n");
    std::vector<MultiChunkFileInfo> back;
    ASSERT_TRUE(readChunkIndex(back, dir + "/rt.chunks.idx"));
    EXPECT_EQ(back, std::vector<MultiChunkFileInfo>(entries.begin(), entries.begin() + 2));

    // A name of more than 2000 characters must not be cut. The file need not exist, because a line
    // with offsets is taken as it stands.
    const std::string longName = dir + "/" + std::string(2000, 'n') + ".bam";
    std::unique_ptr<BamChunkImpl> h = BamChunkImpl::open(bam);
    const uint64_t first = static_cast<uint64_t>(h->tell());
    // A line holding just a file name reads as one chunk from the first record to this end.
    const uint64_t all = static_cast<uint64_t>(INT64_MAX);
    struct Case {
        std::string text;
        std::vector<MultiChunkFileInfo> want;
    };
    // Neighbouring lines of one file join when one chunk ends where the next starts: 1-2 and 2-3
    // give {1, 2, 3}. Blank lines are skipped, and the last line needs no newline.
    const Case cases[] = {
        // A name seen again after another file's lines starts a new entry.
        {"a[0] 1 2\na[1] 2 3\nb[0] 4 5\n\n  \na[2] 3 9\n", {{"a", {1, 2, 3}}, {"b", {4, 5}}, {"a", {3, 9}}}},
        // A whole file completes the entry being collected.
        {"a[0] 1 2\n" + bam + "\na[1] 2 3\n", {{"a", {1, 2}}, {bam, {first, all}}, {"a", {2, 3}}}},
        {longName + "[0] 1 2\n", {{longName, {1, 2}}}},
        {"a[0] 1 2", {{"a", {1, 2}}}},
    };
    for (const Case& c : cases) {
        std::vector<MultiChunkFileInfo> got;
        std::string err;
        EXPECT_TRUE(readText(c.text, got, err)) << c.text << err;
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST_F(ChunkIndexTest, BadLinesAndMissingFilesAreReportedNotThrown) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"a[0] 1\n", "line 1"},
        {"a[0] 1 2\na[1] 1 2 3\n", "line 2"},
        {"a[0] 1 x\n", "line 1"},
        {"a[0] -1 2\n", "line 1"},
        {"a[0] 1 2\na[1] 3 4\n", "line 2"}, // a gap between chunks
        {"\n/no/such/file.bam\n", "line 2"},
    };
    const std::vector<MultiChunkFileInfo> before = {{"keep", {1, 2}}};
    for (const Case& c : cases) {
        // Starts with an entry already in it, to show that a failed read leaves the caller's list
        // as it was, even when earlier lines were valid.
        std::vector<MultiChunkFileInfo> got = before;
        std::string err;
        EXPECT_FALSE(readText(c.text, got, err)) << c.text;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("x.chunks.idx"), std::string::npos) << err;
        EXPECT_EQ(got, before);
    }
    std::vector<MultiChunkFileInfo> got;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(readChunkIndex(got, dir + "/none.chunks.idx"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to open " + dir + "/none.chunks.idx: No such file or directory\n");
    ::testing::internal::CaptureStderr();
    // The directory does not exist, so writing fails with a false result and a message naming the
    // path.
    EXPECT_FALSE(writeChunkIndex({}, dir + "/no/dir.chunks.idx"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("dir.chunks.idx"), std::string::npos);
}

} // namespace

} // namespace quiravel
