// Reference confidence: the mismatch suffix sums and the informative-offset
// test worked by hand on short arrays, and the per-position depth and
// likelihoods of reads built in memory (the cap at 40 informative reads,
// low base qualities, left-out reads, ploidies).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/BaseLikelihoodTable.h"
#include "algo/vcall/ReferenceConfidence.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {
namespace {

std::vector<uint8_t> quals(const std::vector<int>& q) {
    return std::vector<uint8_t>(q.begin(), q.end());
}

TEST(ReferenceConfidence, MismatchSuffixSums) {
    struct Case {
        const char* read;
        std::vector<int> q;
        int qs, qEnd;
        const char* ref;
        int r, refLen, n;
        std::vector<int> want;
    };
    const std::vector<int> q5 = {10, 20, 30, 40, 50};
    // Mismatches of ACGTA against ACCTT at offsets 2 (30) and 4 (50).
    const Case cases[] = {
        {"ACGTA", q5, 0, 5, "ACCTT", 0, 5, 5, {80, 80, 80, 50, 50}},
        // The sums still run to the end of the overlap when n is short.
        {"ACGTA", q5, 0, 5, "ACCTT", 0, 5, 2, {80, 80}},
        // The read ends first: a = 3, the rest is 0.
        {"ACGTA", q5, 0, 3, "ACCTT", 0, 5, 5, {30, 30, 30, 0, 0}},
        // The reference from offset 1 (CCTT) ends first: a = 4.
        {"ACGTA", q5, 0, 5, "ACCTT", 1, 5, 5, {40, 30, 30, 0, 0}},
        // The read from offset 1 (CGTA) against ACCTT: C/A, G/C, T/C, A/T.
        {"ACGTA", q5, 1, 5, "ACCTT", 0, 5, 4, {140, 120, 90, 50}},
        // Nothing overlaps.
        {"ACGTA", q5, 5, 5, "ACCTT", 0, 5, 3, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> w = quals(c.q);
        std::vector<int> out((size_t)c.n, -7);
        ReferenceConfidence::mismatchSuffixSums(c.read, w.data(), c.qs, c.qEnd, c.ref, c.r, c.refLen, c.n,
                                                out.data());
        EXPECT_EQ(out, c.want) << c.read << " q" << c.qs << " r" << c.r << " n" << c.n;
    }
}

TEST(ReferenceConfidence, InformativeOffsetsByHand) {
    struct Case {
        const char* read;
        const char* ref;
        int maxShift;
        std::vector<int> want;
    };
    // All qualities 10. AACCGGTT against itself: shifting by one base in
    // either direction leaves mismatches at every second pair, so the
    // suffixes from 0..5 fit the alignment strictly best; from 6 the two
    // last bases match under a shift too, and 7 lies within maxShift of the
    // end.
    const Case cases[] = {
        {"AACCGGTT", "AACCGGTT", 1, {0, 0, 0, 0, 0, 0, -1, -1}},
        // A last-base mismatch (10) ties the shifted suffixes from 4 on.
        {"AACCGGTA", "AACCGGTT", 1, {10, 10, 10, 10, -1, -1, -1, -1}},
        // maxShift 8 leaves nothing testable.
        {"AACCGGTT", "AACCGGTT", 8, {-1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        const int n = 8;
        const std::vector<uint8_t> w(8, 10);
        std::vector<int> out;
        ReferenceConfidence::informativeOffsets(c.read, w.data(), 0, n, c.ref, 0, n, c.maxShift, n, out);
        ASSERT_EQ(out.size(), 16u);
        out.resize(8);
        EXPECT_EQ(out, c.want) << c.read << " shift " << c.maxShift;
    }
}

// A fixed stretch without short repeats.
const std::string kRef = "GCTAAAGACAATTACATAACATACACGTCAGCACGAAACTTGTTGGCCCAGTGTGAATCGCTTAAGGGTT";

TEST(ReferenceConfidence, TailThatFitsAShiftedReference) {
    // The read's last m bases are the reference two bases further on (a
    // deletion the alignment does not show): they, and about m positions
    // before them, fit the shifted reference as well; further back the
    // alignment wins.
    const int m = 15, head = 40;
    const std::string read = kRef.substr(0, head) + kRef.substr(head + 2, m);
    const std::vector<uint8_t> w(read.size(), 30);
    const int n = (int)read.size();
    std::vector<int> out;
    ReferenceConfidence::informativeOffsets(read.data(), w.data(), 0, n, kRef.data(), 0, (int)kRef.size(), 10,
                                            n, out);
    // Here the tail's 15 positions and the 12 before them are uninformative
    // (ten mismatches in the tail against a run of matches as long under
    // the shift); everything before that is informative.
    for (int k = head - m + 3; k < n; ++k) EXPECT_EQ(out[(size_t)k], -1) << k;
    for (int k = 0; k < head - m + 3; ++k) EXPECT_GE(out[(size_t)k], 0) << k;
    // An alignment that ends 5 bases after a position is never informative
    // there: fewer than maxShift bases remain for the shift test.
    const std::string same = kRef.substr(0, 30);
    ReferenceConfidence::informativeOffsets(same.data(), w.data(), 0, 30, kRef.data(), 0, (int)kRef.size(),
                                            10, 30, out);
    EXPECT_EQ(out[25], -1);
    EXPECT_EQ(out[19], -1);
    EXPECT_GE(out[0], 0);
}

// The test as literally stated (every shifted suffix sum computed whole)
// against the engine's walk, which stops a shift early: random reads, some
// repetitive, some with indels the alignment does not show.
TEST(ReferenceConfidence, InformativeOffsetsEqualTheFullComparison) {
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int iter = 0; iter < 2000; ++iter) {
        const int refLen = 40 + (int)(next() % 80);
        std::string ref;
        const int unit = 1 + (int)(next() % 4); // repeats of short units are common
        const bool repeat = next() % 3 == 0;
        for (int i = 0; i < refLen; ++i) ref += "ACGT"[repeat ? (i % unit) : next() % 4];
        const int r = (int)(next() % 10);
        std::string read = ref.substr((size_t)r);
        if (next() % 2 && read.size() > 20) read.erase(10 + next() % 10, 1 + next() % 3);
        for (char& c : read)
            if (next() % 20 == 0) c = "ACGT"[next() % 4];
        const int q = (int)(next() % 5), qEnd = (int)read.size();
        std::vector<uint8_t> w(read.size());
        for (uint8_t& x : w) x = (uint8_t)(2 + next() % 40);
        const int maxShift = 1 + (int)(next() % 10), n = 1 + (int)(next() % 60);
        std::vector<int> got;
        ReferenceConfidence::informativeOffsets(read.data(), w.data(), q, qEnd, ref.data(), r, refLen,
                                                maxShift, n, got);
        std::vector<int> want((size_t)n, -1), shifted((size_t)n);
        const int avail = std::min(qEnd - q, refLen - r) - maxShift;
        if (avail > 0) {
            const int m = std::min(n, avail);
            ReferenceConfidence::mismatchSuffixSums(read.data(), w.data(), q, qEnd, ref.data(), r, refLen, m,
                                                    want.data());
            for (int i = 1; i <= maxShift; ++i)
                for (int side = 0; side < 2; ++side) {
                    ReferenceConfidence::mismatchSuffixSums(read.data(), w.data(), q + (side ? 0 : i), qEnd,
                                                            ref.data(), r + (side ? i : 0), refLen, m,
                                                            shifted.data());
                    for (int k = 0; k < m; ++k)
                        if (want[(size_t)k] >= shifted[(size_t)k]) want[(size_t)k] = -1;
                }
        }
        got.resize((size_t)n);
        ASSERT_EQ(got, want) << "case " << iter;
    }
}

// ---- whole computation on reads built in memory ----------------------------

struct Header {
    ReadFileHeader header;
    ReadGroup rg;
    Header() {
        header.contigs = {Contig{"chr1", 0, 100000}};
        rg.id = "g";
        rg.sampleIndex = 0;
        rg.header = &header;
    }
};

const Header& header() {
    static const Header h;
    return h;
}

std::unique_ptr<BAMRead> makeRead(int32_t pos, const std::string& cigar, const std::string& seq, uint8_t q,
                                  uint8_t mapq = 60) {
    const std::vector<uint32_t> c = bamtest::parseCigar(cigar);
    bam1_core_t core{};
    core.pos = pos;
    core.cigar_ops = static_cast<uint16_t>(c.size());
    const int32_t end = bam_ref_end(&core, c.data());
    const std::vector<uint8_t> w(seq.size(), q);
    BamRecordPtr b(bam_record_alloc());
    bam_build_record(b.get(), "r", 1, 0, 0, pos, end, mapq, (int)c.size(), c.data(), -1, -1, 0,
                     (int)seq.size(), seq.c_str(), w.data(), 0, nullptr);
    return std::make_unique<BAMRead>(b.get(), &header().rg, 0);
}

ReadClip wholeClip(Read* r) {
    ReadClip c;
    c.read = r;
    c.soff = 0;
    c.eoff = r->len;
    c.sloc = r->pos;
    c.eloc = r->end;
    return c;
}

struct Stretch {
    int ploidy;
    std::vector<double> lik;
    std::vector<int> depth, count;
    // Reads over the whole of kRef from position 0; the stretch is
    // [start, end) with origin 0.
    void compute(const std::vector<ReadClip>& clips, Locus start, Locus end) {
        BaseLikelihoodTable table(ploidy);
        ReferenceConfidence rc(table);
        const size_t n = kRef.size();
        lik.assign(n * (size_t)(ploidy + 1), 0.0);
        depth.assign(n, 0);
        count.assign(n, 0);
        ReferenceConfidence::Buffers b;
        b.likelihoods = lik.data();
        b.depth = depth.data();
        b.clipCount = count.data();
        ReferenceConfidence::Filter f;
        f.minMapQual = 20;
        f.flagMask = 0x10000;
        const std::vector<int> s2o = {0};
        f.sampleToOutput = &s2o;
        rc.compute(start, end, 0, kRef.data(), (Locus)n, clips, f, 6, 10, b);
    }
    const double* row(size_t p) const { return &lik[p * (size_t)(ploidy + 1)]; }
};

TEST(ReferenceConfidence, ConfidenceIsCappedAtFortyInformativeReads) {
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
    for (int i = 0; i < 60; ++i) {
        reads.push_back(makeRead(0, "60M", kRef.substr(0, 60), 40));
        clips.push_back(wholeClip(reads.back().get()));
    }
    for (int ploidy : {1, 2, 3}) {
        Stretch run{ploidy, {}, {}, {}};
        run.compute(clips, 0, 60);
        const BaseLikelihoodTable table(ploidy);
        const double* fixed = table.row(BaseLikelihoodTable::kFixedRow);
        EXPECT_EQ(run.depth[5], 60);
        EXPECT_EQ(run.count[5], 60);
        for (int j = 0; j <= ploidy; ++j)
            EXPECT_DOUBLE_EQ(run.row(5)[j], 40 * fixed[j]) << ploidy << " " << j;
        // Within maxShift of the reads' end no read is informative: no
        // confidence at all is left there.
        EXPECT_EQ(run.count[55], 0);
        EXPECT_EQ(run.depth[55], 60);
        for (int j = 0; j <= ploidy; ++j) EXPECT_EQ(run.row(55)[j], 0.0);
        // Positions the reads do not reach stay untouched.
        EXPECT_EQ(run.depth[65], 0);
        EXPECT_EQ(run.row(65)[0], 0.0);
    }
}

TEST(ReferenceConfidence, LowQualityShortAndPoorlyMappedReads) {
    // Quality 6: informative but no depth and no likelihood; 9 bases: left
    // out; mapping quality 10: left out.
    std::vector<std::unique_ptr<BAMRead>> reads;
    reads.push_back(makeRead(0, "60M", kRef.substr(0, 60), 6));
    reads.push_back(makeRead(20, "9M", kRef.substr(20, 9), 40));
    reads.push_back(makeRead(0, "60M", kRef.substr(0, 60), 40, 10));
    std::vector<ReadClip> clips;
    for (auto& r : reads) clips.push_back(wholeClip(r.get()));
    Stretch run{2, {}, {}, {}};
    run.compute(clips, 0, 60);
    EXPECT_EQ(run.count[22], 1);
    EXPECT_EQ(run.depth[22], 0);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(run.row(22)[j], 0.0);
}

TEST(ReferenceConfidence, DeletionsAndMismatchesCountAgainstTheReference) {
    // 30 matching bases, a 2-base deletion, 28 more: the deleted positions
    // and the bases beside the deletion count as non-reference evidence; a
    // plain mismatch at 10 does too. Evidence against the reference only
    // flattens the likelihoods: no genotype is made likelier than 0/0.
    std::string seq = kRef.substr(0, 30) + kRef.substr(32, 28);
    seq[10] = seq[10] == 'A' ? 'C' : 'A';
    auto r = makeRead(0, "30M2D28M", seq, 40);
    std::vector<ReadClip> clips = {wholeClip(r.get())};
    Stretch run{2, {}, {}, {}};
    run.compute(clips, 0, 60);
    const BaseLikelihoodTable table(2);
    for (size_t p : {size_t(10), size_t(29), size_t(30), size_t(31), size_t(32)}) {
        const int q = p == 30 || p == 31 ? 30 : 40;
        for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(run.row(p)[j], table.row(q)[2]) << p << " " << j;
        EXPECT_EQ(run.depth[p], 1) << p;
    }
    // A matching base after the deletion, where one informative read
    // vouches for the reference: its quality-40 row claims a little less
    // than one read's worth of the cap, so it stays. Before the
    // deletion the ungapped test runs into it and the shifted reference
    // fits as well: no informative read, no confidence.
    const double* fixed = table.row(BaseLikelihoodTable::kFixedRow);
    EXPECT_EQ(run.count[45], 1);
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(run.row(45)[j], table.row(40)[j]);
    EXPECT_LT(run.row(45)[0] - run.row(45)[1], fixed[0] - fixed[1]);
    EXPECT_EQ(run.count[5], 0);
    EXPECT_EQ(run.depth[5], 1);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(run.row(5)[j], 0.0);
}

} // namespace
} // namespace quiravel
