// Candidate distance, depth annotation, grouping and clustering of
// signatures, and insertions recovered from linked blocks.

#include "algo/sv/SvCluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "base/thread_coop.h"

namespace quiravel {

namespace {

// Exercises SvCluster on hand-made signatures and candidates whose positions make the expected
// numbers easy to work out. Tests build their own Context, which wires the clusterer by pointer to
// contigs, parameters and a zeroed depth table. Signatures go through groups and cluster_fine, or
// through cluster for the whole run, and come out as candidates; cluster_scan, cluster_tree,
// annotate and generate_sv are fed candidates directly. Because of the pointers, a change to param
// or cov after construction is seen by the next call, and a copied Context would still refer to
// the members of the first.
struct Context {
    std::vector<Contig> contigs = {{"1", 0, 100000}, {"2", 0, 100000}, {"chrUn_long", 0, 100000}};
    LongReadSvParam param;
    std::vector<std::vector<uint64_t>> cov;
    SvCluster cl;
    Context() {
        // One row per contig. Bins are 100 bases wide, so 100000 bases need 1000 of them, and the
        // two extra ones make 1001 the last index, to which positions further out are held.
        cov.assign(3, std::vector<uint64_t>(1002, 0));
        cl.contigs = &contigs;
        cl.param = &param;
        cl.contig_coverage = &cov;
        cl.avg_read_len = 10000;
    }
};

SVCandidate cand(int tid0, uint32_t pos0, bool s0, int tid1, uint32_t pos1, bool s1, int32_t svlen,
                 bool kind = true) {
    SVCandidate c;
    c.bnds[0] = {tid0, pos0, s0};
    c.bnds[1] = {tid1, pos1, s1};
    c.svlen = svlen;
    c.kind = kind;
    // One supporting read, but no entry in rname_svlen and no breakend ranges; tests that need
    // those fill them in.
    c.cnt = 1;
    return c;
}

SvEdgeSignature sig(int tid0, uint32_t pos0, bool s0, int tid1, uint32_t pos1, bool s1, int32_t svlen,
                    bool kind, const char* read) {
    SvEdgeSignature s;
    s.bnds[0] = {tid0, pos0, s0};
    s.bnds[1] = {tid1, pos1, s1};
    s.svlen = svlen;
    s.kind = kind;
    s.rname = read;
    return s;
}

} // namespace

TEST(SvCluster, DistanceOfInsertionsBreakendsAndEmptyDeletions) {
    Context x;
    const SvCluster& cl = x.cl;
    // Sizes differ by 20, the larger is 520, and positions differ by 10: 20 * 0.5 / 520 * 10 is
    // about 0.192 and 10 / 520 about 0.019, together 0.2115.
    EXPECT_NEAR(
        cl.distance(cand(0, 1000, true, 0, 1000, false, 500), cand(0, 1010, true, 0, 1010, false, 520)),
        20 * 0.5 / 520 * 10 + 10.0 / 520, 1e-12);
    EXPECT_NEAR(
        cl.distance(cand(0, 1000, true, 0, 1000, false, 500), cand(0, 1010, true, 0, 1010, false, 520)),
        0.212, 1e-3);
    EXPECT_DOUBLE_EQ(
        cl.distance(cand(0, 1000, true, 1, 5000, true, 0), cand(0, 1150, true, 1, 5150, true, 0)), 0.3);
    // Two deletions of size zero leave nothing to divide by. NaN makes a comparison like d <=
    // limit false, so such a pair cannot pass a distance test written that way.
    EXPECT_TRUE(std::isnan(
        cl.distance(cand(0, 1000, true, 0, 1000, false, 0), cand(0, 1000, true, 0, 1000, false, 0))));
    EXPECT_EQ(
        cl.distance(cand(0, 1000, true, 0, 1000, false, 500), cand(0, 1000, false, 0, 1000, false, 500)),
        1000);
    // An insertion and a deletion are never close.
    EXPECT_EQ(cl.distance(cand(0, 1000, true, 0, 1000, false, 500), cand(0, 1000, true, 0, 1400, false, 0)),
              1000);
}

TEST(SvCluster, BreakendBinsAndFlanks) {
    Context x;
    // Each bin holds 100 plus its own index, so a depth read back tells which bin it came from.
    for (size_t k = 0; k < x.cov[0].size(); ++k) x.cov[0][k] = 100 + k;
    // A true strand reads the bin of pos - 1 and a flank five bins lower: 701 gives 7 and 2. A
    // false strand reads bin pos / 100 + 1 and a flank five bins higher: 100 gives 2 and 7.
    // Results are held within 0 and 1001, and the bin is held before the flank is taken, which is
    // why 200000 on a true strand gives 996 and not 1001.
    struct Case {
        uint32_t pos;
        bool strand;
        uint64_t bin, flank;
    } cases[] = {
        {0, true, 0, 0},
        {100, true, 0, 0},
        {701, true, 7, 2},
        {100, false, 2, 7},
        // Beyond the last bin: the last bin.
        {200000, false, 1001, 1001},
        {200000, true, 1001, 996},
    };
    for (const Case& c : cases) {
        SVCandidate s = cand(0, c.pos, c.strand, 1, 50000, true, 0);
        x.cl.annotate(s);
        EXPECT_EQ(s.bnd_dp[0], 100 + c.bin) << c.pos << c.strand;
        EXPECT_EQ(s.bnd_dp_flank[0], 100 + c.flank) << c.pos << c.strand;
    }
}

TEST(SvCluster, FilterBits) {
    Context x;
    // Depth values {0, 0, 10, 4}: count 2, mean 7, max 10.
    SVCandidate c = cand(0, 1, false, 1, 1000, false, 0);
    // Position 1000 on a false strand reads bin 1000 / 100 + 1 = 11 and flank bin 16; contig 0
    // stays at zero.
    x.cov[1][11] = 10;
    x.cov[1][16] = 4;
    c.cnt = 3;
    x.cl.annotate(c);
    EXPECT_EQ(c.bnd_dp[1], 10u);
    EXPECT_EQ(c.bnd_dp_flank[1], 4u);
    EXPECT_EQ(c.filter, 0u); // t = 2.2
    c.cnt = 2;
    x.cl.annotate(c);
    EXPECT_EQ(c.filter, 4u);
    // No depth at all: low depth, and support below 1.5.
    SVCandidate z = cand(0, 50000, true, 1, 50000, true, 0);
    x.cl.annotate(z);
    EXPECT_EQ(z.filter, 6u);
    // A second read clears the support bit, so 6 becomes 2: annotate works the mask out anew
    // instead of adding to the old one.
    z.cnt = 2;
    x.cl.annotate(z);
    EXPECT_EQ(z.filter, 2u);
    // High depth.
    x.cov[0][500] = 600;
    SVCandidate h = cand(0, 50001, true, 1, 50000, true, 0);
    h.cnt = 100;
    x.cl.annotate(h);
    EXPECT_EQ(h.filter & 1u, 1u);
    // An insertion of 8000 with reads of 10000 needs no support.
    SVCandidate ins = cand(0, 5000, true, 0, 5000, false, 8000);
    // An even depth, which also overwrites the 600 above, keeps the depth bits out of the result;
    // cnt is still 1.
    for (auto& v : x.cov[0]) v = 30;
    x.cl.annotate(ins);
    EXPECT_EQ(ins.filter, 0u);
    // Blocks are left alone.
    SVCandidate blk = cand(0, 5000, false, 0, 9000, true, 4000, false);
    blk.filter = 77;
    x.cl.annotate(blk);
    EXPECT_EQ(blk.filter, 77u);
}

TEST(SvCluster, AnnotateSpreadsOverReads) {
    Context x;
    SVCandidate c = cand(0, 5000, true, 0, 5000, false, 500);
    c.rname_svlen["a"] = {1000, 1010, 500, 490};
    c.rname_svlen["b"] = {1002, 1012, 505, 491};
    c.cnt = 2;
    x.cl.annotate(c);
    // Both are standard deviations with n - 1 as divisor: 1000 and 1002 lie 1 either side of 1001,
    // giving sqrt((1 + 1) / 1). The size spread comes from the last value of each entry, 490 and
    // 491, not from 500 and 505.
    EXPECT_DOUBLE_EQ(c.var_pos0, std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(c.var_svlen, std::sqrt(0.5));
}

TEST(SvCluster, GroupsCloseAtAChangeOnlyOnceLargeEnough) {
    Context x;
    x.param.group_min_sigs = 1000;
    std::deque<SvEdgeSignature> sigs;
    for (int i = 0; i < 1000; ++i) sigs.push_back(sig(0, 100u + i, true, 0, 200u + i, false, 0, true, "r"));
    sigs.push_back(sig(0, 2000, true, 1, 200, false, 0, true, "r"));
    auto g = x.cl.groups(sigs);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0], std::make_pair(0, 1000));
    EXPECT_EQ(g[1], std::make_pair(1000, 1001));
    // With 999 signatures left before the contig change the group is under the minimum, so the
    // change does not close it and all 1000 stay together.
    sigs.pop_front();
    g = x.cl.groups(sigs);
    ASSERT_EQ(g.size(), 1u);
    // Signatures left at their defaults form no group, although the lone one at index 1000 above
    // did, so their small number is not what excludes them.
    EXPECT_TRUE(x.cl.groups(std::deque<SvEdgeSignature>(2)).empty());
    // A jump beyond group_max_gap closes a group too.
    std::deque<SvEdgeSignature> jump;
    x.param.group_min_sigs = 2;
    for (uint32_t p : {100u, 200u, 20300u, 20400u})
        jump.push_back(sig(0, p, true, 0, p + 50, false, 0, true, "r"));
    g = x.cl.groups(jump);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].second, 2);
}

TEST(SvCluster, DebugGroupBeyondTheLastIsAnError) {
    Context x;
    // Three like signatures make a single group, number 0, so 1 is out of range.
    x.param.debug_group = 1;
    std::deque<SvEdgeSignature> sigs;
    for (int i = 0; i < 3; ++i) sigs.push_back(sig(0, 1000, true, 0, 1010, false, 500, true, "r"));
    std::deque<SVCandidate> out;
    EXPECT_THROW(x.cl.cluster(sigs, out), RuntimeError);
    x.param.debug_group = 0;
    EXPECT_NO_THROW(x.cl.cluster(sigs, out));
}

TEST(SvCluster, OneReadCandidatesOfInsertionsAndDeletions) {
    Context x;
    x.param.min_sv_cluster = 1;
    std::deque<SvEdgeSignature> sigs = {sig(0, 1000, true, 0, 1010, false, 500, true, "a")};
    std::deque<SVCandidate> out;
    x.cl.cluster_fine(0, sigs, 0, 1, out);
    ASSERT_EQ(out.size(), 1u);
    // 500 read bases over a span of 10 make an insertion of 490, placed midway between 1000 and
    // 1010, while the ranges keep the whole stretch.
    EXPECT_EQ(out[0].svlen, 490);
    EXPECT_EQ(out[0].bnds[0].pos, 1005u);
    EXPECT_EQ(out[0].bnds[1].pos, 1005u);
    EXPECT_EQ(out[0].bnd_pos_lo[1], 1000u);
    EXPECT_EQ(out[0].bnd_pos_hi[0], 1010u);
    EXPECT_EQ(out[0].rname_svlen["a"], (SvReadInfo{1000, 1010, 500, 490}));
    out.clear();
    sigs = {sig(0, 1000, true, 0, 3000, false, 21, true, "a")};
    x.cl.cluster_fine(0, sigs, 0, 1, out);
    ASSERT_EQ(out.size(), 1u);
    // The 21 read bases between the ends shrink the deletion to 2000 - 21 = 1979. Half of them, 21
    // / 2 = 10, moves each breakend inwards, so the positions lie 1980 apart and the read entry
    // carries the exact 1979. The ranges allow for all 21: 1000 + 21 and 3000 - 21.
    EXPECT_EQ(out[0].svlen, 0);
    EXPECT_EQ(out[0].bnds[0].pos, 1010u);
    EXPECT_EQ(out[0].bnds[1].pos, 2990u);
    EXPECT_EQ(out[0].bnd_pos_lo[1], 2979u);
    EXPECT_EQ(out[0].bnd_pos_hi[0], 1021u);
    EXPECT_EQ(out[0].rname_svlen["a"], (SvReadInfo{1000, 3000, 21, 1979}));
    // Span 25000 with svlen 30000 is an insertion of 5000; with 10000 a
    // breakend.
    for (int32_t len : {30000, 10000}) {
        out.clear();
        sigs = {sig(0, 1000, true, 0, 26000, false, len, true, "a")};
        x.cl.cluster_fine(0, sigs, 0, 1, out);
        ASSERT_EQ(out.size(), 1u);
        int32_t size = 0;
        EXPECT_EQ(out[0].svType(x.param.max_sv_size, size), len == 30000 ? SV_SIG_INS : SV_SIG_BND);
        if (len == 30000) {
            EXPECT_EQ(size, 5000);
        }
    }
}

TEST(SvCluster, LinksOfOneReadJoinWithinTheBlockLength) {
    Context x;
    x.param.min_sv_cluster = 1;
    // The limit is exclusive: links 1000 apart stay two candidates, while links 999 apart become
    // one that runs from 1000 to 2199.
    for (uint32_t gap : {1000u, 999u}) {
        std::deque<SvEdgeSignature> sigs = {sig(0, 1000, true, 0, 1100, false, 0, true, "a"),
                                            sig(0, 1100 + gap, true, 0, 1200 + gap, false, 0, true, "a")};
        std::deque<SVCandidate> out;
        x.cl.cluster_fine(0, sigs, 0, 2, out);
        if (gap == 1000) {
            EXPECT_EQ(out.size(), 2u);
        } else {
            ASSERT_EQ(out.size(), 1u);
            // svlen = 0 + (1100 + 999) + 0 - 1100.
            EXPECT_EQ(out[0].rname_svlen["a"].svlen, 999);
            EXPECT_EQ(out[0].rname_svlen["a"].pos1, 1200 + gap);
        }
    }
    // Two reads never join.
    std::deque<SvEdgeSignature> sigs = {sig(0, 1000, true, 0, 1100, false, 0, true, "a"),
                                        sig(0, 1150, true, 0, 1250, false, 0, true, "b")};
    std::deque<SVCandidate> out;
    x.cl.cluster_fine(0, sigs, 0, 2, out);
    EXPECT_EQ(out.size(), 1u); // clustered, not joined: two reads
    EXPECT_EQ(out[0].cnt, 2);
}

TEST(SvCluster, BlocksAreKeptOnlyLongerThanTheBlockLength) {
    Context x;
    x.param.min_sv_cluster = 1;
    for (int32_t len : {1000, 1001}) {
        std::deque<SvEdgeSignature> sigs = {sig(0, 1000, false, 0, 2000, true, len, false, "a")};
        std::deque<SVCandidate> out;
        x.cl.cluster_fine(0, sigs, 0, 1, out);
        EXPECT_EQ(out.size(), len == 1000 ? 0u : 1u);
    }
}

TEST(SvCluster, ScanMergesNeighboursAtTheThreshold) {
    Context x;
    x.param.max_cluster_dist = 0.3;
    // Neighbours 150 apart at both ends measure 0.3, which still merges; the third lies 151 beyond
    // the second, just over the limit.
    std::deque<SVCandidate> in = {cand(0, 1000, true, 1, 5000, true, 0),
                                  cand(0, 1150, true, 1, 5150, true, 0),
                                  cand(0, 1301, true, 1, 5301, true, 0)};
    std::deque<SVCandidate> out;
    x.cl.cluster_scan(in, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].cnt, 2);
}

TEST(SvCluster, TreeNeverJoinsClustersHoldingTheSameReadEntry) {
    Context x;
    std::deque<SVCandidate> in = {cand(0, 1000, true, 0, 1000, false, 500),
                                  cand(0, 1001, true, 0, 1001, false, 500),
                                  cand(0, 1002, true, 0, 1002, false, 500)};
    // The first two are one base apart, yet their identical entry keeps them in separate clusters.
    // The third may join either, so the checks ask only for two clusters and for no support to be
    // lost.
    in[0].rname_svlen["a"] = {1, 2, 3, 4};
    in[1].rname_svlen["a"] = {1, 2, 3, 4};
    in[2].rname_svlen["a"] = {1, 2, 3, 5}; // same read, other values
    std::deque<SVCandidate> out;
    x.cl.cluster_tree(in, out);
    ASSERT_EQ(out.size(), 2u);
    int total = 0;
    for (const auto& c : out) total += c.cnt;
    EXPECT_EQ(total, 3);
}

TEST(SvCluster, ParallelGroupsGiveTheSerialList) {
    Context x;
    x.param.group_min_sigs = 3;
    std::deque<SvEdgeSignature> sigs;
    for (int g = 0; g < 40; ++g)
        for (int r = 0; r < 5; ++r)
            sigs.push_back(sig(0, 20000u * g + 7 * r, true, 0, 20000u * g + 10 + r, false, 400 + 13 * r + g,
                               true, ("r" + std::to_string(r)).c_str()));
    // The groups are index ranges, so signatures that belong together have to stand next to each
    // other.
    std::sort(sigs.begin(), sigs.end());
    ASSERT_EQ(x.cl.groups(sigs).size(), 40u);
    std::deque<SVCandidate> serial;
    x.cl.cluster(sigs, serial);
    EXPECT_EQ(serial.size(), 40u);
    thread_coop coop;
    coop.start({});
    coop.start({});
    coop.start({});
    x.cl.coop = &coop;
    std::deque<SVCandidate> parallel;
    x.cl.cluster(sigs, parallel);
    coop.shutdown();
    auto text = [&](const std::deque<SVCandidate>& list) {
        std::string s;
        for (const auto& c : list) {
            c.print(s, x.contigs);
            s += '\n';
        }
        return s;
    };
    // Compares printed text, so the order of the candidates counts, but a field that print leaves
    // out would not be compared.
    EXPECT_EQ(text(serial), text(parallel));
}

TEST(SvCluster, LinkedBlocksBecomeAnInsertionOnMainContigsOnly) {
    // Contig 1 is named "2" and contig 2 "chrUn_long"; their lengths and depths are equal, so the
    // name alone decides the outcome.
    for (int site : {1, 2}) {
        Context x;
        // Reads align to contig 0 at 20000-23000 in the middle and to the
        // site contig on both sides of 50000.
        SVCandidate blk = cand(0, 20000, false, 0, 23000, true, 3000, false);
        blk.cnt = 5;
        blk.bnd_pos_lo[0] = blk.bnd_pos_hi[0] = 20000;
        blk.bnd_pos_lo[1] = blk.bnd_pos_hi[1] = 23000;
        for (const char* r : {"a", "b", "c", "d", "e"}) blk.rname_svlen[r] = {20000, 23000, 3000, 0};
        // The two links leave the ends of the block and land one base apart on the site contig, at
        // 50000 and 50001, so the block sits between neighbouring bases there.
        SVCandidate left = cand(0, 20000, false, site, 50000, true, 0);
        left.cnt = 5;
        left.bnd_pos_lo[0] = left.bnd_pos_hi[0] = 20000;
        left.bnd_pos_lo[1] = left.bnd_pos_hi[1] = 50000;
        SVCandidate right = cand(0, 23000, true, site, 50001, false, 0);
        right.cnt = 5;
        right.bnd_pos_lo[0] = right.bnd_pos_hi[0] = 23000;
        right.bnd_pos_lo[1] = right.bnd_pos_hi[1] = 50001;
        std::deque<SVCandidate> cands = {blk, left, right};
        const int got = generate_sv(x.cl, cands);
        if (site == 2) {
            // A long contig name (an unplaced sequence) takes no insertion.
            EXPECT_EQ(got, 0);
            EXPECT_EQ(cands.size(), 3u);
            continue;
        }
        ASSERT_EQ(got, 1);
        ASSERT_EQ(cands.size(), 4u);
        const SVCandidate& n = cands[3];
        int32_t size = 0;
        EXPECT_EQ(n.svType(20000, size), SV_SIG_INS);
        EXPECT_EQ(n.bnds[0].tid, 1);
        EXPECT_EQ(n.bnds[0].pos, 50000u);
        EXPECT_TRUE(n.bnds[0].strand);
        EXPECT_EQ(n.bnds[1].pos, 50000u);
        // (20000 - 23000) + (23000 - 20000) + (50000 - 50001) + 3000
        EXPECT_EQ(n.svlen, 2999);
        EXPECT_EQ(n.cnt, 5);
        // A second run merges the same insertion into the first.
        std::deque<SVCandidate> again = cands;
        // The return value does not measure how far the list grew: 1 comes back although the list
        // keeps its 4 entries.
        EXPECT_EQ(generate_sv(x.cl, again), 1);
        EXPECT_EQ(again.size(), 4u);
    }
}

TEST(SvCluster, MainContigsAreShortNamesUnlessNoneIs) {
    EXPECT_TRUE(isMainContig("chr22"));
    EXPECT_FALSE(isMainContig("NC_000913.3"));
    // isMainContig judges one name alone, whereas mainContigs sees the whole list, so the name
    // refused above is accepted here, where no shorter one stands beside it.
    std::vector<Contig> one = {{"NC_000913.3", 0, 10}};
    EXPECT_EQ(mainContigs(one), std::vector<bool>{true});
    std::vector<Contig> two = {{"chr7", 0, 10}, {"chr7_random", 0, 10}};
    EXPECT_EQ(mainContigs(two), (std::vector<bool>{true, false}));
}

} // namespace quiravel
