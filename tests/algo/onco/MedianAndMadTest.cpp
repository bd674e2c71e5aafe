#include "algo/onco/MedianAndMad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quiravel {
namespace {

TEST(MedianAndMadTest, Table) {
    struct Case {
        std::vector<uint64_t> values;
        double median, mad;
    };
    const std::vector<Case> cases = {
        {{5, 1, 3}, 3, 2},
        {{1, 2, 3, 10}, 2.5, 1}, // deviations 1.5, 0.5, 0.5, 7.5
        {{}, -1, -1},
        {{7}, 7, 0},
        {{4, 4}, 4, 0},
        {{0, 1}, 0.5, 0.5},
        // The middle pair is summed in single precision: 2^24 + 1 is not a
        // float, so the median rounds.
        {{16777216, 16777217}, 16777216, 0.5},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> v = c.values;
        double median = 0, mad = 0;
        calcMedianAndMad(v, median, mad);
        EXPECT_EQ(median, c.median);
        EXPECT_EQ(mad, c.mad);
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end())); // the caller's vector is left sorted
    }
}

} // namespace
} // namespace quiravel
