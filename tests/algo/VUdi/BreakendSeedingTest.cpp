// Seeding of the read-pair stage: the k-mer size (20, 16, 32), the seeds
// and index entries of a contig's breakends (runs of one key, skipped
// breakends, unknown contigs, an empty map), the range queries, and the
// position order the seeding relies on.
#include "algo/VUdi/BreakendSeeding.h"

#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"
#include "algo/VUdi/BreakendJunction.h"
#include "algo/VUdi/PackedSeq.h"

namespace quiravel {
namespace {

TEST(BreakendSeedingTest, KmerSize) {
    const struct {
        uint32_t minOverlap, sideMatch;
        int k;
    } cases[] = {{40, 10, 20}, {18, 10, 16}, {40, 20, 32}, {100, 100, 32},
                 {43, 30, 32}, {3, 10, 0},   {23, 10, 20}};
    for (const auto& c : cases) EXPECT_EQ(pairKmerSize(c.minOverlap, c.sideMatch), c.k) << c.minOverlap;
}

PointMtStruct breakend(WordPool& pool, char orient, uint32_t pos, int head, int tail, uint32_t rct,
                       uint32_t seed) {
    PointMtStruct b;
    b.orient = orient;
    packPointMt(b, testutil::lcgText(static_cast<size_t>(head), seed, "ACGT"),
                testutil::lcgText(static_cast<size_t>(tail), seed + 3, "ACGT"), pool);
    b.pos = pos;
    b.rct = rct;
    return b;
}

TEST(BreakendSeedingTest, SeedsAndIndex) {
    WordPool pool;
    RecordMap m;
    auto& v = m["chr1"];
    v.push_back(breakend(pool, 'L', 1000, 30, 40, 5, 1));
    v.push_back(breakend(pool, 'L', 1000, 25, 40, 5, 2));        // the same key
    v.push_back(breakend(pool, 'R', 1000, 30, 40, 5, 3));        // the other slot
    v.push_back(breakend(pool, 'L', 1200, 30, 40, 1, 4));        // support too low
    v.push_back(breakend(pool, 'R', 1300, 5, 10, 5, 5));         // shorter than k
    v.push_back(breakend(pool, 'R', 1400, 8, 40, 5, 6));         // junction k-mer from the start
    m["chrUn"].push_back(breakend(pool, 'L', 10, 30, 40, 5, 7)); // not a contig of the run
    const std::map<std::string, int> numbers = {{"chr1", 0}, {"chr2", 1}};
    BreakendIndex idx;
    SeedBreakends(m, numbers, 3, 20, idx);
    ASSERT_EQ(idx.list.size(), 4u);
    EXPECT_EQ(idx.list[0], &v[0]);
    EXPECT_EQ(idx.list[3], &v[5]);
    EXPECT_EQ(idx.slots[0].size(), 2u);
    EXPECT_EQ(idx.slots[0][0], (BreakendKeyMap{{1499, {0, 2}}}));
    EXPECT_EQ(idx.slots[1][0], (BreakendKeyMap{{1019, {2, 1}}, {1419, {3, 1}}}));
    EXPECT_TRUE(idx.slots[0][1].empty());
    EXPECT_EQ(v[0].seedOffset, 20);
    EXPECT_EQ(v[0].firstKmer, packedKmer(v[0].seq, 0, 20));
    EXPECT_EQ(v[0].junctionKmer, packedKmer(v[0].seq, 20, 20));
    EXPECT_EQ(v[0].lastKmer, packedKmer(v[0].seq, 50, 20));
    EXPECT_EQ(v[5].seedOffset, -2);
    EXPECT_EQ(v[5].junctionKmer, v[5].firstKmer);
    EXPECT_EQ(v[3].seedOffset, -1); // left unchanged
    EXPECT_EQ(v[3].junctionKmer, 0u);
    // The k-mers are k bases wide.
    EXPECT_EQ(v[0].firstKmer >> 40, 0u);
}

TEST(BreakendSeedingTest, EmptyMap) {
    RecordMap m;
    BreakendIndex idx;
    SeedBreakends(m, {{"chr1", 0}}, 3, 20, idx);
    EXPECT_TRUE(idx.list.empty());
    EXPECT_EQ(idx.slots[1].size(), 1u);
    BreakendKeyMap::const_iterator a, b;
    EXPECT_FALSE(FindBreakendsNear(idx.slots[0][0], 100, 0, 1000, 520, a, b));
    EXPECT_FALSE(HasBreakendNear(idx.slots[0][0], 0, 1000));
}

TEST(BreakendSeedingTest, RangeQueries) {
    const BreakendKeyMap keys = {{100, {0, 1}}, {600, {1, 1}}, {621, {2, 1}}};
    const struct {
        uint32_t pos, lo, hi, distance;
        std::vector<uint32_t> found;
    } cases[] = {
        {99, 0, 10000, 520, {100, 600}},   // [100, 620)
        {100, 0, 10000, 520, {600}},       // the own key and 621 are out
        {80, 0, 10000, 19, {}},            // [81, 100)
        {81, 0, 10000, 19, {100}},         //
        {50, 101, 10000, 600, {600, 621}}, // lo cuts
        {50, 0, 600, 600, {100}},          // hi cuts
        {50, 700, 600, 600, {}},           // lo above hi
        {4294967290u, 0, 4294967295u, 520, {}},
    };
    for (const auto& c : cases) {
        BreakendKeyMap::const_iterator first, last;
        const bool any = FindBreakendsNear(keys, c.pos, c.lo, c.hi, c.distance, first, last);
        std::vector<uint32_t> got;
        for (auto it = first; it != last; ++it) got.push_back(it->first);
        EXPECT_EQ(got, c.found) << c.pos;
        EXPECT_EQ(any, !c.found.empty()) << c.pos;
    }
    EXPECT_TRUE(HasBreakendNear(keys, 100, 101));
    EXPECT_FALSE(HasBreakendNear(keys, 101, 600));
    EXPECT_TRUE(HasBreakendNear(keys, 101, 601));
}

TEST(BreakendSeedingDeathTest, BreakendsOutOfOrder) {
    WordPool pool;
    RecordMap m;
    m["chr1"].push_back(breakend(pool, 'L', 2000, 30, 40, 5, 1));
    m["chr1"].push_back(breakend(pool, 'L', 1000, 30, 40, 5, 2));
    BreakendIndex idx;
    EXPECT_DEATH(SeedBreakends(m, {{"chr1", 0}}, 3, 20, idx), "lastKey");
}

} // namespace
} // namespace quiravel
