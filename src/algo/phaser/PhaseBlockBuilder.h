// Turns a region's final event phase block into a phase block for the
// output (its phased range, read span, extended range, variants with status
// tags and haplotype alleles, per-read mismatch weights) and classifies
// every position of the extended range for the BED output: phased, low
// coverage, biased, poor, or outside the pileup window.
//
// Regions hold 0-based half-open positions and are written as stored.
#pragma once

#include <deque>
#include <vector>

#include "algo/phaser/EvtPhaseBlock.h"
#include "algo/phaser/PhaserTypes.h"
#include "algo/phaser/ReadEvtThread.h"
#include "algo/phaser/VariantPhaserOptions.h"

namespace quiravel {

// Appends r to q, merging it into the last region when they touch with
// equal flags and trimming the part that the last region already covers.
// Changes r when it trims it.
void appendPhaseRegion(std::deque<PhaseRegion>& q, PhaseRegion& r);

// Fills `block` and `regions` from an event block left by update with
// hc_s < hc_e. False, with nothing to output, when no read that is not poor
// spans an unflagged event.
bool generatePhaseBlock(const EvtPhaseBlock& eb, const VariantPhaserParam& param, const char* contig,
                        const std::vector<SNPEvent>& events, const std::vector<ReadEvtThread>& reads,
                        const ReadVariantTracker& tracker, PhaseBlock& block,
                        std::deque<PhaseRegion>& regions);

} // namespace quiravel
