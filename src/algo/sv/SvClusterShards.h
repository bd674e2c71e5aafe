// Groups the candidates of the calling stage into clusters (neighbours called
// together, with one joint region call) and the clusters into shards (runs of
// clusters of one contig that one task calls with one engine).
#pragma once

#include <cstdint>
#include <vector>

#include "algo/sv/LongReadSvParam.h"
#include "algo/sv/SVCalledCandidate.h"

namespace quiravel {

// Members point into the calling stage's input list, in its order.
using SvCallCluster = std::vector<const SVCalledCandidate*>;
using SvClusterShard = std::vector<SvCallCluster>;

struct SvClusterShards {
    // Clusters of `cands` in list order, shards of those clusters.
    static std::vector<SvClusterShard> build(const std::vector<SVCalledCandidate>& cands,
                                             const LongReadSvParam& param);
    // Cuts an oversized cluster; pieces appended in member order.
    static void splitCluster(const SvCallCluster& cluster, const LongReadSvParam& param,
                             std::vector<SvCallCluster>& out);
    // The recursive cut search over members [s, e): cuts at the smallest gap
    // (the lowest on ties) until each piece is a single member or both under
    // the span limit and under the size limit.
    static void split(int spanLimit, int sizeLimit, const std::vector<int>& ends,
                      const std::vector<int>& starts, const std::vector<int>& gaps, int s, int e,
                      std::vector<int>& cuts);
    // [lo, hi] of a candidate: the outer bounds of both breakends' ranges.
    static uint32_t rangeLo(const SVCandidate& c);
    static uint32_t rangeHi(const SVCandidate& c);
    // A long candidate forms a cluster of its own.
    static bool isLong(const SVCandidate& c, const LongReadSvParam& param);
};

} // namespace quiravel
