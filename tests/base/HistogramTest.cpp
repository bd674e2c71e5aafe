// The binned histogram of the duplicate-marking counters: bins of the
// optical counts, addition of shard histograms, reset.
#include <gtest/gtest.h>

#include "base/Exception.h"
#include "base/Histogram.h"

namespace quiravel {
namespace {

TEST(Histogram, CountsOpticalGroups) {
    // The settings of the optical histogram: bin j counts groups with j + 1.
    Histogram h(1, 1, 2147483647, 1);
    for (double v : {1.0, 1.0, 3.0}) h.add(v);
    EXPECT_EQ(h.counts, (std::vector<int32_t>{2, 0, 1}));
    EXPECT_EQ(h.largest, 3);
    EXPECT_EQ(h.total(), 3);
    EXPECT_EQ(h.binValue(2), 3.0);
    h.add(-5); // below the minimum: the first bin
    EXPECT_EQ(h.counts[0], 3);

    Histogram coarse(0, 2.5, 10, 0);
    for (double v : {0.1, 2.5, 2.6, 100.0}) coarse.add(v); // 100 is cut at the maximum
    EXPECT_EQ(coarse.counts, (std::vector<int32_t>{0, 2, 1, 0, 1}));
    EXPECT_EQ(coarse.largest, 100);
}

TEST(Histogram, AddsShardsAndResets) {
    Histogram total(1, 1, 2147483647, 1), shard(1, 1, 2147483647, 1);
    total.add(2);
    shard.add(1);
    shard.add(5);
    total += shard;
    EXPECT_EQ(total.counts, (std::vector<int32_t>{1, 1, 0, 0, 1}));
    EXPECT_EQ(total.largest, 5);
    shard.reset();
    EXPECT_TRUE(shard.counts.empty());
    EXPECT_EQ(shard.largest, 1);
    Histogram other(0, 1, 10, 0);
    EXPECT_THROW(total += other, InvalidArgument);
}

} // namespace
} // namespace quiravel
