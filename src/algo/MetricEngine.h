// MetricEngine: the engine base of the metric algorithms, which count every
// read once although the walk hands a read to every window it overlaps.
//
// A read is counted by the window in which it starts. The first window of a
// work-list entry also counts the reads that start before the entry (back to
// the end of the preceding entry on the same contig, or to the contig's
// start) and reach into it: those were fetched by no earlier window, so
// every read overlapping the work list is counted exactly once, and a read
// that lies wholly in a gap never.
#pragma once

#include "algo/Algo.h"
#include "algo/Shard.h"

namespace quiravel {

class MetricEngine : public Algo::Engine {
public:
    MetricEngine(const AlgoContext& ctx, Algo& algo) : Algo::Engine(ctx, algo) {}

    // The smallest start of a read counted by the window that begins at
    // `windowStart` of the current shard. It is the rule by which the
    // read-writing algorithms write each read once (lowestWrittenStart).
    Locus countingStart(Locus windowStart) const { return countingStart(ctx->shard, windowStart); }
    static Locus countingStart(const Shard& shard, Locus windowStart) {
        return lowestWrittenStart(shard, windowStart);
    }
};

} // namespace quiravel
