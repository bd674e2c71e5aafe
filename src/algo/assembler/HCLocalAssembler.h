// The read-threading assembler of the haplotype callers. For one region it
// threads the read sequences into a k-mer graph per configured k-mer size,
// gives up sizes whose graph has a cycle or too little complexity (trying
// larger sizes when none is left), prunes weak chains, keeps what connects to
// the reference, converts the graph into a sequence graph, cleans and
// simplifies it, and turns the best source-to-sink paths of every usable
// graph into haplotypes with cigars against the reference.
//
// An assembler is built per region by one caller thread, has its fields set
// directly, assembles once and is deleted; it shares nothing with other
// assemblers but the process-wide timers and the "HCAssembler" logger. The
// same input gives the same haplotypes, cigars and dumps in any process.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/AssemblerBase.h"
#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/SeqKmerGraph.h"
#include "algo/assembler/SeqStringGraph.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

class Read;

// A read given by its query range and qualities instead of a clip.
struct ReadRecord {
    const Read* read = nullptr;
    int32_t queryStart = 0;
    int32_t queryEnd = 0;
    const uint8_t* quals = nullptr; // addressed by query offset
};

// Copies into `out` a subset of `clips` whose depth per start position is
// about maxDepth; the same input always selects the same clips in the same
// order. Every start position that has clips keeps at least one.
void downsampleReadClips(const std::vector<ReadClip>& clips, std::vector<ReadClip>& out, int regionLength,
                         int maxDepth);

class HCLocalAssembler : public AssemblerBase {
public:
    // Shown every graph after each stage of an assembly, under the stage's
    // dump name, whether or not dumps are written: tests check the graphs'
    // invariants this way. It must not change the graphs.
    class StageObserver {
    public:
        virtual ~StageObserver() = default;
        virtual void kmerGraph(const std::string& stage, GRAPH::SeqKmerGraph& g) = 0;
        virtual void seqGraph(const std::string& stage, GRAPH::SeqStringGraph& g) = 0;
    };

    // A result with the sequence graph it owns (none for FAILED).
    struct GraphResult {
        std::unique_ptr<GRAPH::SeqStringGraph> graph;
        std::unique_ptr<AssemblyResult> result;
    };

    void assemble(GRAPH::ReadSequenceList* reads, const Haplotype& refHaplotype,
                  AssemblyResultSet& result) override;

    // The read list of a region: the reference, the active alleles, then the
    // usable runs of the clips' reads (qualities capped over mate overlaps).
    // The list points into the clips' reads, the haplotypes and the read
    // groups, which the caller keeps while the list is used.
    std::unique_ptr<GRAPH::ReadSequenceList> addReads(const std::vector<ReadClip>& clips,
                                                      const Haplotype& refHaplotype,
                                                      const std::vector<Haplotype*>& activeAlleles,
                                                      FILE* debugFile, int minLength) const;
    std::unique_ptr<GRAPH::ReadSequenceList> addReads(const std::vector<ReadRecord>& reads,
                                                      const Haplotype& refHaplotype,
                                                      const std::vector<Haplotype*>& activeAlleles,
                                                      int minLength) const;

    void createGraphs(GRAPH::ReadSequenceList* reads, const Haplotype& refHaplotype,
                      std::vector<GraphResult>& results);
    // Null result when the size is given up.
    GraphResult createGraph(GRAPH::ReadSequenceList* reads, const Haplotype& refHaplotype, int kmerSize,
                            bool allowLowComplexity, bool allowNonUniqueRefKmers,
                            bool cycleCheckAfterPruning);
    AssemblyResult::AssemblyStatus cleanupSeqGraph(GRAPH::SeqStringGraph& graph);
    void findBestPaths(const std::vector<GRAPH::SeqStringGraph*>& graphs, const Haplotype& refHaplotype,
                       AssemblyResultSet& result);
    // Logs a WARN line on "HCAssembler" when the reference path does not
    // spell the reference haplotype; the assembly goes on.
    static void sanityCheckReferenceGraph(GRAPH::SeqStringGraph& graph, const Haplotype& refHaplotype);
    // Removes the non-reference edges that lead into the reference source or
    // out of the reference sink through non-reference edges only.
    static void fixRefSourceSink(GRAPH::SeqStringGraph& graph);
    // "ReadThreadingAssembler{kmerSizes=[10 25 }"
    std::string toString() const;

    int32_t maxPathsPerGraph = 128;
    bool recoverDangling = true;
    int32_t minDanglingLength = 4;
    const std::vector<int32_t>* kmerSizes = nullptr; // the caller's
    bool keepKmerSizes = false;
    int32_t singleSampleCapacity = 1;
    bool cleanKmerGraph = true;
    bool skipSeqGraphCleanup = false;
    bool allowNonUniqueRefKmers = false;
    bool cycleCheckAfterPruning = false;
    IdFactory kmerGraphIds;
    IdFactory seqGraphIds;
    bool adaptivePruning = false;
    double pruneInitError = 0.001;
    double pruneMinLod = 1.0;
    double pruneMinSeedLod = 4.0;
    int32_t pruneMaxVariants = 100;
    StageObserver* stageObserver = nullptr; // not owned; null in ordinary runs

private:
    bool dumping() const { return graphOutput || (debugFlags & 4); }
    std::string dumpName(const Haplotype& refHaplotype, const char* fmt, int kmerSize) const;
};

} // namespace quiravel
