// BetaBinomial: the closed cases, and a table of shapes and counts against
// scipy's beta-binomial (an independent computation).
#include "base/BetaBinomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace quiravel {
namespace {

BetaBinomial make(double a, double b) {
    BetaBinomial d;
    d.init(a, b);
    return d;
}

TEST(BetaBinomialTest, UniformShapesGiveOneOverNPlusOne) {
    const BetaBinomial d = make(1, 1);
    EXPECT_EQ(d.log_beta, 0.0);
    for (int n : {0, 1, 7, 100})
        for (int k = 0; k <= n; ++k) EXPECT_NEAR(d.logPmf(n, k), -std::log(n + 1.0), 1e-12) << n << " " << k;
}

TEST(BetaBinomialTest, ClosedCases) {
    for (const auto& ab : {std::pair<double, double>{1, 9}, {100, 1}, {3, 10000}, {2, 5}}) {
        const BetaBinomial d = make(ab.first, ab.second);
        EXPECT_NEAR(d.logPmf(0, 0), 0.0, 1e-12);
        for (int n : {0, 1, 30, 500}) EXPECT_NEAR(d.logPmfZero(n), d.logPmf(n, 0), 1e-9) << n;
        EXPECT_TRUE(std::isnan(d.logPmf(3, 5)));
        EXPECT_TRUE(std::isnan(d.logPmf(3, -1)));
    }
    const BetaBinomial d = make(1, 9);
    double sum = 0;
    for (int k = 0; k <= 30; ++k) sum += std::exp(d.logPmf(30, k));
    EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST(BetaBinomialTest, CopiesKeepTheCachedNormaliser) {
    const BetaBinomial a = make(5, 5);
    const std::vector<BetaBinomial> v(3, a);
    for (const BetaBinomial& b : v) {
        EXPECT_EQ(b.log_beta, a.log_beta);
        EXPECT_EQ(b.logPmf(40, 17), a.logPmf(40, 17));
    }
}

TEST(BetaBinomialTest, AgreesWithScipy) {
    QUIRAVEL_SKIP_WITHOUT("python3-scipy");
    struct Case {
        double a, b;
        int n, k;
    };
    std::vector<Case> cases;
    // The model's shapes, then random shapes and counts up to n = 1,000.
    const double shapes[][2] = {{1, 9}, {100, 1}, {1, 100}, {3, 10000}, {10000, 3}, {5, 5}, {10, 10}, {2, 5}};
    for (const auto& s : shapes)
        for (int n : {1, 2, 10, 60, 200, 1000})
            for (int k : {0, 1, n / 3, n / 2, n - 1, n}) cases.push_back({s[0], s[1], n, k});
    std::mt19937 rng(69);
    std::uniform_real_distribution<double> shape(0.05, 200.0);
    for (int i = 0; i < 300; ++i) {
        const int n = static_cast<int>(rng() % 1001);
        const int k = n == 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(n + 1));
        cases.push_back({shape(rng), shape(rng), n, k});
    }
    std::ostringstream in;
    in.precision(17);
    for (const Case& c : cases) in << c.a << " " << c.b << " " << c.n << " " << c.k << "\n";
    const std::string dir = testutil::tempPath("betabinom");
    testutil::writeFile(dir + ".in", in.str());
    const std::vector<std::string> want =
        testutil::splitLines(testutil::capture("/usr/bin/python3 " + std::string(TEST_DATA_DIR) +
                                               "/numerics/beta_binomial_reference.py <" + dir + ".in"));
    ASSERT_EQ(want.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // 17 significant digits: scipy saw exactly these shapes.
        const BetaBinomial d = make(c.a, c.b);
        const double got = c.k == 0 ? d.logPmfZero(c.n) : d.logPmf(c.n, c.k);
        const double ref = std::stod(want[i]);
        EXPECT_NEAR(got, ref, 1e-9 * std::max(1.0, std::fabs(ref)))
            << "alpha " << c.a << " beta " << c.b << " n " << c.n << " k " << c.k;
    }
}

} // namespace
} // namespace quiravel
