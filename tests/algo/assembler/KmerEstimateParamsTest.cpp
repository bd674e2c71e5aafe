// Adapting the multi-k-mer assembler's k-mer size and prune factor to a
// region's depth, and the thresholds callers derive for it.
#include "algo/assembler/KmerEstimateParams.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/Exception.h"

namespace quiravel {
namespace {

TEST(KmerEstimateParams, Defaults) {
    KmerEstimateParams p;
    p.af = 0.7;
    p.minDepth = 3;
    initKmerEstimateParams(p);
    EXPECT_EQ(p.af, 0.2);
    EXPECT_EQ(p.kmerMissingRate, 1e-9);
    EXPECT_EQ(p.log10KmerMissingRate, -9.0);
    EXPECT_EQ(p.zScore, 3.0);
    EXPECT_EQ(p.minDepth, 200);
}

TEST(KmerEstimateParams, EstimationByDepth) {
    struct Case {
        int minDp, avgReadLen, kmer, prune; // inputs
        int wantKmer, wantPrune;
    };
    const Case cases[] = {
        // The k-mer size reaches 0.6 x 150; lambda 80 gives a Poisson
        // candidate of 33, held to the maximum of 15.
        {1000, 150, 25, 2, 90, 15},
        // The test for 70 loses a variant k-mer with log10 about -8.4.
        {200, 150, 25, 2, 65, 2},
        // No reads: nothing changes.
        {1000, 0, 25, 2, 25, 2},
        // A prune factor above the maximum is never lowered.
        {1000, 150, 25, 20, 90, 20},
    };
    const KmerEstimateParams p;
    for (const auto& c : cases) {
        int k = c.kmer, prune = c.prune;
        estimateKmerParameters(p, c.minDp, c.avgReadLen, 15, k, prune);
        EXPECT_EQ(k, c.wantKmer) << c.minDp << " " << c.avgReadLen;
        EXPECT_EQ(prune, c.wantPrune) << c.minDp << " " << c.avgReadLen;
    }
    // Deep enough for the normal approximation (lambda >= 100): the
    // candidate is lambda - z sqrt((1 - e) lambda), truncated.
    int k = 25, prune = 2;
    estimateKmerParameters(p, 2000, 150, 1000, k, prune);
    const double e = (150 - 90) * 0.2 / 150, lambda = 2000 * e;
    EXPECT_EQ(k, 90);
    EXPECT_EQ(prune, int(lambda - 3.0 * std::sqrt((1 - e) * lambda)));
}

TEST(KmerEstimateParams, ActiveRegionThresholds) {
    KmerEstimateParams p;
    calcActiveRegionThresholds(25, 2, p, 0.25, 1e-9, 80);
    EXPECT_EQ(p.minDepth, 130);
    EXPECT_NEAR(p.zScore, 6.0, 1e-9);
    EXPECT_EQ(p.af, 0.25);
    EXPECT_EQ(p.kmerMissingRate, 1e-9);
    EXPECT_NEAR(p.log10KmerMissingRate, -9.0, 1e-12);

    // Prune factor 1: only reads without the k-mer count, so the depth is
    // the first multiple of 5 from 10 with d log10(1 - pi) below the rate.
    calcActiveRegionThresholds(25, 1, p, 0.25, 1e-9, 80);
    const double pi = 0.25 * (80 - 25) / 80.0;
    int want = 10;
    while (!(want * std::log10(1 - pi) < -9.0)) want += 5;
    EXPECT_EQ(p.minDepth, want);
    EXPECT_EQ(p.minDepth % 5, 0);
}

TEST(KmerEstimateParams, ThresholdsRejectFiguresWithoutAnswer) {
    struct Case {
        int kmer;
        double af, rate;
        const char* named; // the value the message names
    };
    const Case cases[] = {
        {80, 0.25, 1e-9, "80"}, {0, 0.25, 1e-9, "0"},       {25, 0, 1e-9, "0"},
        {25, 1.5, 1e-9, "1.5"}, {25, NAN, 1e-9, "nan"},     {25, 0.25, 0, "0"},
        {25, 0.25, 1, "1"},     {25, 0.25, 1e-17, "1e-17"}, {25, 0.25, -1, "-1"},
    };
    for (const auto& c : cases) {
        KmerEstimateParams p;
        try {
            calcActiveRegionThresholds(c.kmer, 2, p, c.af, c.rate, 80);
            ADD_FAILURE() << "accepted k " << c.kmer << " af " << c.af << " rate " << c.rate;
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
    // Just inside the limits: an answer.
    KmerEstimateParams p;
    calcActiveRegionThresholds(79, 2, p, 1.0, 1e-16, 80);
    EXPECT_GE(p.minDepth, 10);
    EXPECT_GT(p.zScore, 8.0);
}

} // namespace
} // namespace quiravel
