// Genotype models and the quality tables of the pileup caller.
#include "algo/onco/DiploidLikelihoodModel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "algo/onco/TNsnvTables.h"

namespace quiravel {
namespace {

// addBase adds to the values it is given, so starting from ten zeros makes the returned slot the
// log10 contribution of this one base o, with quality q and reference r, to genotype g.
double sumGl(const DiploidLikelihoodModel& m, int r, int o, int q, int g) {
    double gl[10] = {};
    m.addBase(r, o, q, gl);
    return gl[g];
}

TEST(DiploidLikelihoodModelTest, QualityZeroCarriesNoInformation) {
    for (double x : {0.0, 0.01, 0.3}) {
        double out[4];
        // At quality 0 the error probability is 1, and the usual formula would give log10(0) for a
        // match. The test therefore demands exact zeros, whatever x is.
        calcBaseLikelihoods(2, 0, out, x);
        for (double v : out) EXPECT_EQ(v, 0.0);
        VarAlleleDiploidModel m(0.5, x);
        for (int g = 0; g < 10; ++g) EXPECT_EQ(sumGl(m, 0, 1, 0, g), 0.0) << g;
    }
}

TEST(DiploidLikelihoodModelTest, BaseLikelihoodsWithoutPrior) {
    for (int q : {1, 13, 30, 60, 256}) {
        double out[4];
        calcBaseLikelihoods(1, q, out, 0);
        // Quality 30 gives e = 0.001: about -0.0004 for the observed base and -3.477 for each
        // other one. At quality 1 e is 0.794, so the observed base (-0.687) scores below the rest
        // (-0.577).
        const double e = std::pow(10.0, -q / 10.0);
        for (int d = 0; d < 4; ++d)
            EXPECT_NEAR(out[d], d == 1 ? std::log10(1 - e) : std::log10(e / 3), 1e-12) << q << " " << d;
    }
}

TEST(DiploidLikelihoodModelTest, GenotypeRules) {
    const int q = 30;
    double L[4];
    calcBaseLikelihoods(2, q, L, 0);
    const double half = std::log10(0.5);
    for (double f : {0.5, 0.02}) {
        VarAlleleDiploidModel m(f, 0);
        for (int r = 0; r < 4; ++r) {
            for (int g = 0; g < 10; ++g) {
                const int a1 = kGenotypeAlleles[g][0], a2 = kGenotypeAlleles[g][1];
                // The fraction f counts only when the genotype holds the reference; otherwise both
                // alleles weigh one half. With reference A, observed G, quality 30 and f = 0.02,
                // genotype AG gives 0.98 * 0.000333 + 0.02 * 0.999 = 0.0203, or -1.692 in log10.
                double want;
                if (a1 == a2)
                    want = L[a1]; // homozygous: the single-allele likelihood
                else if (f == 0.5 || (r != a1 && r != a2))
                    want = std::log10(std::pow(10, L[a1] + half) + std::pow(10, L[a2] + half));
                else if (r == a1)
                    want = std::log10((1 - f) * std::pow(10, L[a1]) + f * std::pow(10, L[a2]));
                else
                    want = std::log10(f * std::pow(10, L[a1]) + (1 - f) * std::pow(10, L[a2]));
                EXPECT_NEAR(sumGl(m, r, 2, q, g), want, 1e-12) << f << " " << r << " " << g;
            }
        }
    }
    // f = 0: the heterozygous genotype holding the reference equals the
    // homozygous reference genotype.
    VarAlleleDiploidModel zero(0, 0);
    // AC has the reference as its first allele and GT as its second, so both weighted branches are
    // checked at f = 0.
    for (int o = 0; o < 4; ++o) {
        EXPECT_NEAR(sumGl(zero, 0, o, q, 1), sumGl(zero, 0, o, q, 0), 1e-12); // AC vs AA, reference A
        EXPECT_NEAR(sumGl(zero, 3, o, q, 8), sumGl(zero, 3, o, q, 9), 1e-12); // GT vs TT, reference T
    }
}

TEST(DiploidLikelihoodModelTest, CacheEqualsModel) {
    for (double f : {0.5, static_cast<double>(0.02f)}) {
        VarAlleleDiploidModel m(f, 0);
        VarAlleleDiploidModelWithCache c(f, 0);
        for (int r = 0; r < 4; ++r)
            for (int o = 0; o < 4; ++o)
                for (int q : {0, 1, 5, 20, 41, 93, 255, 256}) {
                    // The slots start at distinct nonzero values, so a model that overwrote a
                    // slot, or added to the wrong one, would differ from the other. Equality is
                    // exact: the cache has to give the same bits.
                    double a[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, b[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
                    m.addBase(r, o, q, a);
                    c.addBase(r, o, q, b);
                    for (int g = 0; g < 10; ++g) EXPECT_EQ(a[g], b[g]);
                }
    }
}

TEST(DiploidLikelihoodModelTest, QualityTables) {
    // The argument is the lowest passing base quality, itself included: 4 fails and 5 passes. The
    // isQ20 bound stays at 20.
    TNsnvTables t(5);
    EXPECT_EQ(t.baseIndex[static_cast<uint8_t>('A')], 0);
    EXPECT_EQ(t.baseIndex[static_cast<uint8_t>('T')], 3);
    EXPECT_EQ(t.baseIndex[static_cast<uint8_t>('a')], 4);
    EXPECT_EQ(t.baseIndex[static_cast<uint8_t>('N')], 4);
    EXPECT_EQ(t.passMinBaseQual[4], 0);
    EXPECT_EQ(t.passMinBaseQual[5], 1);
    EXPECT_EQ(t.isQ20[19], 0);
    EXPECT_EQ(t.isQ20[20], 1);
    EXPECT_EQ(t.qualErrorProb[0], 1.0);
    EXPECT_NEAR(t.qualErrorProb[20], 0.01, 1e-15);
    // A base that is neither allele adds 0 to a LOD: its numerator value
    // equals its reference-mix value.
    for (int q : {10, 30}) {
        // The third index is the observed base: 0 scores 1 - e, 2 scores e / 3, and 1, which is
        // neither, shares the two-thirds-error value.
        EXPECT_EQ(t.refMixLog10Lik[0][2][1][q], t.qualLog10TwoThirdsError[q]);
        EXPECT_NEAR(t.refMixLog10Lik[0][2][0][q], std::log10(1 - t.qualErrorProb[q]), 1e-15);
        EXPECT_NEAR(t.refMixLog10Lik[0][2][2][q], std::log10(t.qualErrorProb[q] / 3), 1e-15);
    }
}

} // namespace
} // namespace quiravel
