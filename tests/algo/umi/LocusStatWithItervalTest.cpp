#include "algo/umi/LocusStatWithIterval.h"

#include <gtest/gtest.h>

#include <map>

#include "algo/umi/DepthCount.h"

namespace quiravel {
namespace UMI_MODEL {
namespace {

using Stat = LocusStatWithIterval<DepthCount>;

TidInterval iv(int32_t tid, int64_t s, int64_t e) {
    TidInterval t;
    t.tid = tid;
    t.start = s;
    t.end = e;
    return t;
}

// Every position of every interval is found at its own element, abutting
// intervals included; nothing outside is.
TEST(LocusStatWithItervalTest, LookupFindsEveryPosition) {
    Stat s({iv(0, 20, 30), iv(0, 10, 20), iv(1, 5, 8), iv(0, 10, 20), iv(0, 40, 40)});
    ASSERT_EQ(s.statsByInterval.size(), 4u); // the duplicate collapsed
    EXPECT_EQ(s.positions(), 23);
    const struct {
        int32_t tid;
        int64_t pos;
        int64_t start; // -1: not found
    } cases[] = {{0, 9, -1},  {0, 10, 10}, {0, 19, 10}, {0, 20, 20}, {0, 29, 20}, {0, 30, -1},
                 {0, 40, -1}, {1, 4, -1},  {1, 5, 5},   {1, 7, 5},   {1, 8, -1},  {-1, 10, -1},
                 {2, 5, -1},  {0, 15, 10}, {1, 6, 5},   {0, 25, 20}, {0, 11, 10}};
    for (const auto& c : cases) {
        DepthCount* d = s.lookup(c.tid, c.pos);
        if (c.start < 0) {
            EXPECT_EQ(d, nullptr) << c.tid << ":" << c.pos;
            continue;
        }
        const int64_t end = c.start == 5 ? 8 : c.start + 10;
        ASSERT_NE(d, nullptr) << c.tid << ":" << c.pos;
        EXPECT_EQ(d, s.statsByInterval.at(iv(c.tid, c.start, end)).data() + (c.pos - c.start));
    }
}

// An unmerged list: a position inside a long interval is found even when a
// shorter interval starts later inside it.
TEST(LocusStatWithItervalTest, LookupInOverlappingIntervals) {
    Stat s({iv(0, 0, 100), iv(0, 10, 20), iv(0, 30, 40)});
    EXPECT_EQ(s.lookup(0, 50), s.statsByInterval.at(iv(0, 0, 100)).data() + 50);
    EXPECT_EQ(s.lookup(0, 15), s.statsByInterval.at(iv(0, 10, 20)).data() + 5);
    EXPECT_EQ(s.lookup(0, 99), s.statsByInterval.at(iv(0, 0, 100)).data() + 99);
    EXPECT_EQ(s.lookup(0, 100), nullptr);
}

TEST(LocusStatWithItervalTest, MergeAndReset) {
    Stat a({iv(0, 10, 13)}), b({iv(0, 10, 13), iv(0, 13, 15)});
    a.lookup(0, 11)->baseCount[2] = 4;
    b.lookup(0, 11)->baseCount[2] = 3;
    b.lookup(0, 14)->indelCount[1] = 7;
    a += b;
    EXPECT_EQ(a.lookup(0, 11)->baseCount[2], 7);
    // The interval a lacked came as a copy, and is found.
    ASSERT_NE(a.lookup(0, 14), nullptr);
    EXPECT_EQ(a.lookup(0, 14)->indelCount[1], 7);
    Stat c(a);
    EXPECT_EQ(c.lookup(0, 14)->indelCount[1], 7);
    a.reset();
    EXPECT_EQ(a.positions(), 5);
    EXPECT_EQ(a.lookup(0, 11)->baseCount[2], 0);
    EXPECT_EQ(a.lookup(0, 14)->indelCount[1], 0);
    EXPECT_EQ(a.lookup(0, 14)->nIndel, 5);
}

// Objects cut into other intervals (overlapping, abutting, with gaps, on
// two contigs) add up position by position: every position is held once,
// with the sum of what each object counted there.
TEST(LocusStatWithItervalTest, AddByPositionWhateverTheCut) {
    const std::vector<std::vector<TidInterval>> cuts = {{iv(0, 10, 30)},
                                                        {iv(0, 20, 40), iv(0, 50, 55)},
                                                        {iv(0, 0, 12), iv(0, 12, 25), iv(1, 3, 6)},
                                                        {iv(0, 5, 60)},
                                                        {iv(1, 0, 10)},
                                                        {iv(0, 25, 26)}};
    Stat sum;
    std::map<std::pair<int32_t, int64_t>, int32_t> expected;
    int32_t value = 1;
    for (const auto& cut : cuts) {
        Stat s(cut);
        for (const TidInterval& t : cut)
            for (int64_t p = t.start; p < t.end; ++p, ++value) {
                s.lookup(t.tid, p)->baseCount[0] += value;
                expected[{t.tid, p}] += value;
            }
        sum.addByPosition(s);
    }
    int64_t held = 0;
    int32_t tid = -1;
    int64_t reach = 0;
    for (const auto& e : sum.statsByInterval) {
        held += (int64_t)e.second.size();
        // Disjoint intervals, in order.
        if (e.first.tid == tid) {
            EXPECT_GE(e.first.start, reach);
        }
        tid = e.first.tid;
        reach = e.first.end;
    }
    EXPECT_EQ(held, (int64_t)expected.size());
    for (const auto& [at, v] : expected) {
        DepthCount* d = sum.lookup(at.first, at.second);
        ASSERT_NE(d, nullptr) << at.first << ":" << at.second;
        EXPECT_EQ(d->baseCount[0], v) << at.first << ":" << at.second;
    }
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
