// test-labels: peer
// The Dirichlet allele-fraction model against a numpy/scipy transcription
// (tests/data/somatic/somatic-model-ref.py) and its documented edge cases.
#include "algo/onco/SomaticLikelihoodModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace quiravel {
namespace {

using M = SomaticLikelihoodModel;

const std::string kRef = std::string("/usr/bin/python3 ") + TEST_DATA_DIR + "/somatic/somatic-model-ref.py";

// |got - want| within `rel` of want, or within `abs` near zero.
::testing::AssertionResult near(double got, double want, double rel, double abs) {
    if (std::fabs(got - want) <= std::max(rel * std::fabs(want), abs)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

TEST(SomaticLikelihoodModelTest, DigammaMatchesScipy) {
    std::vector<double> xs;
    for (double x = 1e-5; x < 1000; x *= 1.37) xs.push_back(x);
    // The recurrence's and the series' borders and the root near 1.4616.
    for (double x : {1e-5, 2e-5, 0.5, 1.0, 1.4616321449683622, 1.46, 48.5, 49.0, 49.5, 999.0})
        xs.push_back(x);
    std::string args;
    for (double x : xs) {
        std::ostringstream s;
        s.precision(17);
        s << " " << x;
        args += s.str();
    }
    const std::vector<std::string> want = testutil::splitLines(testutil::capture(kRef + " digamma" + args));
    ASSERT_EQ(want.size(), xs.size());
    for (size_t i = 0; i < xs.size(); ++i)
        EXPECT_TRUE(near(M::digamma(xs[i]), std::stod(want[i]), 1e-9, 1e-12)) << "x = " << xs[i];
}

TEST(SomaticLikelihoodModelTest, DigammaForms) {
    // Small argument, the series at exactly 49 and one recurrence step.
    EXPECT_DOUBLE_EQ(M::digamma(1e-5), -0.5772156649015329 - 1e5);
    const double d = 1.0 / (49.0 * 49.0);
    EXPECT_DOUBLE_EQ(M::digamma(49.0), std::log(49.0) - 0.5 / 49.0 -
                                           d * (0.08333333333333333 - d * (0.008333333333333333 - d / 252)));
    EXPECT_NEAR(M::digamma(48.5), M::digamma(49.5) - 1 / 48.5, 1e-12);
    EXPECT_DEATH(M::digamma(0.0), "x > 0.");
}

TEST(SomaticLikelihoodModelTest, RandomMatricesMatchNumpy) {
    const std::vector<std::string> lines = testutil::splitLines(testutil::capture(kRef + " cases 62 60"));
    ASSERT_EQ(lines.size(), 300u);
    auto numbers = [](const std::string& line) {
        std::istringstream s(line.substr(1));
        std::vector<double> v;
        for (std::string w; s >> w;) v.push_back(std::stod(w));
        return v;
    };
    for (size_t c = 0; c < lines.size(); c += 5) {
        size_t nRead = 0, nAllele = 0;
        std::istringstream(lines[c].substr(4)) >> nRead >> nAllele;
        SCOPED_TRACE(lines[c]);
        const std::vector<double> l10 = numbers(lines[c + 1]);
        ASSERT_EQ(l10.size(), nRead * nAllele);
        std::vector<double> plain(l10.size());
        for (size_t i = 0; i < l10.size(); ++i) plain[i] = std::pow(10.0, l10[i]);
        const std::vector<double> flat(nAllele, 1.0);
        std::vector<double> post;
        M::getAlleleFractionsPosterior(nRead, nAllele, plain, flat, post);
        const std::vector<double> wantPost = numbers(lines[c + 2]);
        ASSERT_EQ(post.size(), wantPost.size());
        for (size_t a = 0; a < nAllele; ++a) EXPECT_TRUE(near(post[a], wantPost[a], 1e-6, 1e-9));
        EXPECT_TRUE(
            near(M::log10Evidence(nRead, nAllele, l10, plain, flat), numbers(lines[c + 3])[0], 1e-6, 1e-9));
        std::vector<double> odds;
        M::alleleLogOdds(nRead, nAllele, l10, odds);
        const std::vector<double> wantOdds = numbers(lines[c + 4]);
        ASSERT_EQ(odds.size(), wantOdds.size());
        for (size_t a = 0; a < odds.size(); ++a) EXPECT_TRUE(near(odds[a], wantOdds[a], 1e-6, 1e-9));
    }
}

TEST(SomaticLikelihoodModelTest, NoReadsGivesZero) {
    std::vector<double> post, odds;
    M::getAlleleFractionsPosterior(0, 3, {}, {1, 1, 1}, post);
    EXPECT_EQ(post, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(M::log10Evidence(0, 3, {}, {}, {1, 1, 1}), 0.0);
    M::alleleLogOdds(0, 3, {}, odds);
    EXPECT_EQ(odds, (std::vector<double>{0, 0}));
    M::alleleLogOdds(4, 1, {0, 0, 0, 0}, odds);
    EXPECT_TRUE(odds.empty());
}

TEST(SomaticLikelihoodModelTest, UnderflowingReadsDoNotStall) {
    // A read whose plain likelihoods are all zero, and one that is all
    // -inf, take no part; reads scaled by a common factor give the same
    // results.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> base{0, -3, -2, 0, 0, -4};
    std::vector<double> withBad = base;
    for (double v : {-400.0, -401.0, -inf, -inf}) withBad.push_back(v);
    std::vector<double> o1, o2;
    M::alleleLogOdds(3, 2, base, o1);
    M::alleleLogOdds(5, 2, withBad, o2);
    ASSERT_EQ(o2.size(), 1u);
    EXPECT_TRUE(std::isfinite(o2[0]));
    EXPECT_NEAR(o1[0], o2[0], 1e-9);
    std::vector<double> plain{1e-300, 1e-303, 1e-302, 1e-300}, scaled{1, 1e-3, 1e-2, 1}, p1, p2;
    M::getAlleleFractionsPosterior(2, 2, plain, {1, 1}, p1);
    M::getAlleleFractionsPosterior(2, 2, scaled, {1, 1}, p2);
    EXPECT_NEAR(p1[0], p2[0], 1e-12);
    EXPECT_NEAR(p1[1], p2[1], 1e-12);
}

TEST(SomaticLikelihoodModelTest, SizeChecks) {
    std::vector<double> post;
    EXPECT_DEATH(M::getAlleleFractionsPosterior(2, 2, {1, 1, 1}, {1, 1}, post),
                 "likelihoods.size\\(\\) == nRead \\* nAllele");
    EXPECT_DEATH(M::getAlleleFractionsPosterior(1, 2, {1, 1}, {1}, post),
                 "priorPseudocounts.size\\(\\) == nAllele");
    EXPECT_DEATH(M::log10Evidence(1, 2, {0, 0}, {1}, {1, 1}),
                 "likelihoods.size\\(\\) == log10Likelihoods.size\\(\\)");
}

} // namespace
} // namespace quiravel
