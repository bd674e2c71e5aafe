// What the graph assemblers share: the settings every caller fills in before
// `assemble`, and the evaluation of haplotypes by the read sequences they
// contain (a debugging table). An assembler is built per region, assembles
// once on the calling thread and owns nothing that outlives it.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/assembler/ReadSequenceList.h"

namespace quiravel {

class AssemblerBase {
public:
    virtual ~AssemblerBase() = default;
    virtual void assemble(GRAPH::ReadSequenceList* reads, const Haplotype& refHaplotype,
                          AssemblyResultSet& result) = 0;

    struct HapCoverInfo {
        int32_t hapIndex = 0;
        int32_t o_cover = 0;    // weighted sequences the haplotype contains
        int32_t o_distinct = 0; // ... that no other haplotype contains
        int32_t p_distinct = 0; // ... that no haplotype left when it was removed contains
        int32_t p_cover = 0;    // running sum of p_distinct, best first
    };
    // One record per haplotype (NUL-terminated bases), best first.
    static void evaluateHaps(const GRAPH::ReadSequenceList& reads, const std::vector<const char*>& haplotypes,
                             std::vector<HapCoverInfo>& result);

    bool graphOutput = false;
    int32_t debugFlags = 0;
    int32_t minBaseQuality = 0;
    int32_t pruneFactor = 2;
    int32_t maxPruneFactor = 15;
};

} // namespace quiravel
