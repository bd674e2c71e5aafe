/*
 * Pins the slice sampler and its random generator to fixed numbers, then checks sampled
 * distributions and edge cases. Each sample call takes a log density, two bounds, a start and a
 * width, and advances the generator passed in, so the order of draws decides every later value.
 */
#include "algo/cnv/SliceSampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quiravel {
namespace {

TEST(SliceSamplerTest, GeneratorAndExponentialValues) {
    JavaUtil::Random r(42);
    // The seed is stored scrambled: 42 xor 0x5DEECE66D gives 0x5DEECE647.
    EXPECT_EQ(r.seed, 0x5DEECE647LL);
    EXPECT_EQ(r.nextDouble(), 0.7275636800328681);
    EXPECT_EQ(r.nextDouble(), 0.6832234717598454);
    SliceSampler s;
    JavaUtil::Random e(42);
    // The first uniform alone fixes this draw: 2 * 0.7275636800328681 - 1 = 0.4551273600657362.
    EXPECT_EQ(s.exponential(e, 1.0), 0.4551273600657362);
    const std::vector<double>& q = s.series();
    ASSERT_EQ(q.size(), 16u);
    // Entries are partial sums of ln(2)^k / k!, so the second is 0.6931 + 0.2402 = 0.9334.
    EXPECT_EQ(q[0], 0.6931471805599453);
    EXPECT_EQ(q[1], 0.9333736875190459);
    EXPECT_EQ(q[2], 0.9888777961838675);
    EXPECT_EQ(q[14], 0.9999999999999999);
    EXPECT_EQ(q[15], 1.0);
    // Mean 1 over many draws.
    double sum = 0;
    for (int i = 0; i < 200000; ++i) sum += s.exponential(e, 1.0);
    EXPECT_NEAR(sum / 200000, 1.0, 0.01);
}

// A standard normal truncated to (-5, 5): 100,000 steps from 0.5 with width 1.
TEST(SliceSamplerTest, SamplesATruncatedNormal) {
    auto run = [](std::vector<double>& out) {
        SliceSampler s;
        JavaUtil::Random r(42);
        double x = 0.5;
        for (int i = 0; i < 100000; ++i) {
            // Each result is the next start, so the draws form one chain.
            x = s.sample(
                r, [](double v) { return -0.5 * v * v; }, -5, 5, x, 1);
            out.push_back(x);
        }
    };
    std::vector<double> a, b;
    run(a);
    run(b);
    EXPECT_EQ(a, b);
    double sum = 0, sq = 0;
    for (double v : a) sum += v, sq += v * v;
    const double mean = sum / a.size(), var = sq / a.size() - mean * mean;
    // Variance of the truncated normal: 1 - 10 phi(5) / (2 Phi(5) - 1).
    const double truth = 1 - 10 * std::exp(-12.5) / std::sqrt(2 * M_PI) / std::erf(5 / std::sqrt(2.0));
    EXPECT_NEAR(mean, 0, 0.02);
    EXPECT_NEAR(var / truth, 1, 0.03);
}

TEST(SliceSamplerTest, EdgeCases) {
    SliceSampler s;
    JavaUtil::Random r(1);
    auto flat = [](double) { return 0.0; };
    // Width 0: the start itself is accepted.
    EXPECT_EQ(s.sample(r, flat, 0, 1, 0.3, 0), 0.3);
    // A start outside the bounds is moved inside first.
    EXPECT_EQ(s.sample(r, flat, 0, 1, 7, 0), 1 - 1e-10);
    EXPECT_EQ(s.sample(r, flat, 0, 1, -7, 0), 1e-10);
    // Interval ends beyond the bounds are never evaluated.
    int outside = 0;
    // An interval of width 3 cannot fit between 0 and 1, so every call has an end to clip.
    for (int i = 0; i < 1000; ++i) {
        const double x = s.sample(
            r,
            [&](double v) {
                outside += v <= 0 || v >= 1;
                return std::log(v);
            },
            0, 1, 0.5, 3);
        EXPECT_TRUE(x >= 1e-10 && x <= 1 - 1e-10);
    }
    EXPECT_EQ(outside, 0);
    // An undefined density rejects every proposal; the result stays inside.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double x = s.sample(
        r, [&](double) { return nan; }, 0, 1, 0.5, 0.1);
    EXPECT_TRUE(x >= 0.4 && x <= 0.6) << x;
}

TEST(SliceSamplerTest, WidthFromCurvature) {
    auto normal = [](double v) { return -0.5 * v * v / 4; }; // sd 2
    // The second derivative is -1/4, so the width is 1 / sqrt(1/4) = 2.
    EXPECT_NEAR(estimateSliceWidth(normal, 1.0), 2.0, 1e-3);
    EXPECT_EQ(estimateSliceWidth(normal, 0.0), 0.0);
    // Upward curvature gives no width, so a tenth of |x| is used: 0.3 here, and 0.2 for the flat
    // density at -2.
    EXPECT_NEAR(estimateSliceWidth([](double v) { return v * v; }, 3.0), 0.3, 1e-12);
    EXPECT_NEAR(estimateSliceWidth([](double) { return 1.0; }, -2.0), 0.2, 1e-12);
}

} // namespace
} // namespace quiravel
