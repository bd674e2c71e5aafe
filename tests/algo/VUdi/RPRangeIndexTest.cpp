// Insertion pairs and the intervals of connected breakends: which
// neighbouring records pair, the read-pair ranges of both kinds, and the
// lines written at once without read-pair mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/VUdi/RPRangeIndex.h"

namespace quiravel {
namespace {

using namespace testutil;

PointMtStruct rec(char orient, uint32_t pos, uint16_t head, uint32_t rct, WordPool& pool,
                  uint32_t mapq = 60) {
    PointMtStruct r;
    r.orient = orient;
    r.pos = pos;
    packPointMt(r, lcgText(head, pos + orient, "ACGT"), lcgText(50, pos * 3 + orient, "ACGT"), pool);
    r.rct = rct;
    r.tmapq = rct * mapq;
    r.rd = 30;
    return r;
}

TEST(RPRange, BreakendRanges) {
    WordPool pool;
    uint32_t lo, hi;
    breakendRange(rec('R', 300, 30, 5, pool), lo, hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 319u);
    breakendRange(rec('L', 10, 30, 5, pool), lo, hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 509u);
    breakendRange(rec('R', 5000, 30, 5, pool), lo, hi);
    EXPECT_EQ(lo, 4399u);
    EXPECT_EQ(hi, 5019u);
    breakendRange(rec('L', 5000, 30, 5, pool), lo, hi);
    EXPECT_EQ(lo, 4979u);
    EXPECT_EQ(hi, 5499u);
    uint32_t l[2], r[2];
    insertionRanges(5000, l, r);
    EXPECT_EQ(l[0], 4979u);
    EXPECT_EQ(l[1], 5499u);
    EXPECT_EQ(r[0], 4400u);
    EXPECT_EQ(r[1], 5020u);
    insertionRanges(300, l, r);
    EXPECT_EQ(r[0], 0u);
    EXPECT_EQ(l[0], 279u);
}

TEST(RPRange, InsertionPairs) {
    WordPool pool;
    SVDetectState st;
    // L at 5001 and R at 5000: one pair at 5000. Then pairs that fail one
    // rule each: 11 apart, 19 clipped bases, rct not above M.
    st.records["c"] = {rec('R', 5000, 30, 5, pool), rec('L', 5001, 30, 6, pool), rec('L', 7000, 30, 5, pool),
                       rec('R', 7011, 30, 5, pool), rec('R', 8000, 19, 5, pool), rec('L', 8002, 30, 5, pool),
                       rec('R', 9000, 30, 3, pool), rec('L', 9002, 30, 5, pool)};
    st.records["nocontig"] = {rec('R', 5000, 30, 5, pool), rec('L', 5001, 30, 6, pool)};
    const std::map<std::string, int> index = {{"c", 0}};
    BNDMap pairs = PairInsertions(st.records, index, st.groups, 3);
    ASSERT_EQ(pairs.size(), 1u);
    ASSERT_EQ(pairs["c"].size(), 1u);
    const BNDIndex& e = *pairs["c"][0][0];
    EXPECT_EQ(e.pos1, 5000u);
    EXPECT_EQ(e.end1, &st.records["c"][1]);
    EXPECT_EQ(e.end2, &st.records["c"][0]);
    // Read-pair mode: both ends' ranges in type 2, nothing written.
    RPRangeIndex ranges;
    uint32_t longest = 0;
    insertionIntervals(pairs, st, true, nullptr, ranges, longest);
    ASSERT_EQ(ranges.maps[2][0][0].count(4979), 1u);
    const RPRangeStruct& lr = ranges.maps[2][0][0][4979][0];
    EXPECT_EQ(lr.end, 5499u);
    EXPECT_EQ(lr.mateLo, 4400u);
    EXPECT_EQ(lr.mateHi, 5020u);
    EXPECT_EQ(ranges.maps[2][1][0][4400][0].end, 5020u);
    EXPECT_EQ(longest, 620u);
    EXPECT_TRUE(IsEnabled(st.records["c"][0], st.groups));
}

TEST(RPRange, InsertionLinesAtOnce) {
    WordPool pool;
    SVDetectState st;
    // Three records in a row: pairs (0, 1) and (1, 2) share record 1; only
    // the first is written. Without read pairs the tumor support counts as
    // unbounded, so even a weakly mapped pair passes.
    st.records["c"] = {rec('R', 5000, 60, 12, pool), rec('L', 5001, 60, 12, pool),
                       rec('R', 5003, 60, 12, pool), rec('R', 9000, 25, 4, pool, 10),
                       rec('L', 9001, 25, 4, pool, 10)};
    const std::map<std::string, int> index = {{"c", 0}};
    BNDMap pairs = PairInsertions(st.records, index, st.groups, 3);
    TempDir dir;
    const std::string path = dir.path("out");
    FILE* f = fopen(path.c_str(), "w");
    RPRangeIndex ranges;
    uint32_t longest = 0;
    insertionIntervals(pairs, st, false, f, ranges, longest);
    fclose(f);
    const std::vector<std::string> lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), 2u) << readFile(path);
    // mapq 11 + tail 2 + head 10 + tumor 32 + support 1.
    // The reference base without a reference: the L end's anchor base.
    const std::string b1(1, junctionAnchorBase(st.records["c"][1])),
        b2(1, junctionAnchorBase(st.records["c"][4]));
    EXPECT_EQ(lines[0], "c\t5000\tins_0\t" + b1 + "\t<INS>\t56\tPASS\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:36,24");
    // mapq 1.29 + tail 2 + head 1.67 + tumor 32 - shift 0.15.
    EXPECT_EQ(lines[1], "c\t9000\tins_1\t" + b2 + "\t<INS>\t37\tPASS\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:52,8");
    EXPECT_EQ(st.called[0]["c"][5000], 1u);
    EXPECT_EQ(st.called[1]["c"][5000], 1u);
    EXPECT_EQ(st.called[0]["c"][9000], 1u);
    EXPECT_FALSE(IsEnabled(st.records["c"][1], st.groups));
    EXPECT_TRUE(IsEnabled(st.records["c"][2], st.groups));
}

TEST(RPRange, SwitchedOffPairsAreSkipped) {
    WordPool pool;
    SVDetectState st;
    st.records["c"] = {rec('R', 1000, 30, 5, pool), rec('L', 3000, 30, 5, pool)};
    static const Contig c{"c", 0, 10000};
    st.indexedContigs = {&c};
    BNDMap pairs;
    std::unique_ptr<BNDIndex> e(new BNDIndex);
    e->end1 = &st.records["c"][0];
    e->end2 = &st.records["c"][1];
    e->pos1 = 999;
    e->pos2 = 3000;
    pairs["c"][0].push_back(std::move(e));
    uint32_t longest = 0;
    RPRangeIndex ranges = GenerateIntervalsFromConnectedBNDs(pairs, st, true, nullptr, longest);
    // Only end1's range, type 0 (opposite sides), strand of an "R" end.
    ASSERT_EQ(ranges.maps[0][1][0].size(), 1u);
    EXPECT_EQ(ranges.maps[0][1][0].begin()->first, 399u);
    EXPECT_EQ(ranges.maps[0][1][0].begin()->second[0].mateLo, 2979u);
    EXPECT_EQ(ranges.maps[0][1][0].begin()->second[0].mateHi, 3499u);
    EXPECT_EQ(longest, 620u);
    SwitchOff(st.records["c"][1], st.groups);
    ranges = GenerateIntervalsFromConnectedBNDs(pairs, st, true, nullptr, longest);
    EXPECT_TRUE(ranges.maps[0][1].empty());
    EXPECT_EQ(longest, 0u);
    TempDir dir;
    FILE* f = fopen(dir.path("o").c_str(), "w");
    GenerateIntervalsFromConnectedBNDs(pairs, st, false, f, longest);
    fclose(f);
    EXPECT_EQ(readFile(dir.path("o")), "");
    EXPECT_EQ(st.bndCount, 0u);
}

} // namespace
} // namespace quiravel
