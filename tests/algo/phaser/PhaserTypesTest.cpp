// The phaser's shared tables, the moving pileup window and the block
// invariants.

#include <gtest/gtest.h>

#include "algo/phaser/PhaserTypes.h"

namespace quiravel {

namespace {

TEST(BaseToIndex, OtherLettersGoToTheFifthBucket) {
    EXPECT_EQ(baseToIndex['A'], 0);
    EXPECT_EQ(baseToIndex['C'], 1);
    EXPECT_EQ(baseToIndex['G'], 2);
    EXPECT_EQ(baseToIndex['T'], 3);
    EXPECT_EQ(baseToIndex['N'], 4);
    EXPECT_EQ(baseToIndex['a'], 4);
    EXPECT_EQ(indexToBase[baseToIndex['R']], 'N');
}

ReadVariantTracker filled() {
    ReadVariantTracker t;
    t.reset(100);
    t.depth.assign(50, 1);
    for (uint32_t p : {105u, 120u, 140u}) {
        SNPEvent e;
        e.pos = p;
        t.events.push_back(e);
    }
    t.readSpans = {{90, 110}, {95, 130}, {100, 115}, {120, 150}};
    return t;
}

TEST(ReadVariantTracker, MoveStart) {
    ReadVariantTracker t = filled();
    t.moveStart(90); // never backwards
    EXPECT_EQ(t.getStart(), 100u);
    EXPECT_EQ(t.getEnd(), 150u);

    t.moveStart(120);
    EXPECT_EQ(t.getStart(), 120u);
    EXPECT_EQ(t.getEnd(), 150u);
    ASSERT_EQ(t.events.size(), 2u);
    EXPECT_EQ(t.events.front().pos, 120u);
    // Spans leave from the front only while they end at or before 120.
    ASSERT_EQ(t.readSpans.size(), 3u);
    EXPECT_EQ(t.readSpans.front().start, 95u);

    t = filled();
    t.moveStart(150); // the window's end: empty but kept
    EXPECT_TRUE(t.depth.empty());
    EXPECT_TRUE(t.events.empty());

    t = filled();
    t.moveStart(500); // beyond it
    EXPECT_EQ(t.getStart(), 500u);
    EXPECT_TRUE(t.depth.empty() && t.events.empty() && t.readSpans.empty());
}

TEST(SNPEvent, AlleleOf) {
    SNPEvent e;
    e.ref = 'A';
    e.alts = {'C', 'G'};
    EXPECT_EQ(e.alleleOf('A'), 0);
    EXPECT_EQ(e.alleleOf('C'), 1);
    EXPECT_EQ(e.alleleOf('G'), 2);
    EXPECT_EQ(e.alleleOf('T'), -1);
    EXPECT_EQ(e.alleleOf('N'), -1);
}

PhaseBlock block() {
    PhaseBlock b;
    b.s = 100;
    b.e = 200;
    b.rs = 50;
    b.re = 250;
    b.ext_s = 90;
    b.ext_e = 210;
    return b;
}

TEST(PhaseBlockDeathTest, BrokenInvariantsEndTheProgram) {
    block().check();
    PhaseBlock b = block();
    b.e = 100;
    EXPECT_DEATH(b.check(), "s < e");
    b = block();
    b.ext_e = 150;
    EXPECT_DEATH(b.check(), "ext_e >= e");
    b = block();
    b.variants.resize(2);
    b.variants[0].pos = 120;
    b.variants[1].pos = 120;
    b.variant_tags.resize(2);
    b.haps.assign(2, std::vector<int>(2, 0));
    EXPECT_DEATH(b.checkShape(), "variants\\[i - 1\\].pos < variants\\[i\\].pos");
}

} // namespace

} // namespace quiravel
