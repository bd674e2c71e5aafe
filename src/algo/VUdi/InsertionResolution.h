// Insertion resolution: three of the resolution phases of the read-pair
// stage turn insertion candidates into "ins_" records of the unsorted
// structural-variant output. Phase 2 takes the candidates of neighbouring
// clips with tumor support on both sides and at most one normal read; phase
// 4 the ones still left whose sides have support or lie near a called
// breakpoint; phase 6 the pairs built from reads with unmapped mates. Each
// written candidate consumes its two breakends, so a breakend yields at
// most one record over all phases.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/VUdi/BNDIndex.h"
#include "algo/VUdi/DetectSomaticSV.h"
#include "algo/VUdi/QualScore.h"
#include "readdata/io/Locus.h"

namespace quiravel {

class FAHandle;

// Candidates by contig name and key, held by value.
using InsertionMap = std::map<std::string, std::map<uint32_t, std::vector<BNDIndex>>>;
// Confident calls: [0] breakends of orientation 'L', [1] the others; by
// contig name and position, a count.
using CalledPositions = std::vector<std::map<std::string, std::map<uint32_t, uint32_t>>>;

// What the phases share.
struct InsertionOutput {
    FILE* out = nullptr;
    std::vector<PMUGroup>* groups = nullptr;
    CalledPositions* called = nullptr; // two entries
    const QualScore* score = nullptr;
    double passThreshold = 30;
    double callThreshold = 30;
    uint32_t* counter = nullptr; // the "ins_" number of the next record
    uint32_t minPairSupport = 2;
    uint32_t proximity = 300;
    FAHandle* reference = nullptr; // may be null
    const std::vector<const Contig*>* contigs = nullptr;
    bool hasNormal = true;
};

// Phase 2.
void ResolveInsertionPairs(InsertionMap& candidates, const InsertionOutput& o);
// Phase 4.
void ResolveNearInsertionPairs(InsertionMap& candidates, const InsertionOutput& o);
// Phase 6.
void ResolveUnmappedInsertions(InsertionMap& candidates, const InsertionOutput& o);

// {backward, forward}: the distance from pos1 back to the nearest called
// 'L' position at or before it and on to the nearest other one at or after
// it; 2147483647 when there is none.
void DistanceToCalled(const BNDIndex& e, const CalledPositions& called,
                      const std::vector<const Contig*>& contigs, int64_t& backward, int64_t& forward);
// Consumes, scores and writes one candidate of phase 4.
void WriteNearInsertion(const BNDIndex& e, const InsertionOutput& o, int64_t backward, int64_t forward);

} // namespace quiravel
