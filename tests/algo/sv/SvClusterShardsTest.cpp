// Clusters and shards of the calling stage, and the filter in front of them.

#include "algo/sv/SvClusterShards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"

namespace quiravel {

using namespace testutil;

namespace {

// A short candidate whose breakend ranges are [lo, lo + 10] and [hi - 10, hi].
SVCalledCandidate cand(int32_t tid, uint32_t lo, uint32_t hi, int32_t svlen = 500) {
    SVCalledCandidate c;
    c.bnds[0] = {tid, lo, true};
    c.bnds[1] = {tid, lo + 10, false};
    c.svlen = svlen;
    c.kind = true;
    c.bnd_pos_lo[0] = lo;
    c.bnd_pos_hi[0] = lo + 10;
    c.bnd_pos_lo[1] = hi - 10;
    c.bnd_pos_hi[1] = hi;
    return c;
}

SVCalledCandidate longDel(int32_t tid, uint32_t pos, int32_t span) {
    SVCalledCandidate c = cand(tid, pos, pos + span, 0);
    c.bnds[1].pos = pos + span;
    return c;
}

// Shards as lists of cluster sizes, members named by input index.
std::string shape(const std::vector<SVCalledCandidate>& in, const std::vector<SvClusterShard>& shards) {
    std::string s;
    for (const SvClusterShard& shard : shards) {
        s += "[";
        for (const SvCallCluster& cl : shard) {
            s += "(";
            for (size_t k = 0; k < cl.size(); ++k) s += (k ? "," : "") + std::to_string(cl[k] - in.data());
            s += ")";
        }
        s += "]";
    }
    return s;
}

std::string clusterShape(const std::vector<SVCalledCandidate>& in,
                         const LongReadSvParam& p = LongReadSvParam()) {
    return shape(in, SvClusterShards::build(in, p));
}

} // namespace

TEST(SvClusterShards, JoinDistanceTable) {
    EXPECT_EQ(clusterShape({cand(0, 1000, 1100), cand(0, 1599, 1700)}), "[(0,1)]");
    EXPECT_EQ(clusterShape({cand(0, 1000, 1100), cand(0, 1600, 1700)}), "[(0)(1)]");
    // Other contigs never share a cluster, nor a shard.
    EXPECT_EQ(clusterShape({cand(0, 1000, 1100), cand(1, 1000, 1100)}), "[(0)][(1)]");
    EXPECT_EQ(clusterShape({}), "");
}

TEST(SvClusterShards, LongCandidatesStandAlone) {
    std::vector<SVCalledCandidate> in = {cand(0, 1000, 1100), cand(0, 1200, 1300), longDel(0, 1250, 12000),
                                         cand(0, 1350, 1400)};
    EXPECT_EQ(clusterShape(in), "[(0,1)(2)(3)]");
    // An open cluster closed by a long candidate is not split, whatever its size.
    LongReadSvParam p;
    p.cluster_max_size = 2;
    in = {cand(0, 1000, 1100), cand(0, 1200, 1300), cand(0, 1250, 1300), longDel(0, 1250, 12000)};
    EXPECT_EQ(clusterShape(in, p), "[(0,1,2)(3)]");
}

TEST(SvClusterShards, OversizedClustersAreSplit) {
    std::vector<SVCalledCandidate> in;
    for (int i = 0; i < 1000; ++i) in.push_back(cand(0, 1000 + i * 5, 1100 + i * 5));
    auto shards = SvClusterShards::build(in, LongReadSvParam());
    ASSERT_EQ(shards.size(), 1u);
    EXPECT_EQ(shards[0].size(), 1u); // 1000 members, range within 10000: whole
    in.push_back(cand(0, 6000, 6100));
    shards = SvClusterShards::build(in, LongReadSvParam());
    ASSERT_EQ(shards.size(), 1u);
    ASSERT_GT(shards[0].size(), 1u);
    size_t total = 0;
    const SVCalledCandidate* next = in.data();
    for (const SvCallCluster& cl : shards[0]) {
        EXPECT_TRUE(cl.size() == 1 || cl.size() < 1000) << cl.size();
        for (const SVCalledCandidate* m : cl) EXPECT_EQ(m, next++); // pieces keep member order
        total += cl.size();
    }
    EXPECT_EQ(total, in.size());
    // Two members whose widened extent is 10000 or more: two pieces.
    EXPECT_EQ(clusterShape({cand(0, 1000, 6000), cand(0, 6400, 11100)}), "[(0)(1)]");
    // Cut at the smallest gap; the first two fit under the span limit.
    EXPECT_EQ(clusterShape({cand(0, 1000, 1100), cand(0, 1200, 1300), cand(0, 1500, 11200)}), "[(0,1)(2)]");
    EXPECT_EQ(clusterShape({cand(0, 1000, 1100), cand(0, 1200, 1300), cand(0, 1500, 10900)}), "[(0,1,2)]");
}

TEST(SvClusterShards, SplitCutsAtTheSmallestGap) {
    // Ends, starts and gaps as the split computes them; cut at 2 (gap 5), then
    // [0, 2) at 1 (gap 20, the first of two equal gaps).
    const std::vector<int> ends = {100, 200, 300, 400};
    const std::vector<int> starts = {0, 80, 195, 350};
    const std::vector<int> gaps = {20, 5, 20};
    std::vector<int> cuts;
    SvClusterShards::split(150, 1000, ends, starts, gaps, 0, 4, cuts);
    EXPECT_EQ(cuts, (std::vector<int>{2, 1, 3}));
}

TEST(SvClusterShards, ShardExtent) {
    LongReadSvParam p;
    std::vector<SVCalledCandidate> in = {cand(0, 1000, 1100), cand(0, 101000, 101100)};
    EXPECT_EQ(clusterShape(in, p), "[(0)(1)]");
    in[1] = cand(0, 101001, 101100);
    EXPECT_EQ(clusterShape(in, p), "[(0)][(1)]");
}

TEST(SvCallFilter, CandidateTable) {
    const std::vector<Contig> contigs = {
        {"1", 0, 1000000}, {"chrUn_gl000220", 0, 1000000}, {"chr22", 0, 1000000}};
    LongReadSvParam p;
    struct Case {
        const char* what;
        int32_t tid;
        uint32_t pos0, pos1;
        int32_t svlen;
        bool kind;
        uint32_t filter;
        bool strand1;
        bool passes;
    };
    const Case cases[] = {
        {"deletion one below the long limit", 0, 1000, 1000 + 119999, 0, true, 0, false, true},
        {"deletion at the long limit", 0, 1000, 1000 + 120000, 0, true, 0, false, false},
        {"insertion span 10 svlen 500", 0, 1000, 1010, 500, true, 0, false, true},
        {"insertion of size 39", 0, 1000, 1010, 49, true, 0, false, false},
        {"insertion of size 40", 0, 1000, 1010, 50, true, 0, false, true},
        {"long contig name", 1, 1000, 1010, 500, true, 0, false, false},
        {"five-character contig name", 2, 1000, 1010, 500, true, 0, false, true},
        {"low support", 0, 1000, 1010, 500, true, 4, false, false},
        {"kind R", 0, 1000, 1010, 500, false, 0, false, false},
        {"same strands", 0, 1000, 1010, 500, true, 0, true, false},
    };
    for (const Case& t : cases) {
        SVCandidate c;
        c.bnds[0] = {t.tid, t.pos0, true};
        c.bnds[1] = {t.tid, t.pos1, t.strand1};
        c.svlen = t.svlen;
        c.kind = t.kind;
        c.filter = t.filter;
        EXPECT_EQ(passesCallFilter(c, p, contigs), t.passes) << t.what;
    }
    SVCandidate c;
    c.bnds[0] = {0, 1000, true};
    c.bnds[1] = {2, 1010, false};
    c.svlen = 500;
    c.kind = true;
    EXPECT_FALSE(passesCallFilter(c, p, contigs)) << "two contigs";
}

} // namespace quiravel
