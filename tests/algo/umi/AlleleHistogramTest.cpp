#include "algo/umi/AlleleHistogram.h"

#include <gtest/gtest.h>

namespace quiravel {
namespace UMI_MODEL {
namespace {

TEST(AlleleHistogramTest, Offsets) {
    const int want[] = {1, 4, 8, 13, 19, 26, 34};
    for (int k = 2; k <= 8; ++k) EXPECT_EQ(alleleHistOffset(k), want[k - 2]) << k;
    EXPECT_EQ(alleleHistOffset(8) + 8, kAlleleHistBuckets - 1);
}

TEST(AlleleHistogramTest, Buckets) {
    const struct {
        int c[5];
        int classes, major, bucket;
    } cases[] = {
        {{1, 2, 0, 0}, 4, 0, 6},                                // {A, C, C}, major A: two off the major
        {{0, 3, 0, 0}, 4, 0, 7},                                // {C, C, C}: all off, one class
        {{0, 1, 1, 1}, 4, 0, 0},                                // {C, G, T}: one empty class only
        {{2, 0, 0, 0}, 4, 0, 1},                                // {A, A}
        {{1, 1, 0, 0}, 4, 0, 2},                                // {A, C}
        {{0, 1, 1, 0}, 4, 0, 0},                                // {C, G}: off the major, two classes
        {{8, 0, 0, 0}, 4, 0, 34},                               // eight on the major
        {{0, 0, 8, 0}, 4, 0, 42},                               // eight in one other class
        {{0, 0, 4, 0, 0}, 5, 2, 8},                             // indel classes, major "no indel"
        {{1, 0, 3, 0, 0}, 5, 2, 9}, {{1, 1, 1, 1, 0}, 5, 2, 0}, // four classes used
    };
    for (const auto& t : cases) EXPECT_EQ(alleleHistBucket(t.c, t.classes, t.major), t.bucket) << t.bucket;
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
