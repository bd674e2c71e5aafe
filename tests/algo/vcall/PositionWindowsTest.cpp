// The sliding windows of per-position counts and values.
#include <gtest/gtest.h>

#include <vector>

#include "algo/vcall/PositionCounts.h"
#include "algo/vcall/PositionValues.h"

namespace quiravel {
namespace {

TEST(PositionCounts, ResetAddAndTrim) {
    struct Case {
        uint32_t pos, base;
    };
    PositionCounts c;
    for (const Case& k : {Case{30, 0}, Case{1000, 950}, Case{50, 0}}) {
        c.reset(k.pos, 100);
        EXPECT_EQ(c.base, k.base) << k.pos;
        EXPECT_TRUE(c.values.empty());
    }
    std::vector<int> ones(100, 1), twos(10, 2);
    c.reset(1040, 100); // base 990
    c.add(1000, 1010, twos.data());
    ASSERT_EQ(c.values.size(), 20u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(c.values[i], 0);
    EXPECT_EQ(c.values[10], 2);
    c.add(1000, 1050, ones.data()); // up to 1050 ...
    c.add(1000, 1010, twos.data()); // ... then cut at 1010
    EXPECT_EQ(c.values.size(), 20u);
    EXPECT_EQ(c.values.back(), 2);

    c.trimBefore(1045); // keeps 995 on
    EXPECT_EQ(c.base, 995u);
    EXPECT_EQ(c.values.size(), 15u);
    c.trimBefore(1000); // base is already past 950
    EXPECT_EQ(c.base, 995u);
    c.trimBefore(2000); // past the end: all gone
    EXPECT_EQ(c.base, 1950u);
    EXPECT_TRUE(c.values.empty());
}

TEST(PositionCounts, MinWindowMean) {
    PositionCounts c;
    c.reset(50, 100); // base 0
    std::vector<int> v(100, 7);
    c.add(0, 100, v.data());
    EXPECT_EQ(c.minWindowMean(50, 60), 0); // only one window's worth stored
    v.assign(300, 7);
    c.add(0, 300, v.data());
    EXPECT_EQ(c.minWindowMean(0, 300), 7);
    // One window [100, 200) sums to 601: the ceiling of 6.01 is 7; all other
    // windows hold more.
    v.assign(300, 7);
    for (int i = 100; i < 200; ++i) v[i] = 6;
    v[150] = 7;
    c.add(0, 300, v.data());
    EXPECT_EQ(c.minWindowMean(0, 300), 7);
    v[151] = 5; // now 600: exactly 6
    c.add(0, 300, v.data());
    EXPECT_EQ(c.minWindowMean(0, 300), 6);
    // Centres that exclude the low window see only higher sums.
    EXPECT_EQ(c.minWindowMean(220, 300), 7);
    // No centre left after clamping to the stored values.
    EXPECT_EQ(c.minWindowMean(260, 300), 0);
}

TEST(PositionValues, StoresNegatedAndReadsZeroOutside) {
    PositionValues p;
    p.reset(100);
    const double x[] = {0.25, 0.5};
    p.add(100, 102, x);
    std::vector<double> out;
    p.get(98, 104, out);
    EXPECT_EQ(out, (std::vector<double>{0.0, 0.0, -0.25, -0.5, 0.0, 0.0}));
    p.get(5, 5, out);
    EXPECT_TRUE(out.empty());
    p.trimBefore(101);
    EXPECT_EQ(p.base, 101u);
    EXPECT_EQ(p.values.size(), 1u);
    p.trimBefore(500);
    EXPECT_EQ(p.base, 500u);
    EXPECT_TRUE(p.values.empty());
}

} // namespace
} // namespace quiravel
