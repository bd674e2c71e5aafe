// The clustering of SV signatures into SV candidates (the candidate stage):
// the context every clustering step reads, the candidate distance, the
// grouping of the signatures into independent groups clustered as parallel
// tasks, the two clustering passes of a group (a linear scan over sorted
// neighbours, then agglomerative tree clustering), the depth annotation and
// filter bits of a final candidate, and the insertions recovered from blocks
// whose two ends link to one place elsewhere (generate_sv).
//
// Every member only reads the context; the candidate list of a run does not
// depend on the thread count (groups are appended in group order).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/sv/LongReadSvParam.h"
#include "algo/sv/SVCandidate.h"
#include "algo/sv/SvEdge.h"

namespace quiravel {

class thread_coop;

// Main contigs: names of at most five characters ("7", "chr22", "X",
// "chrMT"). When no contig of the reference has such a name, all are main.
bool isMainContig(const char* name);
std::vector<bool> mainContigs(const std::vector<Contig>& contigs);

struct SvCluster {
    const std::vector<Contig>* contigs = nullptr;
    const LongReadSvParam* param = nullptr;
    const std::vector<std::vector<uint64_t>>* contig_coverage = nullptr;
    uint64_t avg_read_len = 0;
    thread_coop* coop = nullptr;
    int32_t debug = 0;

    // Distance of two candidates: 1000 unless contigs, strands, kind and
    // type agree; not a number when an insertion or deletion pair has no
    // length and no span.
    double distance(const SVCandidate& a, const SVCandidate& b) const;
    // Depth at and beside each breakend (and inside a deletion), spread of
    // the supporting reads and filter bits; kind "R" is left as it is.
    void annotate(SVCandidate& c) const;

    // Groups the signatures (in signature order) and appends the candidates
    // of every group in group order. Throws RuntimeError when debug_group
    // names no group.
    void cluster(const std::deque<SvEdgeSignature>& sigs, std::deque<SVCandidate>& out) const;
    void cluster_fine(int32_t group, const std::deque<SvEdgeSignature>& sigs, int32_t begin, int32_t end,
                      std::deque<SVCandidate>& out) const;
    void cluster_scan(const std::deque<SVCandidate>& in, std::deque<SVCandidate>& out) const;
    void cluster_tree(std::deque<SVCandidate>& cands, std::deque<SVCandidate>& out) const;

    // The groups [first, end) of a signature list (empty when there are
    // fewer signatures than min_sv_cluster).
    std::deque<std::pair<int32_t, int32_t>> groups(const std::deque<SvEdgeSignature>& sigs) const;
};

// Position index of the breakends of a candidate list.
class BreakendIndex {
public:
    BreakendIndex(const std::deque<SVCandidate>& cands, size_t contigCount);
    void add(int32_t index);
    // Kind "S" candidates with a breakend on tid in [lo, hi] of that strand.
    void findSplit(int32_t tid, uint32_t lo, uint32_t hi, bool strand, std::set<int32_t>& out) const;
    // Any strand; the kind test only when `splitOnly`.
    void findAny(int32_t tid, uint32_t lo, uint32_t hi, std::set<int32_t>& out, bool splitOnly) const;

private:
    const std::deque<SVCandidate>* cands_;
    std::vector<std::map<uint32_t, std::vector<std::pair<int32_t, int32_t>>>> byContig_;
};

// Appends (or merges into close candidates) the insertions recovered from
// well-supported blocks whose left and right links reach one main contig.
// Returns the number recovered.
int generate_sv(const SvCluster& cluster, std::deque<SVCandidate>& cands);

} // namespace quiravel
