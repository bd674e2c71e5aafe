// Helpers shared by the BAM tests: the generic ones of TestUtil.h under the
// names these tests use, the independent tools, a generated coordinate-sorted
// SAM data set whose records the tests know exactly, header-only BAM inputs,
// and the raw bytes of a BAM file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestUtil.h"
#include "readdata/BamHandle.h"
#include "readdata/bam.h"
#include "readdata/bamimpl.h"
#include "readdata/bgzfhandle.h"

namespace bamtest {

using testutil::readFile;
using testutil::run;
using testutil::splitLines;
using testutil::splitTabs;
using testutil::writeFile;

inline std::string makeTempDir() { return testutil::makeTempDir("bamtest"); }

inline bool haveSamtools() { return run("samtools --version >/dev/null 2>&1") == 0; }

inline std::string toolPath(const char* name) { return std::string(TEST_TOOLS_DIR) + "/" + name; }

// Makes the BAM file `bam` from the SAM file `sam` with samtools and indexes
// it; the exit status.
inline int samToIndexedBam(const std::string& sam, const std::string& bam) {
    return run("samtools view --no-PG -b -o " + bam + " " + sam + " && samtools index " + bam);
}

// One generated record, with what the tests need to know about it.
struct GenRecord {
    std::string name;
    int tid;        // -1 unplaced
    int pos;        // 0-based, -1 unplaced
    int refLen;     // reference bases the CIGAR covers (0 without CIGAR)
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
            sam << r.name << '\t' << flag << '\t' << c.name << '\t' << pos + 1 << '\t' << (r.unmapped ? 0 : mapq)
                << '\t' << cigar << '\t' << (kind == 0 ? "=" : "*") << '\t' << (kind == 0 ? pos + 1 : 0) << "\t0\t"
                << seq << '\t' << qual << "\tRG:Z:g1\tNM:i:" << rnd(0, 5) << "\tXs:i:" << -rnd(0, 100000)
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

// The exclusive end our reader uses for a generated record.
inline int ourEnd(const GenRecord& r) { return r.hasCigar ? r.pos + r.refLen : r.pos + 1; }
// The exclusive end samtools uses: at least one base; unmapped records one.
inline int peerEnd(const GenRecord& r) {
    if (r.unmapped || !r.hasCigar) return r.pos + 1;
    return r.pos + std::max(r.refLen, 1);
}

// Writes generateSam(...) to <dir>/gen.sam and makes the indexed BAM file
// `bam` from it; the exit status.
inline int writeGeneratedBam(const std::string& dir, const std::string& bam, const std::vector<GenContig>& contigs,
                             int unplaced, unsigned seed, std::vector<GenRecord>* records) {
    writeFile(dir + "/gen.sam", generateSam(contigs, unplaced, seed, records));
    return samToIndexedBam(dir + "/gen.sam", bam);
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
inline std::string writeHeaderBam(const std::string& name, const std::string& text, const ContigList& contigs) {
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
    BGZFHandle r(IOHandle::open(path.c_str(), "r"), -1);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = r.read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}
inline void deflateFile(const std::string& path, const std::string& raw) {
    BGZFHandle w(IOHandle::open(path.c_str(), "w"), 1);
    w.write(raw.data(), raw.size());
    w.close();
}

// Little-endian 32-bit fields of raw BAM bytes.
inline int32_t rawInt(const std::string& raw, size_t at) {
    int32_t v;
    memcpy(&v, raw.data() + at, 4);
    return v;
}
inline void setRawInt(std::string& raw, size_t at, int32_t v) { memcpy(&raw[at], &v, 4); }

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

} // namespace bamtest
