// Read-pair support: which counters a read raises through the range
// selections (type, sample, strand, mate range, range ends), and the pairing
// of breakends seen by reads with unmapped mates (one position, the gap,
// 19 against 20 clipped bases, normal and tumor counts, key below 0).
#include "algo/VUdi/ReadPairSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace quiravel {
namespace {

struct Counts {
    uint32_t c1, c2, c3, c4;
};

Counts counts(const BNDIndex& t) {
    return {t.count1, t.count2, t.count3, t.count4};
}

bool operator==(const Counts& a, const Counts& b) {
    return a.c1 == b.c1 && a.c2 == b.c2 && a.c3 == b.c3 && a.c4 == b.c4;
}

TEST(ReadPairSupportTest, CountRangeSupport) {
    const struct {
        const char* what;
        int type;
        bool tumor, forward;
        uint32_t pos;
        int32_t mateContig;
        uint32_t matePos;
        Counts want;
    } cases[] = {
        {"tumor pair", 0, true, false, 150, 3, 5050, {0, 0, 1, 0}},
        {"normal pair", 0, false, false, 150, 3, 5050, {0, 0, 0, 1}},
        {"same-strand pair", 1, true, true, 150, 3, 5050, {0, 0, 1, 0}},
        {"other strand selection empty", 0, true, true, 150, 3, 5050, {0, 0, 0, 0}},
        {"mate on another contig", 0, true, false, 150, 4, 5050, {0, 0, 0, 0}},
        {"mate below the range", 0, true, false, 150, 3, 4999, {0, 0, 0, 0}},
        {"mate at the range end", 0, true, false, 150, 3, 5100, {0, 0, 0, 0}},
        {"read at the range start", 0, true, false, 100, 3, 5000, {0, 0, 1, 0}},
        {"read at the range end", 0, true, false, 200, 3, 5050, {0, 0, 0, 0}},
        {"read before the range", 0, true, false, 99, 3, 5050, {0, 0, 0, 0}},
        {"unmapped mate, tumor forward", 2, true, true, 150, 0, 0, {1, 0, 0, 0}},
        {"unmapped mate, tumor reverse", 2, true, false, 150, 0, 0, {0, 1, 0, 0}},
        {"unmapped mate, normal forward", 2, false, true, 150, 0, 0, {0, 0, 1, 0}},
        {"unmapped mate, normal reverse", 2, false, false, 150, 0, 0, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        BNDIndex target, unmapped;
        target.contig2 = 3;
        RPRangeIndex index;
        // Contig 7: one range [100, 200) per selection, the mate in [5000, 5100).
        index.maps[0][0][7][100].push_back({200, 5000, 5100, &target});
        index.maps[1][1][7][100].push_back({200, 5000, 5100, &target});
        index.maps[2][0][7][100].push_back({200, 0, 0, &unmapped});
        index.maps[2][1][7][100].push_back({200, 0, 0, &unmapped});
        RangeSelection sel[3][2];
        for (int t = 0; t < 3; ++t)
            for (int s = 0; s < 2; ++s) sel[t][s] = selectRanges(index, t, s, 7, 0, 1000);
        EXPECT_FALSE(sel[0][1].set);
        CountRangeSupport(sel, c.mateContig, c.pos, c.type, c.tumor, c.forward, c.matePos);
        EXPECT_TRUE(counts(c.type == 2 ? unmapped : target) == c.want) << c.what;
        EXPECT_TRUE(counts(c.type == 2 ? target : unmapped) == (Counts{0, 0, 0, 0})) << c.what;
    }
}

TEST(ReadPairSupportTest, SelectionBounds) {
    BNDIndex target;
    RPRangeIndex index;
    index.maps[0][0][1][100].push_back({200, 0, 10, &target});
    EXPECT_TRUE(selectRanges(index, 0, 0, 1, 100, 101).set);
    EXPECT_FALSE(selectRanges(index, 0, 0, 1, 101, 300).set);
    EXPECT_FALSE(selectRanges(index, 0, 0, 1, 0, 100).set);
    EXPECT_FALSE(selectRanges(index, 0, 0, 2, 0, 300).set);
    EXPECT_FALSE(selectRanges(index, 0, 0, 1, 300, 0).set);
}

// One mate-unmapped record of a breakend at pos with head clipped bases.
BNDIndex unmappedRecord(PointMtStruct& b, uint32_t pos, int head, uint32_t tumor, uint32_t normal) {
    b.pos = pos;
    b.headLen = static_cast<uint16_t>(head);
    b.tailLen = 30;
    BNDIndex r;
    r.end1 = &b;
    r.count1 = tumor;
    r.count3 = normal;
    return r;
}

TEST(ReadPairSupportTest, PairUnmappedMates) {
    const struct {
        const char* what;
        uint32_t posR, posL;
        int headR, headL;
        uint32_t tumorR, tumorL, normalR, normalL;
        bool paired;
        uint32_t key;
    } cases[] = {
        {"forward record first", 1000, 1010, 25, 25, 3, 3, 0, 0, true, 999},
        {"reverse record first", 1010, 1000, 25, 25, 3, 3, 0, 0, true, 1000},
        {"one position", 1000, 1000, 25, 25, 3, 3, 0, 0, true, 999},
        {"at position 0", 0, 5, 25, 25, 3, 3, 0, 0, true, 5},
        {"20 clipped bases", 1000, 1010, 20, 25, 3, 3, 0, 0, true, 999},
        {"19 clipped bases", 1000, 1010, 19, 25, 3, 3, 0, 0, false, 0},
        {"19 on the other side", 1000, 1010, 25, 19, 3, 3, 0, 0, false, 0},
        {"one normal read", 1000, 1010, 25, 25, 3, 3, 1, 0, true, 999},
        {"two normal reads", 1000, 1010, 25, 25, 3, 3, 1, 1, false, 0},
        {"tumor support short", 1000, 1010, 25, 25, 3, 1, 0, 0, false, 0},
        {"gap at the maximum", 1000, 1050, 25, 25, 3, 3, 0, 0, true, 999},
        {"gap beyond", 1000, 1051, 25, 25, 3, 3, 0, 0, false, 0},
    };
    for (const auto& c : cases) {
        PointMtStruct br, bl;
        UnmappedEnds ends[2];
        ends[1][1] = unmappedRecord(br, c.posR, c.headR, c.tumorR, c.normalR);
        ends[0][2] = unmappedRecord(bl, c.posL, c.headL, c.tumorL, c.normalL);
        UnmappedPairs out;
        PairUnmappedMates(ends, 4, 50, 2, out);
        ASSERT_EQ(out.size(), c.paired ? 1u : 0u) << c.what;
        if (!c.paired) continue;
        ASSERT_EQ(out.begin()->first, c.key) << c.what;
        ASSERT_EQ(out.begin()->second.size(), 1u) << c.what;
        const BNDIndex& p = out.begin()->second[0];
        EXPECT_EQ(p.end1, &br) << c.what;
        EXPECT_EQ(p.end2, &bl) << c.what;
        EXPECT_EQ(p.contig1, 4);
        EXPECT_EQ(p.pos1, c.key);
        EXPECT_TRUE(counts(p) == (Counts{c.tumorR, c.tumorL, c.normalR, c.normalL})) << c.what;
    }
    // Nothing when either side is empty.
    PointMtStruct b;
    UnmappedEnds one[2];
    one[1][1] = unmappedRecord(b, 10, 25, 3, 0);
    UnmappedPairs out;
    PairUnmappedMates(one, 0, 50, 2, out);
    EXPECT_TRUE(out.empty());
}

TEST(ReadPairSupportTest, ScanStopsAtTheFirstPairOrBeyondTheGap) {
    // Two reverse-read breakends after one forward-read breakend: only the
    // first is paired in the first scan; the second scan pairs none (they
    // lie after it).
    PointMtStruct br, bl1, bl2;
    UnmappedEnds ends[2];
    ends[1][0] = unmappedRecord(br, 1000, 25, 3, 0);
    ends[0][1] = unmappedRecord(bl1, 1005, 25, 3, 0);
    ends[0][2] = unmappedRecord(bl2, 1010, 25, 3, 0);
    UnmappedPairs out;
    PairUnmappedMates(ends, 0, 50, 2, out);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[999].size(), 1u);
    EXPECT_EQ(out[999][0].end2, &bl1);
}

} // namespace
} // namespace quiravel
