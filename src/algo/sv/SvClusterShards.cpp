/*
 * Candidates are swept once in list order and joined into clusters while their ranges lie within a
 * window of each other on one contig; long candidates stay alone. Clusters that grow too large are
 * cut where their members are farthest apart, and the result is packed into shards by contig and
 * distance. build drives this and passes oversized clusters to splitCluster, which prepares the
 * bounds that split searches. Clusters hold pointers into the input list, so that list must
 * outlive the shards and not be reallocated.
 */
#include "algo/sv/SvClusterShards.h"

#include <algorithm>

#include "base/Exception.h"

namespace quiravel {

uint32_t SvClusterShards::rangeLo(const SVCandidate& c) {
    return std::min(c.bnd_pos_lo[0], c.bnd_pos_lo[1]);
}

uint32_t SvClusterShards::rangeHi(const SVCandidate& c) {
    return std::max(c.bnd_pos_hi[0], c.bnd_pos_hi[1]);
}

bool SvClusterShards::isLong(const SVCandidate& c, const LongReadSvParam& param) {
    // The subtraction is unsigned; the cast makes the span negative when the second breakend lies
    // shortly before the first. An event whose svlen exceeds its reference span is not long
    // either.
    const int32_t span = static_cast<int32_t>(c.bnds[1].pos - c.bnds[0].pos);
    return span >= param.min_long_del_len && span >= c.svlen;
}

void SvClusterShards::split(int spanLimit, int sizeLimit, const std::vector<int>& ends,
                            const std::vector<int>& starts, const std::vector<int>& gaps, int s, int e,
                            std::vector<int>& cuts) {
    if (!(s < e)) throw RuntimeError(err_msg("SvClusterShards: s < e"));
    // Explicit stack instead of recursion: a cluster of many members with
    // one-sided gaps would otherwise recurse once per member. The visiting
    // order of the pieces does not matter, cuts are sorted by the caller.
    std::vector<std::pair<int, int>> todo{{s, e}};
    while (!todo.empty()) {
        auto [a, b] = todo.back();
        todo.pop_back();
        if (b - a == 1) continue;
        // ends must be running maxima and starts minima taken from the right, so this difference
        // covers every member of the piece. Both tests are strict: a piece of exactly sizeLimit
        // members is cut again.
        if (static_cast<int64_t>(ends[b - 1]) - starts[a] < spanLimit && b - a < sizeLimit) continue;
        int best = a;
        for (int i = a + 1; i <= b - 2; ++i)
            if (gaps[i] < gaps[best]) best = i;
        // gaps[best] lies between members best and best + 1, so both pieces are non-empty and the
        // loop ends. With gaps 30, -5, -5, 40 over members [0, 5), best is 1 and the pieces are
        // [0, 2) and [2, 5).
        const int c = best + 1;
        cuts.push_back(c);
        todo.emplace_back(c, b);
        todo.emplace_back(a, c);
    }
}

void SvClusterShards::splitCluster(const SvCallCluster& cluster, const LongReadSvParam& param,
                                   std::vector<SvCallCluster>& out) {
    const int n = static_cast<int>(cluster.size());
    if (n == 0) return;
    const uint32_t window = static_cast<uint32_t>(param.cluster_window);
    std::vector<int> starts(n), ends(n), gaps(n > 1 ? n - 1 : 0);
    for (int i = 0; i < n; ++i) {
        const uint32_t lo = rangeLo(*cluster[i]);
        starts[i] = lo <= window ? 0 : static_cast<int>(lo - window);
        ends[i] = static_cast<int>(rangeHi(*cluster[i]) + window);
    }
    // Monotone bounds let gaps[i] compare all members up to i with all members after it. A
    // negative gap means that no widened range crosses the cut.
    for (int i = 1; i < n; ++i) ends[i] = std::max(ends[i], ends[i - 1]);
    for (int i = n - 2; i >= 0; --i) starts[i] = std::min(starts[i], starts[i + 1]);
    for (int i = 0; i + 1 < n; ++i) gaps[i] = ends[i] - starts[i + 1];
    std::vector<int> cuts{0, n};
    split(param.cluster_max_span, param.cluster_max_size, ends, starts, gaps, 0, n, cuts);
    std::sort(cuts.begin(), cuts.end());
    for (size_t k = 1; k < cuts.size(); ++k)
        out.emplace_back(cluster.begin() + cuts[k - 1], cluster.begin() + cuts[k]);
}

std::vector<SvClusterShard> SvClusterShards::build(const std::vector<SVCalledCandidate>& cands,
                                                   const LongReadSvParam& param) {
    std::vector<SvCallCluster> clusters;
    SvCallCluster open;
    int32_t openTid = -1;
    uint32_t lo = 0, hi = 0;
    const uint32_t window = static_cast<uint32_t>(param.cluster_window);
    auto close = [&]() {
        if (open.empty()) return;
        if (open.size() > static_cast<size_t>(param.cluster_max_size) ||
            hi - lo > static_cast<uint32_t>(param.cluster_max_span))
            splitCluster(open, param, clusters);
        else
            clusters.push_back(open);
        open.clear();
    };
    for (const SVCalledCandidate& c : cands) {
        if (isLong(c, param)) {
            // A long candidate closes the open cluster whole: it is not a
            // neighbour-joined run, so no size test applies to it.
            if (!open.empty()) clusters.push_back(open);
            open.clear();
            clusters.push_back({&c});
            continue;
        }
        const uint32_t clo = rangeLo(c), chi = rangeHi(c);
        if (open.empty()) {
            open.push_back(&c);
            openTid = c.bnds[0].tid;
            lo = clo;
            hi = chi;
        } else if (c.bnds[0].tid == openTid && clo < hi + window && lo < chi + window) {
            // With an open range of 1000 to 1200 and a window of 100, a candidate starting at 1299
            // joins and one starting at 1300 does not.
            open.push_back(&c);
            lo = std::min(lo, clo);
            hi = std::max(hi, chi);
        } else {
            close();
            open.push_back(&c);
            openTid = c.bnds[0].tid;
            lo = clo;
            hi = chi;
        }
    }
    close();

    std::vector<SvClusterShard> shards;
    int32_t shardTid = -1;
    uint32_t shardStart = 0;
    for (SvCallCluster& cl : clusters) {
        const SvBreakend& b = cl.front()->bnds[0];
        // The distance is measured from the first cluster of the shard, not from the previous one,
        // which bounds how far ahead a shard's clusters may start.
        if (shards.empty() || b.tid != shardTid ||
            b.pos > shardStart + static_cast<uint32_t>(param.group_shard_size)) {
            shards.emplace_back();
            shardTid = b.tid;
            shardStart = b.pos;
        }
        shards.back().push_back(std::move(cl));
    }
    return shards;
}

} // namespace quiravel
