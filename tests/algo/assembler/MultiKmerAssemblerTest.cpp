// The multi-k-mer assembler's settings, its depth-driven estimation and the
// cigar clean-up of its iterative cigar strategy.
#include "algo/assembler/MultiKmerAssembler.h"

#include <gtest/gtest.h>

#include <string>

namespace quiravel {
namespace {

TEST(MultiKmerAssembler, NormalizeHapCigar) {
    struct Case {
        const char* what;
        std::string hap;   // bases
        int offset;        // hap start - ref start
        const char* cigar; // against the reference
        const char* want;
        int wantStart, wantEnd; // offsets from the reference start
    };
    // Reference ACGTTGCA at 100.
    const Case cases[] = {
        {"a deletion and an insertion of equal length become matches", "ACGGAGCA", 0, "3M2D2I3M", "8M", 0, 8},
        {"mismatches stay M", "ACTTTGGA", 0, "8M", "8M", 0, 8},
        {"a leading unmatched block becomes a soft clip and moves the start", "GGGTTGCA", 0, "8M", "2S6M", 2,
         8},
        {"a trailing unmatched block becomes a soft clip", "ACGTTGCA", 0, "5M3I", "5M3S", 0, 5},
        {"a longer insertion keeps the difference", "ACGAAAAGCA", 0, "3M2D4I3M", "5M2I3M", 0, 8},
        {"a longer deletion keeps the difference", "ACGAGCA", 0, "3M2D1I3M", "4M1D3M", 0, 8},
        {"a haplotype starting inside the reference", "TTGCA", 3, "5M", "5M", 3, 8},
    };
    const std::string ref = "ACGTTGCA";
    Haplotype H(ref.data(), ref.size(), GenomeLoc{100, 108, "c"}, true);
    for (const auto& c : cases) {
        Haplotype X(c.hap.data(), c.hap.size(), GenomeLoc{100 + c.offset, 0, "c"});
        X.cigar = Cigar(c.cigar);
        MultiKmerAssembler::normalizeHapCigar(H, X);
        EXPECT_EQ(X.cigar.toString(), c.want) << c.what;
        EXPECT_EQ(X.loc.start, 100 + c.wantStart) << c.what;
        EXPECT_EQ(X.loc.end, 100 + c.wantEnd) << c.what;
        EXPECT_EQ(X.cigar.getReadLength(), int(c.hap.size())) << c.what;
    }
}

TEST(MultiKmerAssemblerDeath, UnknownCigarOperationStops) {
    const std::string ref = "ACGTTGCA";
    Haplotype H(ref.data(), ref.size(), GenomeLoc{100, 108, "c"}, true);
    Haplotype X(ref.data(), ref.size(), GenomeLoc{100, 108, "c"});
    X.cigar = Cigar("4M2N4M");
    EXPECT_DEATH(MultiKmerAssembler::normalizeHapCigar(H, X), "invalid orgCigar op 3 in haplotype");
}

// The class stays abstract until its assembly joins it; the estimation
// needs none.
struct Settings : MultiKmerAssembler {
    void assemble(GRAPH::ReadSequenceList*, const Haplotype&, AssemblyResultSet&) override {}
};

TEST(MultiKmerAssembler, EstimationRunsOnlyWhenDeep) {
    Settings a;
    EXPECT_EQ(a.estimateParams.minDepth, 200);
    EXPECT_EQ(a.minDp, 10);
    // Below the block's depth: nothing changes.
    a.minKmerSize = 25;
    EXPECT_FALSE(a.estimateParameterIfDeep(150));
    EXPECT_EQ(a.minKmerSize, 25);

    KmerEstimateParams p;
    initKmerEstimateParams(p);
    a.init(p, 1000);
    EXPECT_TRUE(a.estimateParameterIfDeep(150));
    EXPECT_EQ(a.minKmerSize, 90);
    EXPECT_EQ(a.pruneFactor, 15);

    Settings b;
    b.init(p, 200);
    b.estimateParameter(150);
    EXPECT_EQ(b.minKmerSize, 65);
    EXPECT_EQ(b.pruneFactor, 2);
}

} // namespace
} // namespace quiravel
