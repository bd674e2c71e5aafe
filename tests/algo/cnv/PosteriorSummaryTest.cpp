/*
 * Checks how a set of posterior samples is reduced to a centre, an interval and nine deciles, and
 * how two such summaries are merged. The deciles are compared with a numpy reference script; the
 * other expectations are small enough to work out by hand. NaN samples carry through to a NaN
 * summary, while empty input or a bad alpha throws.
 */
#include "algo/cnv/PosteriorSummary.h"
#include "TestUtil.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace quiravel {
namespace {

TEST(PosteriorSummaryTest, DecilesEqualNumpyWeibullPercentiles) {
    std::istringstream in(testutil::capture("/usr/bin/python3 " + std::string(TEST_DATA_DIR) +
                                            "/cnv/tncnv_reference.py | grep '^deciles'"));
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f = testutil::splitTabs(line);
        // A line holds the tag, n, the n samples and then the nine deciles, so decile d is field 2
        // + n + d.
        const size_t n = std::stoul(f[1]);
        std::vector<double> x;
        for (size_t i = 0; i < n; ++i) x.push_back(std::stod(f[2 + i]));
        const PosteriorSummary s = getPosteriorSummary(x, 0.05);
        for (int d = 0; d < 9; ++d)
            EXPECT_NEAR(s.deciles[d], std::stod(f[2 + n + d]), 1e-12) << n << " " << d;
        ++cases;
    }
    // Without this count, a script that printed nothing would let the test pass.
    EXPECT_EQ(cases, 6);
}

TEST(PosteriorSummaryTest, NarrowestWindows) {
    // 50 samples: k = 47, a window of 48 consecutive sorted samples.
    std::vector<double> x;
    for (int i = 0; i < 48; ++i) x.push_back(i);
    x.push_back(100);
    x.push_back(200);
    PosteriorSummary s = getPosteriorSummary(x, 0.05);
    // The three windows span 0 to 47, 1 to 100 and 2 to 200; the first is the narrowest and leaves
    // out both outliers.
    EXPECT_EQ(s.lower, 0);
    EXPECT_EQ(s.upper, 47);
    // 100 samples: k = 95.
    std::vector<double> y = {-100, -50, -20, -10};
    for (int i = 4; i < 100; ++i) y.push_back(i);
    s = getPosteriorSummary(y, 0.05);
    EXPECT_EQ(s.lower, 4);
    EXPECT_EQ(s.upper, 99);
    // The first of equally narrow windows wins.
    s = getPosteriorSummary({1, 2, 3, 4}, 0.5);
    EXPECT_EQ(s.lower, 1);
    EXPECT_EQ(s.upper, 3);
}

TEST(PosteriorSummaryTest, CentreIsTheDensityMode) {
    std::vector<double> x;
    // 37 and 21 share no factor, so the offsets run through all of -0.10 to 0.10 in mixed order.
    // The mean of all 100 samples is about 1.6, so only a centre at the larger cluster passes.
    for (int i = 0; i < 70; ++i) x.push_back(1.0 + 0.01 * ((i * 37) % 21 - 10));
    for (int i = 0; i < 30; ++i) x.push_back(3.0 + 0.01 * ((i * 11) % 21 - 10));
    const PosteriorSummary s = getPosteriorSummary(x, 0.05);
    EXPECT_NEAR(s.centre, 1.0, 0.1);
    // Equal samples: everything is their value.
    const PosteriorSummary e = getPosteriorSummary({0.25, 0.25, 0.25}, 0.05);
    EXPECT_EQ(e.centre, 0.25);
    EXPECT_EQ(e.lower, 0.25);
    EXPECT_EQ(e.upper, 0.25);
    for (double d : e.deciles) EXPECT_EQ(d, 0.25);
}

TEST(PosteriorSummaryTest, NanSamplesAndBadArguments) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PosteriorSummary s = getPosteriorSummary({nan, nan, nan}, 0.05);
    EXPECT_TRUE(std::isnan(s.centre));
    EXPECT_TRUE(std::isnan(s.lower));
    EXPECT_TRUE(std::isnan(s.upper));
    try {
        getPosteriorSummary({}, 0.05);
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Cannot get posterior for zero-length dataset.");
    }
    // Alpha must lie strictly between 0 and 1; both ends are refused.
    EXPECT_THROW(getPosteriorSummary({1, 2}, 0), InvalidArgument);
    EXPECT_THROW(getPosteriorSummary({1, 2}, 1), InvalidArgument);
}

// Half the interval's width serves as the standard deviation. Two summaries of sd 1 get equal
// weight: the centre is (1 + 3) / 2 = 2 and the sd is sqrt(1 / (1 + 1)). A NaN summary gives way
// to the other one.
TEST(PosteriorSummaryTest, CombiningAsGaussians) {
    PosteriorSummary a, b, n;
    a.centre = 1, a.lower = 0, a.upper = 2; // sd 1
    b.centre = 3, b.lower = 2, b.upper = 4; // sd 1
    n.centre = n.lower = n.upper = std::numeric_limits<double>::quiet_NaN();
    const PosteriorSummary c = combinePosteriorSummaries(a, b);
    EXPECT_DOUBLE_EQ(c.centre, 2);
    EXPECT_DOUBLE_EQ(c.upper - c.centre, std::sqrt(0.5));
    EXPECT_EQ(combinePosteriorSummaries(n, b).centre, 3);
    EXPECT_EQ(combinePosteriorSummaries(a, n).centre, 1);
    EXPECT_TRUE(std::isnan(combinePosteriorSummaries(n, n).centre));
}

} // namespace
} // namespace quiravel
