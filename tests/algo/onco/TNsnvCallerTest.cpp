// The decision at one candidate locus, on pileups built from in-memory reads:
// LODs against closed forms, and one scenario per filter.
#include "algo/onco/TNsnvCaller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/OncoTestReads.h"

namespace quiravel {
namespace {
using namespace oncotest;
using PE = TNsnvPileupElement;

const uint32_t kLocus = 1000;
const int A = 0, C = 1, G = 2, T = 3;

// Builds tumor and normal pileups at kLocus, one read per element.
struct Pileups {
    std::vector<std::unique_ptr<BAMRead>> reads;
    TNsnvPileup tumor, normal;
    int next = 0;

    // n elements of one base; strand 0 alternates, 1 forward only, 2 reverse
    // only; start is the read start's distance before the locus (varied
    // when negative).
    void add(bool tumorSample, int base, int n, uint8_t qual = 30, int strand = 0, int start = -1,
             uint8_t mapq = 60) {
        for (int i = 0; i < n; ++i) {
            const bool reverse = strand == 2 || (strand == 0 && i % 2 == 1);
            const int back = start >= 0 ? start : 5 + (next * 7) % 40;
            ReadSpec s("r" + std::to_string(next++), static_cast<int32_t>(kLocus) - back, "50M",
                       std::string(50, 'A'), qual, reverse ? 0x10 : 0, -1, 0, "", mapq);
            reads.emplace_back(makeRead(s));
            (tumorSample ? tumor : normal)
                .push_back(PE::makeBase(*reads.back(), tumorSample, static_cast<uint8_t>(base), qual, 5,
                                        false, false, false));
        }
    }
};

TNsnvLocusStat candidate(char ref = 'A', uint8_t siteFlags = 0) {
    TNsnvLocusStat s;
    s.pos = kLocus;
    s.ref = ref;
    s.siteFlags = siteFlags;
    s.alleleState[std::string("ACGT").find(ref)] = 1; // the reference nucleotide
    return s;
}

// Closed form of the allele LOD for uniform quality q.
double lodOf(int nr, int na, int q, double f) {
    const double e = std::pow(10.0, -q / 10.0);
    return nr * (std::log10((1 - f) * (1 - e) + f * e / 3) - std::log10(1 - e)) +
           na * (std::log10((1 - f) * e / 3 + f * (1 - e)) - std::log10(e / 3));
}

TEST(TNsnvCallerTest, ClearSomaticCallPasses) {
    TNsnvCaller caller{TNsnvParams()};
    Pileups p;
    p.add(true, A, 30);
    p.add(true, C, 10);
    p.add(false, A, 30);
    TNsnvLocusCall call;
    caller.evaluate(candidate(), p.tumor, p.normal, call);
    ASSERT_EQ(call.reported, C);
    EXPECT_TRUE(call.writeReported);
    const TNsnvAlleleCall& c = call.alleles[C];
    EXPECT_EQ(c.failures, 0u);
    EXPECT_EQ(c.tAltCount, 10);
    EXPECT_EQ(c.tRefCount, 30);
    EXPECT_DOUBLE_EQ(c.tumorF, 0.25);
    EXPECT_NEAR(c.tLodFstar, lodOf(30, 10, 30, 0.25), 1e-9);
    // Normal: 30 reference bases; hom-ref against het or hom-alt.
    const double e = 1e-3;
    const double rr = 30 * std::log10(1 - e), ra = 30 * std::log10(0.5 * (1 - e) + 0.5 * e / 3),
                 aa = 30 * std::log10(e / 3);
    EXPECT_NEAR(c.initNLod, rr - std::log10(std::pow(10, ra) + std::pow(10, aa)), 1e-9);
    EXPECT_EQ(c.normalBestGt, 0);
    // keep = 40 x 0.02 = 0: every alternate element counts as reference.
    const double fs = static_cast<double>(0.02f);
    EXPECT_NEAR(c.contaminantLod, 40 * (std::log10((1 - fs) * (1 - e) + fs * e / 3) - std::log10(1 - e)),
                1e-9);
    EXPECT_EQ(call.stat.finalTumorDepth, 40);
    EXPECT_EQ(call.stat.finalNormalDepth, 30);
    EXPECT_TRUE(call.stat.siteFlags & TNsnvLocusStat::kCovered);
    EXPECT_GT(call.power, 0.0);
    EXPECT_DOUBLE_EQ(call.power, call.tumorPower * call.normalPower);
    EXPECT_EQ(call.alleles[A].state, 1); // the reference keeps its own state
    EXPECT_EQ(call.alleles[G].state, 2); // no element: fraction undefined
}

TEST(TNsnvCallerTest, FiltersOneScenarioEach) {
    struct Case {
        const char* name;
        uint32_t bit;
        bool expectSet;
    };
    // Germline het in the normal at a dbSNP site.
    {
        TNsnvCaller caller{TNsnvParams()};
        Pileups p;
        p.add(true, A, 20);
        p.add(true, C, 20);
        p.add(false, A, 15);
        p.add(false, C, 15);
        TNsnvLocusCall call;
        caller.evaluate(candidate('A', TNsnvLocusStat::kDbsnp), p.tumor, p.normal, call);
        ASSERT_EQ(call.reported, C);
        const uint32_t f = call.alleles[C].failures;
        EXPECT_TRUE(f & TNsnvAlleleCall::kGermlineRisk);
        EXPECT_TRUE(f & TNsnvAlleleCall::kNormalLod);
        EXPECT_TRUE(f & TNsnvAlleleCall::kAltAlleleInNormal);
        EXPECT_EQ(call.alleles[C].normalBestGt, genotypeIndex(A, C));
        EXPECT_DOUBLE_EQ(call.normalPower, call.normalPowerWsp);
    }
    // Every alternate read forward, plenty of reverse depth.
    {
        TNsnvCaller caller{TNsnvParams()};
        Pileups p;
        p.add(true, A, 40);
        p.add(true, C, 12, 30, 1);
        p.add(false, A, 30);
        TNsnvLocusCall call;
        caller.evaluate(candidate(), p.tumor, p.normal, call);
        ASSERT_EQ(call.reported, C);
        EXPECT_EQ(call.alleles[C].tLodReverse, 0.0);
        EXPECT_TRUE(call.alleles[C].failures & TNsnvAlleleCall::kStrandArtifact);
    }
    // Alternate bases all within a few bases of the read starts.
    {
        TNsnvCaller caller{TNsnvParams()};
        Pileups p;
        p.add(true, A, 30);
        p.add(true, C, 10, 30, 0, 3);
        p.add(false, A, 30);
        TNsnvLocusCall call;
        caller.evaluate(candidate(), p.tumor, p.normal, call);
        ASSERT_EQ(call.reported, C);
        EXPECT_EQ(call.alleles[C].fpirMedian, 3.0);
        EXPECT_EQ(call.alleles[C].fpirMad, 0.0);
        EXPECT_TRUE(call.alleles[C].failures & TNsnvAlleleCall::kClusteredReadPosition);
    }
    // Alternate reads of low mapping quality; most reads of mapping quality 0.
    {
        TNsnvCaller caller{TNsnvParams()};
        Pileups p;
        p.add(true, A, 30, 30, 0, -1, 0);
        p.add(true, C, 10, 30, 0, -1, 15);
        p.add(false, A, 30, 30, 0, -1, 0);
        TNsnvLocusCall call;
        caller.evaluate(candidate(), p.tumor, p.normal, call);
        ASSERT_EQ(call.reported, C);
        EXPECT_TRUE(call.alleles[C].failures & TNsnvAlleleCall::kAltAlleleMapq);
        EXPECT_TRUE(call.alleles[C].failures & TNsnvAlleleCall::kMapq0);
        EXPECT_EQ(call.mapq0Reads, 60u);
        EXPECT_EQ(call.totalReads, 70u);
    }
}

TEST(TNsnvCallerTest, TriallelicSitesAndReportedAllele) {
    TNsnvCaller caller{TNsnvParams()};
    Pileups p;
    p.add(true, A, 30);
    p.add(true, C, 10);
    p.add(true, G, 14);
    p.add(false, A, 30);
    TNsnvLocusCall call;
    caller.evaluate(candidate(), p.tumor, p.normal, call);
    EXPECT_EQ(call.reported, G); // the larger candidate score
    for (int a : {A, C, G, T}) EXPECT_TRUE(call.alleles[a].failures & TNsnvAlleleCall::kTriallelic) << a;
}

TEST(TNsnvCallerTest, ModesRestrictTheFilters) {
    // Panel-of-normals mode: only the tumor LOD and triallelic bits.
    {
        TNsnvParams params;
        params.detectPon = true;
        TNsnvCaller caller(params);
        Pileups p;
        p.add(true, A, 20);
        p.add(true, C, 6, 30, 1, 2);
        p.add(false, A, 5);
        p.add(false, C, 5);
        TNsnvLocusCall call;
        caller.evaluate(candidate('A', TNsnvLocusStat::kDbsnp | TNsnvLocusStat::kPon), p.tumor, p.normal,
                        call);
        ASSERT_EQ(call.reported, C);
        EXPECT_EQ(
            call.alleles[C].failures & ~(TNsnvAlleleCall::kFstarTumorLod | TNsnvAlleleCall::kTriallelic), 0u);
    }
    // Tumor only: no normal tests, power is the tumor power.
    {
        TNsnvParams params;
        params.hasNormal = false;
        params.contaminationFrac = 0;
        TNsnvCaller caller(params);
        Pileups p;
        p.add(true, A, 30);
        p.add(true, C, 10);
        TNsnvLocusCall call;
        caller.evaluate(candidate('A', TNsnvLocusStat::kDbsnp), p.tumor, p.normal, call);
        ASSERT_EQ(call.reported, C);
        EXPECT_EQ(call.alleles[C].failures & (TNsnvAlleleCall::kGermlineRisk | TNsnvAlleleCall::kNormalLod |
                                              TNsnvAlleleCall::kPossibleContamination),
                  0u);
        EXPECT_EQ(call.power, call.tumorPower);
    }
    // Only passing calls: a failing reported allele writes nothing.
    {
        TNsnvParams params;
        params.outOnlyPass = true;
        TNsnvCaller caller(params);
        Pileups p;
        p.add(true, A, 30);
        p.add(true, C, 10, 30, 1);
        p.add(true, A, 30, 30, 2);
        p.add(false, A, 30);
        TNsnvLocusCall call;
        caller.evaluate(candidate(), p.tumor, p.normal, call);
        EXPECT_EQ(call.reported, C);
        EXPECT_NE(call.alleles[C].failures, 0u);
        EXPECT_FALSE(call.writeReported);
    }
}

TEST(TNsnvCallerTest, OverlappingTumorMatesThatDisagreeAreDropped) {
    TNsnvCaller caller{TNsnvParams()};
    Pileups p;
    p.add(true, A, 30);
    p.add(true, C, 10);
    p.add(false, A, 30);
    // A mate of r30 (the first C read) showing the reference.
    const Read& mateOf = *p.tumor[30].read;
    p.reads.emplace_back(makeRead(
        ReadSpec(mateOf.name, static_cast<int32_t>(kLocus) - 2, "50M", std::string(50, 'A'), 30, 0x10)));
    p.tumor.push_back(PE::makeBase(*p.reads.back(), true, A, 30, 5, false, false, false));
    TNsnvLocusCall call;
    caller.evaluate(candidate(), p.tumor, p.normal, call);
    EXPECT_EQ(call.alleles[C].tAltCount, 9);
    EXPECT_EQ(call.alleles[C].tRefCount, 30);
    EXPECT_EQ(call.stat.pileupSize[0], 41);
    EXPECT_EQ(call.stat.keptBases[0], 39);
}

TEST(TNsnvCallerTest, AlleleLodOfAnEmptyViewIsZero) {
    TNsnvCaller caller{TNsnvParams()};
    TNsnvPileup empty;
    EXPECT_EQ(caller.calcAlleleLod(empty, PE::kViewT2, A, C, 0.3), 0.0);
    Pileups p;
    p.add(true, G, 5); // neither allele: adds exactly 0
    EXPECT_EQ(caller.calcAlleleLod(p.tumor, PE::kViewFinal, A, C, 0.3), 0.0);
}

} // namespace
} // namespace quiravel
