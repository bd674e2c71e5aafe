// The multi-allelic allele-count models: their edge cases, the one-allele
// case, and the any-ploidy model against the diploid one on diploid samples.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "algo/vcall/BiAllelicACModel.h"
#include "algo/vcall/MultiAllelicACModel.h"
#include "algo/vcall/MultinomialACModel.h"
#include "base/LogMath.h"

namespace quiravel {
namespace {

std::vector<double> priorsFor(int numChr, double h) {
    std::vector<double> p(1, 0.0);
    double sum = 0;
    for (int j = 1; j <= numChr + 1; ++j) {
        p.push_back(std::log10(h / j));
        sum += h / j;
    }
    p[0] = std::log10(1 - sum);
    return p;
}

GenotypeLikelihoods sample(std::vector<double> ll, int ploidy = 2) {
    GenotypeLikelihoods g;
    g.ploidy = ploidy;
    g.log10Likelihoods = std::move(ll);
    return g;
}

class MultiAllelic : public ::testing::Test {
protected:
    void SetUp() override { ensureLog10Tables(64); }
};

TEST_F(MultiAllelic, HetOfTwoAlternateAlleles) {
    // 0/0 0/1 1/1 0/2 1/2 2/2: 1/2 far ahead.
    const std::vector<GenotypeLikelihoods> s = {sample({-30, -20, -20, -20, 0, -20})};
    const std::vector<double> priors = priorsFor(2, 0.001);
    for (int model = 0; model < 2; ++model) {
        AlleleCountResult r;
        if (model == 0)
            MultiAllelicDiploidACModel::compute(2, s, priors, r);
        else
            MultiAllelicACModel::compute(2, s, priors, r);
        EXPECT_EQ(r.mleCounts, (std::vector<int>{1, 1})) << model;
        ASSERT_EQ(r.log10PosteriorOfAlleleZero.size(), 2u);
        EXPECT_LT(r.log10PosteriorOfAlleleZero[0], -10) << model;
        EXPECT_LT(r.log10PosteriorOfAlleleZero[1], -10) << model;
        EXPECT_LT(r.log10PosteriorOfZero, -20) << model; // the combined count is 2
    }
}

TEST_F(MultiAllelic, UninformativeSampleAndRankPriors) {
    // Sum -0.05: out of the per-allele steps; in the combined diploid step
    // as (0, 0, 0), which makes L(0) one part in three; out of both steps in
    // the any-ploidy model.
    const std::vector<GenotypeLikelihoods> s = {sample({-0.01, -0.01, -0.01, -0.01, -0.005, -0.005})};
    const std::vector<double> priors = priorsFor(2, 0.001);
    AlleleCountResult d, a;
    MultiAllelicDiploidACModel::compute(2, s, priors, d);
    MultiAllelicACModel::compute(2, s, priors, a);
    EXPECT_NEAR(std::pow(10, d.log10LikelihoodOfZero), 1.0 / 3, 1e-3);
    EXPECT_NEAR(a.log10LikelihoodOfZero, 0.0, 1e-9);
    EXPECT_EQ(d.mleCounts, (std::vector<int>{0, 0}));
    // Equal, moderate evidence for both alleles: the second ranked gets the
    // smaller prior of presence, so the higher posterior of absence.
    const std::vector<GenotypeLikelihoods> even = {sample({-1, -0.5, -3, -0.5, -3, -3})};
    MultiAllelicDiploidACModel::compute(2, even, priors, d);
    MultiAllelicACModel::compute(2, even, priors, a);
    for (const AlleleCountResult* r : {&d, &a}) {
        ASSERT_EQ(r->log10PosteriorOfAlleleZero.size(), 2u);
        EXPECT_LT(r->log10PosteriorOfAlleleZero[0], r->log10PosteriorOfAlleleZero[1]);
        EXPECT_LT(r->log10PosteriorOfAlleleZero[1], 0.0);
    }
}

TEST_F(MultiAllelic, OneAlleleIsTheBiallelicModel) {
    const std::vector<GenotypeLikelihoods> s = {sample({-10, 0, -8}), sample({0, -3, -9}),
                                                sample({-4, -1, 0, -2}, 3)};
    const std::vector<double> priors = priorsFor(7, 0.001);
    AlleleCountResult x, y;
    MultiAllelicDiploidACModel::compute(1, {s[0], s[1]}, priors, x);
    BiAllelicDiploidACModel::compute(1, {s[0], s[1]}, priors, y);
    EXPECT_EQ(x.log10PosteriorOfZero, y.log10PosteriorOfZero);
    EXPECT_EQ(x.mleCounts, y.mleCounts);
    MultiAllelicACModel::compute(1, s, priors, x);
    BiAllelicACModel::compute(1, s, priors, y);
    EXPECT_EQ(x.log10PosteriorOfZero, y.log10PosteriorOfZero);
    EXPECT_EQ(x.mleCounts, y.mleCounts);
}

TEST_F(MultiAllelic, AnyPloidyAgreesWithDiploidOnDiploidSamples) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 15);
    for (int site = 0; site < 40; ++site) {
        const int alts = 2 + site % 2;
        const int n = 1 + site % 4;
        std::vector<GenotypeLikelihoods> s;
        for (int k = 0; k < n; ++k) {
            std::vector<double> ll((size_t)(alts + 1) * (alts + 2) / 2);
            for (double& v : ll) v = -u(rng);
            ll[(size_t)(k + site) % ll.size()] = 0; // one clear best genotype
            s.push_back(sample(ll));
        }
        const std::vector<double> priors = priorsFor(2 * n, 0.001);
        AlleleCountResult d, a;
        MultiAllelicDiploidACModel::compute(alts, s, priors, d);
        MultiAllelicACModel::compute(alts, s, priors, a);
        EXPECT_EQ(d.mleCounts, a.mleCounts) << site;
        EXPECT_NEAR(-10 * d.log10PosteriorOfZero, -10 * a.log10PosteriorOfZero, 0.05) << site;
        ASSERT_EQ(a.log10PosteriorOfAlleleZero.size(), (size_t)alts);
        for (int k = 0; k < alts; ++k)
            EXPECT_NEAR(d.log10PosteriorOfAlleleZero[(size_t)k], a.log10PosteriorOfAlleleZero[(size_t)k],
                        0.005 + 1e-3 * std::fabs(d.log10PosteriorOfAlleleZero[(size_t)k]))
                << site;
    }
}

TEST_F(MultiAllelic, MultinomialModel) {
    // Genotype posteriors are probabilities over every genotype.
    std::vector<double> post;
    GenotypeIndex walk(3, 2);
    multinomialGenotypeTerms(post, {std::log10(0.5), std::log10(0.3), std::log10(0.2)},
                             {-1, -2, -3, -1, -0.5, -4}, 2, walk);
    ASSERT_EQ(post.size(), 6u);
    double sum = 0;
    for (double v : post) sum += std::pow(10, v);
    EXPECT_NEAR(sum, 1.0, 1e-9);

    // One sample certain of 0/1: expected counts near 1 for both alleles.
    AlleleCountResult r;
    MultinomialACModel::compute(1, {sample({-30, 0, -30})}, {1.0, 0.001}, r);
    EXPECT_EQ(r.mleCounts, std::vector<int>{1});
    EXPECT_LT(r.log10PosteriorOfZero, -10);
    EXPECT_LT(r.log10PosteriorOfAlleleZero[0], -10);

    // Certain to carry the second allele (2/2), not the first: absent of
    // the second is minus infinity, the first is absent.
    MultinomialACModel::compute(2, {sample({-50, -50, -50, -50, -50, 0})}, {1.0, 0.001, 0.001}, r);
    EXPECT_EQ(r.mleCounts, (std::vector<int>{0, 2}));
    EXPECT_GT(r.log10PosteriorOfAlleleZero[0], -0.01);
    EXPECT_EQ(r.log10PosteriorOfAlleleZero[1], -INFINITY);

    // No sample with data: nothing moves, no alternate copy.
    MultinomialACModel::compute(1, {GenotypeLikelihoods()}, {1.0, 0.001}, r);
    EXPECT_EQ(r.mleCounts, std::vector<int>{0});
    EXPECT_NEAR(r.log10PosteriorOfZero, 0.0, 1e-9);
}

} // namespace
} // namespace quiravel
