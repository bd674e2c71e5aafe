// The multi-k-mer path assembler: for one region it adapts its smallest
// k-mer size and prune factor to the region's depth and read length, threads
// the reads once at that size and grows the k-mer size one base at a time
// over a compact path graph; its paths become haplotypes through a selection
// step with two cigar strategies.
//
// Built so far: the settings, `init`, the depth-driven estimation and the
// cigar clean-up of the iterative strategy. The class stays abstract until
// its `assemble` (path graph and selection) joins it, so no caller can build
// an assembler that returns nothing.
//
// An assembler is built per region by one caller thread, has its fields set
// directly and is used once; it shares nothing with other assemblers but
// the process-wide timers.
#pragma once

#include <cstdint>

#include "algo/assembler/AssemblerBase.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/KmerEstimateParams.h"

namespace quiravel {

class MultiKmerAssembler : public AssemblerBase {
public:
    MultiKmerAssembler() { initKmerEstimateParams(estimateParams); }

    // Takes the caller's estimation block and the depth it expects.
    void init(const KmerEstimateParams& params, int depth) {
        estimateParams = params;
        minDp = depth;
    }

    // May raise minKmerSize and pruneFactor for reads of this average
    // length at depth minDp (see estimateKmerParameters).
    void estimateParameter(int avgReadLen);
    // The same, only when minDp reaches the block's minDepth, as an assembly
    // runs it; true when the estimation ran.
    bool estimateParameterIfDeep(int avgReadLen);

    // Rewrites the cigar of `hap` against the reference haplotype `ref` so
    // that mismatches are M, a deletion and an insertion of equal length
    // between matches become M, unequal ones the difference as I or D, and
    // unmatched ends soft clips (a leading one moves hap's start); hap's end
    // follows the new cigar's reference length. An operation other than M,
    // =, X, I, S or D in the cigar is a programming error that stops the
    // process.
    static void normalizeHapCigar(const Haplotype& ref, Haplotype& hap);

    int32_t minKmerSize = 25;
    int32_t maxKmerSize = 25;
    int32_t maxIndelSize = 100;
    int32_t maxHaplotypes = 16;
    int32_t maxNonPathVertices = 100000;
    int32_t minDp = 10;
    KmerEstimateParams estimateParams;
    double activeThreshold = 0;
    bool maskInactiveMismatches = false;
    bool realignDanglingHaplotypes = false;
    bool iterativeCigar = false;
};

} // namespace quiravel
