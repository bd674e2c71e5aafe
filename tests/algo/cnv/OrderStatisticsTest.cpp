/*
 * Runs tables of small inputs through median and percentile, whose third argument decides whether
 * the array may be sorted in place. Each case passes false first, when the input must stay as it
 * was, and then true on the same vector; the order matters, because the second call leaves the
 * vector sorted.
 */
#include "algo/cnv/OrderStatistics.h"

#include <gtest/gtest.h>

#include <vector>

namespace quiravel {
namespace {

TEST(OrderStatisticsTest, Median) {
    struct Case {
        std::vector<double> values;
        double want;
    };
    const std::vector<Case> cases = {
        {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{7}, 7}, {{-1, -1}, -1}, {{5, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.values;
        EXPECT_EQ(median(v.data(), v.size(), false), c.want);
        EXPECT_EQ(v, c.values) << "a copy is sorted";
        EXPECT_EQ(median(v.data(), v.size(), true), c.want);
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << "sorted in place";
    }
}

TEST(OrderStatisticsTest, Percentile) {
    struct Case {
        std::vector<double> values;
        double p, want;
    };
    // The position is p * (n + 1) / 100, counted from rank 1: for four values at p 75 it is 3.75,
    // three quarters of the way from 30 to 40, so 37.5.
    const std::vector<Case> cases = {
        {{1, 2, 3, 4}, 50, 2.5},
        {{1, 2, 3}, 25, 1}, // pos 1: the smallest
        {{3, 1, 2}, 0, 1},  // p <= 0: the smallest
        {{3, 1, 2}, -5, 1},
        {{3, 1, 2}, 100, 3}, // p >= 100: the largest
        {{3, 1, 2}, 250, 3},
        {{1, 2, 3}, 10, 1},           // pos 0.4: below rank 1
        {{1, 2, 3}, 90, 3},           // pos 3.6: past rank n
        {{10, 20, 30, 40}, 30, 15},   // pos 1.5
        {{10, 20, 30, 40}, 75, 37.5}, // pos 3.75
        {{5}, 50, 5},
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.values;
        EXPECT_DOUBLE_EQ(percentile(v.data(), v.size(), false, c.p), c.want) << "p " << c.p;
        EXPECT_EQ(v, c.values);
        EXPECT_DOUBLE_EQ(percentile(v.data(), v.size(), true, c.p), c.want) << "p " << c.p;
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    }
}

} // namespace
} // namespace quiravel
