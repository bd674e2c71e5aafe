// Breakend-pair resolution: the three phases on hand-built candidates:
// pairs at a normal insert-size distance written without read pairs and
// never recorded, read-pair supported pairs recorded, phase 3's proximity
// credit (distance 0, 299, 300), different contigs, consumed ends, REF from
// the breakends' bases, phase 5, and the release of a resolved map.
#include "algo/VUdi/BreakendPairResolution.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/VUdi/PackedSeq.h"

namespace quiravel {
namespace {

using testutil::splitLines;
using testutil::splitTabs;

class BreakendPairResolutionTest : public ::testing::Test {
protected:
    WordPool pool;
    std::deque<PointMtStruct> ends;
    std::vector<PMUGroup> groups;
    CalledPositions called = CalledPositions(2);
    QualScore score;
    uint32_t counter = 0;
    Contig chr1{"chr1", 0, 100000}, chr2{"chr2", 0, 100000};
    std::vector<const Contig*> contigs{&chr1, &chr2};
    FILE* out = tmpfile();
    BreakendPairOutput o;

    BreakendPairResolutionTest() {
        o.out = out;
        o.groups = &groups;
        o.called = &called;
        o.score = &score;
        o.counter = &counter;
        o.contigs = &contigs;
        o.minIsize = 100;
        o.maxIsize = 600;
        o.isizeMargin = 50;
    }
    ~BreakendPairResolutionTest() override { fclose(out); }

    PointMtStruct* end(char orient, uint32_t pos, uint32_t seed = 1) {
        ends.emplace_back();
        PointMtStruct& b = ends.back();
        b.orient = orient;
        packPointMt(b, testutil::lcgText(30, seed, "ACGT"), testutil::lcgText(40, seed + 7, "ACGT"), pool);
        b.pos = pos;
        b.rct = 10;
        b.rd = 12;
        b.tmapq = 600;
        return &b;
    }
    // A candidate under key pos1 of its first contig's name.
    BNDIndex& add(BNDMap& m, PointMtStruct* a, int32_t c1, PointMtStruct* b, int32_t c2,
                  uint32_t tumorPairs) {
        auto e = std::make_unique<BNDIndex>();
        e->end1 = a;
        e->end2 = b;
        e->contig1 = c1;
        e->contig2 = c2;
        e->pos1 = a->pos;
        e->pos2 = b->pos;
        e->count1 = e->count2 = 30;
        e->count3 = tumorPairs;
        BNDIndex& ref = *e;
        m[contigs[static_cast<size_t>(c1)]->name][a->pos].push_back(std::move(e));
        return ref;
    }
    std::vector<std::vector<std::string>> lines() {
        fflush(out);
        rewind(out);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
        std::vector<std::vector<std::string>> rows;
        for (const std::string& l : splitLines(text))
            if (!l.empty()) rows.push_back(splitTabs(l));
        return rows;
    }
};

TEST_F(BreakendPairResolutionTest, Phase1InsertSizeAndReadPairs) {
    BNDMap m;
    // Opposite orientations 400 apart on one contig: normal insert size.
    add(m, end('L', 1400), 0, end('R', 1000), 0, 0);
    // Far apart without read pairs: left for phase 3.
    BNDIndex& far = add(m, end('L', 20000), 0, end('R', 9000), 0, 0);
    // Across contigs with tumor read pairs: written and recorded.
    add(m, end('R', 30000), 0, end('L', 5000), 1, 8);
    // Across contigs without read pairs: never the insert-size test.
    add(m, end('L', 40000), 0, end('R', 40400), 1, 0);
    ResolveBreakendPairs(m, o);
    const auto rows = lines();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0] + ":" + rows[0][1], "chr1:1400");
    EXPECT_EQ(rows[0][2], "bnd_0");
    EXPECT_EQ(rows[1][2], "bnd_1");
    EXPECT_NE(rows[0][7].find("MATEID=bnd_1"), std::string::npos);
    EXPECT_EQ(rows[2][0] + ":" + rows[2][1], "chr1:30000");
    EXPECT_EQ(rows[3][0] + ":" + rows[3][1], "chr2:5000");
    // Only the supported pair is recorded, when it scores high enough.
    const bool recorded = std::stoi(rows[2][5]) >= 30;
    EXPECT_EQ(called[1].count("chr1") && called[1]["chr1"].count(30000), recorded);
    EXPECT_EQ(called[0].count("chr2") && called[0]["chr2"].count(5000), recorded);
    EXPECT_FALSE(called[0].count("chr1") && called[0]["chr1"].count(1400));
    EXPECT_TRUE(IsEnabled(*far.end1, groups));
    EXPECT_EQ(counter, 4u);
}

TEST_F(BreakendPairResolutionTest, Phase3ProximityCredit) {
    const struct {
        uint32_t calledAt; // an 'R' breakpoint at or before the 'R' end at 10000
        bool written;
    } cases[] = {{10000, true}, {9701, true}, {9700, false}};
    std::vector<int> quals;
    for (const auto& c : cases) {
        called[0].clear();
        called[1].clear();
        counter = 0;
        // Start a fresh output.
        fclose(out);
        out = tmpfile();
        o.out = out;
        BNDMap m;
        add(m, end('R', 10000), 0, end('L', 50000), 1, 0);
        add(m, end('R', 12000), 0, end('L', 52000), 1, 3); // has read pairs: never in phase 3
        called[0]["chr1"][c.calledAt] = 1;
        ResolveNearBreakendPairs(m, o);
        const auto rows = lines();
        ASSERT_EQ(rows.size(), c.written ? 2u : 0u) << c.calledAt;
        if (c.written) quals.push_back(std::stoi(rows[0][5]));
    }
    // Distance 0 earns the full credit of 10; 299 earns (600 - 299) / 60.
    ASSERT_EQ(quals.size(), 2u);
    EXPECT_NEAR(quals[0] - quals[1], 10.0 - 301.0 / 60.0, 1.0);
}

TEST_F(BreakendPairResolutionTest, Phase3LooksAtTheSecondEnd) {
    BNDMap m;
    add(m, end('R', 10000), 0, end('L', 50000), 1, 0);
    called[1]["chr2"][50100] = 1; // 100 after the 'L' end
    ResolveNearBreakendPairs(m, o);
    EXPECT_EQ(lines().size(), 2u);
    EXPECT_EQ(DistanceToComplementary(ends[0], 10000, "chr1", called), 2147483647);
}

TEST_F(BreakendPairResolutionTest, Phase5ConsumedEndsAndRefFromTheBreakends) {
    BNDMap m;
    PointMtStruct* shared = end('L', 1000, 3);
    PointMtStruct* r = end('R', 70000, 5);
    add(m, shared, 0, r, 1, 0);
    add(m, shared, 0, end('R', 80000), 1, 0); // shares its first end
    o.hasNormal = false;
    ResolveLinkedBreakends(m, o);
    const auto rows = lines();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][3], std::string(1, decodeTail(*shared)[0]));
    const char t = decodeTail(*r)[0];
    EXPECT_EQ(rows[1][3], std::string(1, t == 'A' ? 'T' : t == 'C' ? 'G' : t == 'G' ? 'C' : 'A'));
    EXPECT_EQ(rows[0].size(), 10u);
    EXPECT_FALSE(IsEnabled(*shared, groups));
    ReleaseBreakendLinks(m);
    EXPECT_TRUE(m.empty());
}

TEST_F(BreakendPairResolutionTest, UnscaledShiftPenalty) {
    // A shift of 6: -9 unscaled, -0.9 scaled.
    std::vector<int> quals;
    for (bool unscaled : {false, true}) {
        fclose(out);
        out = tmpfile();
        o.out = out;
        o.unscaledShift = unscaled;
        BNDMap m;
        add(m, end('R', 10000), 0, end('L', 50000), 1, 8).shift = 6;
        ResolveLinkedBreakends(m, o);
        const auto rows = lines();
        ASSERT_EQ(rows.size(), 2u);
        quals.push_back(std::stoi(rows[0][5]));
    }
    EXPECT_NEAR(quals[0] - quals[1], 8.1, 1.0);
}

} // namespace
} // namespace quiravel
