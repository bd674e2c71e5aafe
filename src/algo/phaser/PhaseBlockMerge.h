// Joining two neighbouring phase blocks of one contig (the last block of
// one shard and the first of the next) when the reads they share agree on
// one orientation by enough log10 units, and keeping the extended ranges of
// neighbouring blocks apart. Runs on the merger thread only.
#pragma once

#include "algo/phaser/PhaserTypes.h"

namespace quiravel {

// pb0 precedes pb1 on one contig: pb0's extension ends where pb1 starts,
// pb1's extension starts no earlier, and both keep only their variants
// inside their extensions. Blocks on different contigs are left alone.
void fixPhaseBlockExt(PhaseBlock& pb0, PhaseBlock& pb1);

// The log10 support of the two orientations from the reads both blocks
// hold: same (haplotype 0 with 0) and flip (0 with 1); summed in name order.
void phaseLinkSupport(const PhaseBlock& pb0, const PhaseBlock& pb1, double& same, double& flip);

// Joins pb1 into pb0 when pb1's reads reach it and the orientations differ
// by at least callConf / 10 log10 units; true when joined (pb0 then holds
// the joined block and pb1 is to be discarded). Extensions are trimmed in
// either case when the contigs match. Debug output at level above 1.
bool mergePhaseBlocks(PhaseBlock& pb0, PhaseBlock& pb1, double callConf, int debugLevel);

// The debug dump of a block to standard error.
void debugoutPhaseBlock(const PhaseBlock& pb, int level);

} // namespace quiravel
