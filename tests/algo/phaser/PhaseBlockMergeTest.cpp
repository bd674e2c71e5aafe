// Joining neighbouring phase blocks by the reads they share, and keeping
// their extended ranges apart.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/phaser/PhaseBlockMerge.h"
#include "base/LogMath.h"
#include "readdata/bam/BamTestUtil.h"

namespace quiravel {

namespace {

// A block with variants at `pos`, the first haplotype 0 1 0 1 ..., the
// second its opposite.
PhaseBlock block(const char* chr, std::vector<uint32_t> pos, uint32_t rs, uint32_t re) {
    PhaseBlock b;
    b.chr = chr;
    b.s = pos.front();
    b.e = pos.back() + 1;
    b.rs = rs;
    b.re = re;
    b.ext_s = rs;
    b.ext_e = re;
    b.haps.assign(2, {});
    for (size_t i = 0; i < pos.size(); ++i) {
        SNPEvent e;
        e.pos = pos[i];
        b.variants.push_back(e);
        b.variant_tags.push_back(0);
        b.haps[0].push_back(static_cast<int>(i % 2));
        b.haps[1].push_back(static_cast<int>(1 - i % 2));
    }
    return b;
}

void addRead(PhaseBlock& b, const std::string& name, uint32_t s, uint32_t e, double w0, double w1) {
    b.reads[name] = PhaseReadInfo{s, e, {w0, w1}};
}

TEST(FixPhaseBlockExt, KeepsExtensionsApart) {
    PhaseBlock a = block("chr1", {100, 150, 200}, 50, 320);
    PhaseBlock b = block("chr1", {300, 400}, 180, 450);
    a.ext_e = 320; // reaches past b's start
    a.variants.push_back(a.variants.back());
    a.variants.back().pos = 310; // a variant of a beyond b's start
    a.variant_tags.push_back(0);
    a.haps[0].push_back(0);
    a.haps[1].push_back(1);
    a.e = 201;
    fixPhaseBlockExt(a, b);
    EXPECT_EQ(a.ext_e, 300u);
    EXPECT_EQ(b.ext_s, 300u);
    ASSERT_EQ(a.variants.size(), 3u);
    EXPECT_EQ(a.variants.back().pos, 200u);
    EXPECT_EQ(a.haps[1].size(), 3u);

    PhaseBlock c = block("chr2", {10}, 0, 500);
    PhaseBlock d = block("chr1", {20}, 0, 50);
    fixPhaseBlockExt(c, d); // other contigs: untouched
    EXPECT_EQ(c.ext_e, 500u);
}

TEST(MergePhaseBlocks, JoinsByReadWeights) {
    PhaseBlock a = block("chr1", {100, 200}, 50, 400);
    PhaseBlock b = block("chr1", {300, 500}, 250, 600);
    // Three reads favour "crossed": haplotype 0 of a with haplotype 1 of b.
    for (int i = 0; i < 3; ++i) {
        const std::string n = "r" + std::to_string(i);
        addRead(a, n, 250, 400 + static_cast<uint32_t>(i) * 100, 0, -2);
        addRead(b, n, 250, 400 + static_cast<uint32_t>(i) * 100, -2, 0);
    }
    addRead(b, "late", 450, 600, 0, -1);
    ASSERT_TRUE(mergePhaseBlocks(a, b, 30, 0));
    EXPECT_EQ(a.s, 100u);
    EXPECT_EQ(a.e, 501u);
    EXPECT_EQ(a.re, 600u);
    EXPECT_EQ(a.haps[0], (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(a.haps[1], (std::vector<int>{1, 0, 0, 1}));
    // r0 ends at 400 and r1 at 500, before the joined end 501: not kept.
    EXPECT_EQ(a.reads.count("r0"), 0u);
    EXPECT_EQ(a.reads.count("r1"), 0u);
    ASSERT_EQ(a.reads.count("r2"), 1u);
    EXPECT_EQ(a.reads["r2"].weights, (std::vector<double>{0.0, -4.0}));
    EXPECT_EQ(a.reads["late"].weights, (std::vector<double>{-1.0, 0.0}));
}

TEST(MergePhaseBlocks, RefusesWeakOrUnreachableJoins) {
    // No shared read: same = flip = 0.
    PhaseBlock a = block("chr1", {100, 200}, 50, 400);
    PhaseBlock b = block("chr1", {300, 500}, 250, 600);
    EXPECT_FALSE(mergePhaseBlocks(a, b, 30, 0));
    EXPECT_TRUE(mergePhaseBlocks(a, b, 0, 0)) << "call_conf 0 joins on a tie";
    EXPECT_EQ(a.haps[0], (std::vector<int>{0, 1, 0, 1})) << "a tie is not crossed";

    // pb1 starts where pb0's reads end: only the trimming.
    PhaseBlock c = block("chr1", {100, 200}, 50, 300);
    PhaseBlock d = block("chr1", {300, 500}, 250, 600);
    c.ext_e = 350;
    EXPECT_FALSE(mergePhaseBlocks(c, d, 0, 0));
    EXPECT_EQ(c.ext_e, 300u);

    PhaseBlock e = block("chr1", {100}, 0, 400);
    PhaseBlock f = block("chr2", {300}, 0, 400);
    EXPECT_FALSE(mergePhaseBlocks(e, f, 0, 0));
}

TEST(TrimToExt, KeepsTheExtension) {
    PhaseBlock b = block("chr1", {100, 200, 300, 400}, 0, 1000);
    b.ext_s = 150;
    b.ext_e = 301;
    b.trimToExt();
    ASSERT_EQ(b.variants.size(), 2u);
    EXPECT_EQ(b.variants[0].pos, 200u);
    EXPECT_EQ(b.haps[0], (std::vector<int>{1, 0}));
}

// The orientation sums against numpy's base-10 log-sum.
TEST(PhaseLinkSupport, MatchesNumpy) {
    ensureLog10Tables(3);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> mism(0, 12);
    PhaseBlock a = block("chr1", {100}, 0, 1000);
    PhaseBlock b = block("chr1", {900}, 0, 2000);
    std::string rows;
    for (int i = 0; i < 200; ++i) {
        const double w[4] = {-1.0 * mism(rng), -1.0 * mism(rng), -1.0 * mism(rng), -1.0 * mism(rng)};
        const std::string n = "r" + std::to_string(i);
        addRead(a, n, 0, 1000, w[0], w[1]);
        addRead(b, n, 0, 1000, w[2], w[3]);
        rows += std::to_string(w[0]) + " " + std::to_string(w[1]) + " " + std::to_string(w[2]) + " " +
                std::to_string(w[3]) + "\n";
    }
    addRead(a, "only_a", 0, 1000, -5, 0);
    double same = 0, flip = 0;
    phaseLinkSupport(a, b, same, flip);

    const std::string dir = bamtest::freshDir();
    testutil::writeFile(dir + "/w.txt", rows);
    std::string out;
    ASSERT_EQ(testutil::run("/usr/bin/python3 -c \"import numpy as np; w = np.loadtxt('" + dir +
                                "/w.txt'); l = np.log(10); "
                                "s = np.logaddexp((w[:,0]+w[:,2])*l, (w[:,1]+w[:,3])*l).sum()/l; "
                                "f = np.logaddexp((w[:,0]+w[:,3])*l, (w[:,1]+w[:,2])*l).sum()/l; "
                                "print(repr(s), repr(f))\"",
                            &out),
              0);
    double ps = 0, pf = 0;
    ASSERT_EQ(sscanf(out.c_str(), "%lf %lf", &ps, &pf), 2) << out;
    EXPECT_NEAR(same, ps, 1e-3);
    EXPECT_NEAR(flip, pf, 1e-3);
}

} // namespace

} // namespace quiravel
