// The multi-k-mer path assembler: for one region it adapts its smallest
// k-mer size and prune factor to the region's depth and read length, threads
// the reads once at that size and grows the k-mer size one base at a time
// over a compact path graph; its paths become haplotypes through a selection
// step with two cigar strategies.
//
// An assembly that gives up is not an error: the reference haplotype is
// added first, so a failed region yields it alone.
//
// An assembler is built per region by one caller thread, has its fields set
// directly and is used once; it shares nothing with other assemblers but
// the process-wide timers and the "HCAssembler" logger. The same input gives
// the same haplotypes, cigars and dumps in any process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "algo/assembler/AssemblerBase.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/KmerEstimateParams.h"
#include "algo/assembler/KmerPathGraph.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

// The path graph of one region, ready for haplotype selection
// (HAS_VARIATION) or not (FAILED), with the isolated k-mers collected on the
// way.
struct KmerPathAssembly {
    AssemblyResult::AssemblyStatus status = AssemblyResult::FAILED;
    std::unique_ptr<GRAPH::KmerPathGraph> graph;
    std::unique_ptr<std::vector<HaplotypeInfo>> isolated;
};

class MultiKmerAssembler : public AssemblerBase {
public:
    MultiKmerAssembler() { initKmerEstimateParams(estimateParams); }

    // Assembles one region into `result`, the reference haplotype first.
    // Changes minKmerSize, maxKmerSize and pruneFactor for the rest of the
    // object's life: callers make one assembler per region.
    void assemble(GRAPH::ReadSequenceList* reads, const Haplotype& refHaplotype,
                  AssemblyResultSet& result) override;

    // The read list of a region, as HCLocalAssembler::addReads fills it.
    // With maskInactiveMismatches, every aligned read base that differs from
    // the reference where positionScores (one per reference position from
    // the reference haplotype's start) is at least activeThreshold first
    // gets quality 0, so scattered sequencing errors away from the region's
    // active positions split reads instead of seeding k-mers; positions
    // without a score are left alone. With debugFile, the active positions
    // are listed before the clips.
    std::unique_ptr<GRAPH::ReadSequenceList> addReads(const std::vector<ReadClip>& clips,
                                                      const Haplotype& refHaplotype,
                                                      const std::vector<Haplotype*>& activeAlleles,
                                                      FILE* debugFile, int minLength,
                                                      const std::vector<double>& positionScores) const;

    // Threads the reads at minKmerSize, prunes weak chains, converts the
    // graph and grows the k-mer size until maxKmerSize is reached or no
    // larger size can change the graph's shape.
    std::unique_ptr<KmerPathAssembly> buildKmerPathGraph(GRAPH::ReadSequenceList* reads,
                                                         const Haplotype& refHaplotype);
    // Turns the graph's paths and the isolated k-mers into haplotypes. A
    // graph with more paths than the enumeration allows adds nothing (a WARN
    // line names the region).
    void selectHaplotypes(KmerPathAssembly* assembly, const Haplotype& refHaplotype,
                          AssemblyResultSet& result, GRAPH::ReadSequenceList* reads);
    // Aligns every path to the reference; dangling paths are spliced into
    // the reference or, with realignDangling, re-aligned and clipped.
    static void computeCigar(std::vector<HaplotypeInfo>& paths, AssemblyResultSet& result,
                             const Haplotype& refHaplotype, int debugFlags, bool realignDangling,
                             int minKmerSize);
    // Aligns each path to the most similar haplotype accepted so far and
    // projects its cigar onto the reference. `result` must hold the
    // reference haplotype alone.
    static void computeCigarIterative(std::vector<HaplotypeInfo>& paths, AssemblyResultSet& result,
                                      const Haplotype& refHaplotype, int debugFlags);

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
