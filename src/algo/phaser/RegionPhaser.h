// Phasing of one region of selected variants from its reads, on two levels:
// the region's events are cut into windows of at most 2000 bases whose reads
// are clustered into local haplotypes; every read becomes a thread of local
// haplotypes through the windows; the threads build a graph that is pruned,
// split where threads cross and split into two haplotypes by dynamic
// programming. The two haplotypes are cut at windows both pass through
// alike, each piece is grown into an event phase block, the blocks are
// linked by the reads they share, and the result becomes at most one phase
// block with its BED regions.
//
// Runs on the calling engine's thread; the reads stay the read cache's.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "algo/phaser/PhaserTypes.h"
#include "algo/phaser/VariantPhaserOptions.h"

namespace quiravel {

class Read;

struct RegionInput {
    const VariantPhaserParam* param = nullptr;
    const char* contig = nullptr;   // the shard's contig, borrowed
    uint32_t firstLocus = 0;        // pos of the region's first selected variant
    uint32_t lastLocus = 0;         // pos of its last
    std::vector<SNPEvent> events;   // tracker events within the region's read span
    std::vector<const Read*> reads; // the region's reads, in cache order
    const ReadVariantTracker* tracker = nullptr;
    int debugLevel = 0;
};

// Appends at most one phase block to `blocks` and its regions to
// `blockRegions`. Throws RuntimeError "Not support yet!" for a ploidy other
// than 2.
void phaseRegion(const RegionInput& in, std::deque<PhaseBlock>& blocks,
                 std::deque<std::deque<PhaseRegion>>& blockRegions);

} // namespace quiravel
