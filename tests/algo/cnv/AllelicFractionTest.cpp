/*
 * Checks the allele fraction mathematics against values computed by a Python script, then the
 * stages built on it: grouping sites, cutting them into stretches and fitting minor fractions. The
 * reference values are read once and looked up by kind in the first tests. The later tests
 * simulate read counts with fixed seeds and take them through grouping, preparation and
 * segmentation in that order. The last one compares a run on one thread with a run on a pool and
 * demands identical results.
 */
#include "algo/cnv/AllelicFraction.h"
#include "TestUtil.h"
#include "algo/cnv/BetaFunctions.h"
#include "algo/cnv/JointSegmentation.h"
#include "base/Exception.h"
#include "base/thread_coop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quiravel {
namespace {

// The reference lines of tncnv_reference.py, by kind.
const std::map<std::string, std::vector<std::vector<double>>>& reference() {
    // The static initialiser runs the script on the first call only; later calls share the parsed
    // map.
    static const std::map<std::string, std::vector<std::vector<double>>> cases = [] {
        std::map<std::string, std::vector<std::vector<double>>> out;
        std::istringstream in(
            testutil::capture("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/cnv/tncnv_reference.py"));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f = testutil::splitTabs(line);
            std::vector<double> v;
            // The first field is the kind and becomes the map key, so column 1 of the script's
            // output is c[0] in the tests.
            for (size_t i = 1; i < f.size(); ++i) v.push_back(std::stod(f[i]));
            out[f[0]].push_back(v);
        }
        return out;
    }();
    return cases;
}

::testing::AssertionResult close(double got, double want, double rel) {
    // The difference of two equal infinities is NaN and would fail the comparison below, so they
    // are accepted first.
    if (std::isinf(want) && got == want) return ::testing::AssertionSuccess();
    // The tolerance is absolute up to a magnitude of 1 and relative above it: with rel 1e-12, an
    // expected 200 allows 2e-10.
    if (std::fabs(got - want) <= rel * std::max(1.0, std::fabs(want))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " vs " << want;
}

TEST(AllelicFractionTest, LikelihoodsEqualATranscription) {
    // Without this check an empty list would let the loop pass with nothing compared. A kind that
    // is absent altogether makes at() throw.
    ASSERT_FALSE(reference().at("snp").empty());
    for (const auto& c : reference().at("snp"))
        EXPECT_TRUE(
            close(snpLogLikelihood(static_cast<int>(c[0]), static_cast<int>(c[1]), c[2], c[3]), c[4], 1e-12))
            << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
    for (const auto& c : reference().at("gamma"))
        EXPECT_TRUE(
            close(gammaBiasLogLikelihood(static_cast<int>(c[0]), static_cast<int>(c[1]), c[2], c[3], c[4]),
                  c[5], 1e-12))
            << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " " << c[4];
}

// The gamma form approximates the integral over the bias; the largest gap to
// numerical integration over depths 10 to 200 is reported.
TEST(AllelicFractionTest, GammaFormIsCloseToTheIntegral) {
    double worst = 0;
    for (const auto& c : reference().at("quad")) {
        const double got =
            gammaBiasLogLikelihood(static_cast<int>(c[0]), static_cast<int>(c[1]), c[2], c[3], c[4]);
        // The gap is a difference of logs, so the limit of 0.05 means a factor of about 1.05 in
        // likelihood.
        worst = std::max(worst, std::fabs(got - c[5]));
    }
    RecordProperty("largest_log_gap", std::to_string(worst));
    printf("largest gap of the gamma form to the integral (natural log): %.3g\n", worst);
    EXPECT_LT(worst, 0.05);
}

TEST(AllelicFractionTest, IncompleteBetaEqualsScipy) {
    for (const auto& c : reference().at("beta")) {
        SCOPED_TRACE(std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]));
        const double a = c[0], b = c[1], x = c[2], p = c[3];
        // The tolerance is relative even for tiny tails, so a value near 1e-50 must still agree to
        // about ten digits. The floor keeps the tolerance above zero when the expected value is 0.
        EXPECT_NEAR(incompleteBeta(a, b, x), c[4], 1e-10 * std::max(std::fabs(c[4]), 1e-300));
        EXPECT_NEAR(incompleteBetaComplement(a, b, x), c[5], 1e-10 * std::max(std::fabs(c[5]), 1e-300));
        EXPECT_NEAR(incompleteBetaInverse(a, b, p), c[6], 1e-10 * std::fabs(c[6]));
    }
}

TEST(AllelicFractionTest, KsDistanceEqualsScipy) {
    for (const auto& c : reference().at("ks")) {
        // A row holds n, n values, m, m values and the distance. With n = 2 the first sample is at
        // 1 and 2, m at 3, and the second sample starts at 4.
        const size_t n = static_cast<size_t>(c[0]);
        std::vector<double> a(c.begin() + 1, c.begin() + 1 + n);
        const size_t m = static_cast<size_t>(c[1 + n]);
        std::vector<double> b(c.begin() + 2 + n, c.begin() + 2 + n + m);
        EXPECT_NEAR(ksDistance(a, b), c.back(), 1e-12);
    }
    EXPECT_EQ(ksDistance({1, 2, 3}, {1, 2, 3}), 0);
    // Samples that do not overlap reach the largest possible distance, 1, and two empty samples
    // count as equal.
    EXPECT_EQ(ksDistance({1, 2, 3}, {4, 5}), 1);
    EXPECT_EQ(ksDistance({}, {}), 0);
}

TEST(AllelicFractionTest, MergeWeightsFromShifts) {
    // The nearer neighbour gets the larger weight: shifts of 0.2 and 0.6 give 0.6 / 0.8 = 0.75 on
    // the left. When the shifts have opposite signs, the nearer side takes all the weight, and
    // with no shift at all it is split evenly. In the last case the right side equals the middle
    // and takes everything.
    struct Case {
        std::vector<double> l, m, r;
        double wl, wr;
    } cases[] = {
        {{1.0}, {0.8}, {0.2}, 0.75, 0.25}, // shifts 0.2 and 0.6
        {{1.0}, {0.8}, {1.4}, 1, 0},       // 0.2 and -0.6
        {{0.5}, {0.5}, {0.5}, 0.5, 0.5},   // none
        {{1.0}, {0.4}, {0.2}, 0.25, 0.75}, // 0.6 and 0.2
        {{1.0, 3.0}, {0.5, 1.5}, {0.5, 1.5}, 0, 1},
    };
    for (const Case& c : cases) {
        const auto w = mergeWeightsFromShifts(c.l, c.m, c.r);
        EXPECT_NEAR(w.first, c.wl, 1e-12);
        EXPECT_NEAR(w.second, c.wr, 1e-12);
    }
    // The four pairwise differences are 0.5, 1, 1.5 and 2, whose median is 1.25.
    EXPECT_DOUBLE_EQ(hodgesLehmannShift({1, 2}, {0, 0.5}), 1.25);
    EXPECT_THROW(altAlleleFraction(0, 0), RuntimeError);
    // The arguments are ref and alt counts, so 3 and 1 give 1 / 4. With no reads there is no
    // fraction, hence the throw above.
    EXPECT_EQ(altAlleleFraction(3, 1).first, 0.25);
}

std::vector<HetSite> sitesOf(const std::string& contig, int n, int firstPos, int ref, int alt) {
    std::vector<HetSite> v;
    for (int i = 0; i < n; ++i) v.push_back({contig, static_cast<uint32_t>(firstPos + 100 * i), ref, alt});
    return v;
}

TEST(AllelicFractionTest, SitesAreGroupedByContigName) {
    AllelicFraction af;
    af.incoming = sitesOf("chr2", 2, 1000, 5, 5);
    for (const HetSite& s : sitesOf("chr10", 3, 500, 6, 4)) af.incoming.push_back(s);
    af.groupSitesByContig();
    ASSERT_EQ(af.sites.size(), 5u);
    // Sites are ordered by name as text, where chr10 precedes chr2, while contigNames keeps the
    // order of first appearance.
    EXPECT_EQ(af.sites[0].contig, "chr10");
    EXPECT_EQ(af.sites[3].contig, "chr2");
    EXPECT_EQ(af.contigNames, (std::vector<std::string>{"chr2", "chr10"}));
}

// Loss of heterozygosity, balance and a one-haplotype gain along one
// contig: the segmentation finds the three stretches and the fit gives
// their minor fractions; every site keeps its signal, LOH sites included.
TEST(AllelicFractionTest, SnpSegmentationFindsAllelicStretches) {
    AllelicFraction af;
    JavaUtil::Random r(5);
    // pos is taken by reference so that each call continues where the last stopped, keeping
    // positions rising by 250 across all three stretches.
    auto add = [&](int n, double maf, uint32_t& pos) {
        for (int i = 0; i < n; ++i) {
            const int depth = 40 + r.nextInt(20);
            int alt = 0;
            const double p = r.nextBoolean() ? maf : 1 - maf;
            for (int k = 0; k < depth; ++k) alt += r.nextDouble() < p;
            af.incoming.push_back({"chr1", pos += 250, depth - alt, alt});
        }
    };
    uint32_t pos = 0;
    add(60, 0.5, pos);
    add(60, 0.0, pos);
    // Two copies of one haplotype against one of the other give a minor fraction of 1 / 3.
    add(60, 1.0 / 3, pos);
    af.groupSitesByContig();
    af.prepare();
    EXPECT_EQ(af.cachedSignal.size(), 180u);
    // The signal keeps a positive lower bound, even at sites in the second stretch that have no
    // reads of one allele.
    for (double v : af.cachedSignal) EXPECT_GE(v, 1e-3);
    af.runSNPSegmentation(25);
    const auto& segs = af.snpSegments->segments();
    ASSERT_EQ(segs.size(), 3u);
    // Segment ends are exclusive site indices, so the true borders are 60 and 120; read noise may
    // shift them by up to two sites.
    EXPECT_NEAR(segs[0].end, 60, 2);
    EXPECT_NEAR(segs[1].end, 120, 2);
    af.fitParameters();
    ASSERT_EQ(af.minorFractions.size(), 3u);
    // Noise can only pull a balanced fraction below 0.5, so one lower bound is enough.
    EXPECT_GT(af.minorFractions[0], 0.44);
    EXPECT_LT(af.minorFractions[1], 0.05);
    EXPECT_NEAR(af.minorFractions[2], 1.0 / 3, 0.05);
    EXPECT_NEAR(af.meanBias, 1.0, 0.1);
    // A limit of 1 runs one segmentation and no fit.
    AllelicFraction once;
    once.incoming = af.incoming;
    once.groupSitesByContig();
    once.prepare();
    once.runSNPSegmentation(1);
    // With no fit the bias keeps its starting value and no minor fractions are filled in.
    EXPECT_EQ(once.meanBias, 1.0);
    EXPECT_TRUE(once.minorFractions.empty());
}

// The sums and the per-site searches spread over a pool give the same bits
// as on one thread.
TEST(AllelicFractionTest, PoolGivesTheSameBits) {
    AllelicFraction one, many;
    JavaUtil::Random r(9);
    // Both contigs get 3000 sites, more than the 2048 set below as the least work for going
    // parallel.
    for (int i = 0; i < 6000; ++i) {
        const int depth = 20 + r.nextInt(60);
        // The bound is exclusive, so depth + 1 lets alt range from 0 to the full depth.
        const int alt = r.nextInt(depth + 1);
        one.incoming.push_back(
            {i < 3000 ? "chr1" : "chr2", static_cast<uint32_t>(100 * i), depth - alt, alt});
    }
    many.incoming = one.incoming;
    thread_coop pool(thread_coop::kLevels);
    for (int i = 0; i < 4; ++i) pool.start(nullptr);
    // Only this object gets the pool; the other keeps its default and serves as the
    // single-threaded result.
    many.coop = &pool;
    many.minParallelWork = 2048;
    for (AllelicFraction* af : {&one, &many}) {
        af->groupSitesByContig();
        af->prepare();
        af->runSNPSegmentation(2);
    }
    // These comparisons are exact. Floating-point addition depends on order, so the sums must be
    // split and combined the same way whatever the number of threads.
    EXPECT_EQ(one.cachedSignal, many.cachedSignal);
    EXPECT_EQ(one.minorFractions, many.minorFractions);
    EXPECT_EQ(one.logLikelihood(1.1, 0.05, 0.02), many.logLikelihood(1.1, 0.05, 0.02));
    EXPECT_EQ(one.meanBias, many.meanBias);
    // The pool is stopped only after the last likelihood call, which may still hand work to it.
    pool.shutdown();
}

} // namespace
} // namespace quiravel
