// Phase blocks and BED regions from a final event block.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "PhaserTestReads.h"
#include "algo/phaser/PhaseBlockBuilder.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamTestUtil.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

using phasertest::makeRead;
using phasertest::readOf;

// Events at 110, 120, 130 (A/G); the first haplotype carries A G A, the
// second G A G. Reads are added with their phase; the tracker holds
// [trackStart, trackEnd) at depth 8.
struct Fixture {
    std::vector<SNPEvent> events;
    std::vector<std::unique_ptr<BAMRead>> bam;
    std::vector<ReadEvtThread> reads;
    EvtPhaseBlock eb;
    ReadVariantTracker tracker;
    VariantPhaserParam param;

    Fixture() {
        std::vector<uint32_t> loci;
        for (uint32_t p : {110u, 120u, 130u}) {
            SNPEvent e;
            e.pos = p;
            e.ref = 'A';
            e.alts = {'G'};
            events.push_back(e);
            loci.push_back(p);
        }
        eb.hc_s = 0;
        eb.hc_e = 3;
        eb.haps = {{0, 1, 0}, {1, 0, 1}};
        eb.evt_flags.assign(3, 0);
        tracker.reset(90);
        tracker.depth.assign(70, 8);
    }
    void add(const std::string& name, int32_t pos, const std::string& cigar, int phase, bool poor = false) {
        bam.push_back(makeRead(readOf(name, pos, cigar)));
        ReadEvtThread t;
        getReadEvtThread(*bam.back(), {110, 120, 130}, t);
        // Bases of the read's haplotype (the read's own letters do not matter).
        for (size_t k = 0; k < t.basequals.size(); ++k) {
            const int a = eb.haps[phase == 2 ? 1 : 0][t.iEvt_s + k];
            t.basequals[k] = {a ? 'G' : 'A', 30};
        }
        reads.push_back(t);
        eb.phase_ret.push_back(poor ? 0 : phase);
        eb.read_flags.push_back(poor ? EvtPhaseBlock::kPoorRead : 0);
    }
    bool run(PhaseBlock& block, std::deque<PhaseRegion>& regions) {
        return generatePhaseBlock(eb, param, "chr1", events, reads, tracker, block, regions);
    }
};

std::string show(const std::deque<PhaseRegion>& q) {
    std::string s;
    for (const PhaseRegion& r : q)
        s += std::to_string(r.s) + "-" + std::to_string(r.e) + ":" + std::to_string(r.flags) + " ";
    return s;
}

TEST(GeneratePhaseBlock, BalancedReads) {
    Fixture f;
    for (int i = 0; i < 4; ++i) {
        f.add("a" + std::to_string(i), 100, "50M", 1);
        f.add("b" + std::to_string(i), 100, "50M", 2);
    }
    PhaseBlock block;
    std::deque<PhaseRegion> regions;
    ASSERT_TRUE(f.run(block, regions));
    EXPECT_EQ(block.s, 110u);
    EXPECT_EQ(block.e, 131u);
    EXPECT_EQ(block.rs, 100u);
    EXPECT_EQ(block.re, 150u);
    EXPECT_EQ(block.ext_s, 100u) << "the reads' start when the first event is in";
    EXPECT_EQ(block.ext_e, 150u);
    block.check();
    EXPECT_EQ(block.variants.size(), 3u);
    EXPECT_EQ(block.haps[1], (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(show(regions), "100-150:1 ");
    ASSERT_EQ(block.reads.size(), 8u);
    EXPECT_EQ(block.reads["a0"].weights, (std::vector<double>{0.0, -3.0}));
    EXPECT_EQ(block.reads["b0"].weights, (std::vector<double>{-3.0, 0.0}));
}

TEST(GeneratePhaseBlock, ClassifiesPositions) {
    Fixture f;
    f.tracker.depth.assign(30, 8); // window [90, 120)
    for (int i = 0; i < 5; ++i) f.add("a" + std::to_string(i), 100, "50M", 1);
    f.add("b", 100, "25M", 2); // phase 2 covers [100, 125) once
    for (int i = 0; i < 9; ++i) f.add("p" + std::to_string(i), 100, "10M", 0, true); // poor over [100, 110)
    PhaseBlock block;
    std::deque<PhaseRegion> regions;
    ASSERT_TRUE(f.run(block, regions));
    // [100,110): c1 5, c2 1, poor 9 > 8: low coverage (1 < 1.6) and poor;
    // [110,120): low coverage; [120,125): outside the window;
    // [125,150): also biased (c2 0).
    EXPECT_EQ(show(regions), "100-110:11 110-120:3 120-125:17 125-150:21 ");
}

TEST(GeneratePhaseBlock, LongDeletionsAreNoCoverage) {
    for (int ignore : {29, 30, -1}) {
        Fixture f;
        f.param.ignore_del_len = ignore;
        f.add("a", 100, "5M30D15M", 1); // [100,105) [105,135) deleted [135,150)
        f.add("b", 100, "50M", 2);
        PhaseBlock block;
        std::deque<PhaseRegion> regions;
        ASSERT_TRUE(f.run(block, regions));
        if (ignore == 29)
            EXPECT_EQ(show(regions), "100-105:3 105-135:7 135-150:3 ") << ignore;
        else
            EXPECT_EQ(show(regions), "100-150:3 ") << ignore;
    }
}

TEST(GeneratePhaseBlock, AllPoorGivesNoBlock) {
    Fixture f;
    f.add("a", 100, "50M", 1, true);
    f.add("b", 100, "50M", 2, true);
    PhaseBlock block;
    std::deque<PhaseRegion> regions;
    EXPECT_FALSE(f.run(block, regions));
}

TEST(GeneratePhaseBlock, FlaggedEndsLeaveTheBlock) {
    Fixture f;
    f.eb.evt_flags = {0x88, 0, 0x10};
    for (int i = 0; i < 4; ++i) {
        f.add("a" + std::to_string(i), 100, "50M", 1);
        f.add("b" + std::to_string(i), 100, "50M", 2);
    }
    PhaseBlock block;
    std::deque<PhaseRegion> regions;
    ASSERT_TRUE(f.run(block, regions));
    ASSERT_EQ(block.variants.size(), 1u);
    EXPECT_EQ(block.variants[0].pos, 120u);
    EXPECT_EQ(block.ext_s, 111u);
    EXPECT_EQ(block.ext_e, 130u);
}

TEST(AppendPhaseRegion, MergesAndTrims) {
    std::deque<PhaseRegion> q;
    auto add = [&](const char* c, uint32_t s, uint32_t e, uint8_t f) {
        PhaseRegion r{c, s, e, f};
        appendPhaseRegion(q, r);
    };
    add("chr1", 100, 200, 1);
    add("chr1", 150, 180, 2); // inside: dropped
    add("chr1", 200, 250, 1); // touching, same flags: merged
    add("chr1", 240, 300, 3); // overlapping, other flags: trimmed
    add("chr2", 0, 10, 3);    // other contig
    EXPECT_EQ(show(q), "100-250:1 250-300:3 0-10:3 ");
}

} // namespace

} // namespace quiravel
