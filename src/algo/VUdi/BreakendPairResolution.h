// Breakend-pair resolution: three of the resolution phases of the read-pair
// stage turn breakend-pair candidates into pairs of "bnd_" records of the
// unsorted structural-variant output. Phase 1 takes the driver's pairs that
// read pairs support or whose ends lie at a normal insert-size distance;
// phase 3 those still left with one end near a called breakpoint of the
// complementary orientation; phase 5 the read-pair stage's links. Each
// written candidate consumes its two breakends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/VUdi/BNDIndex.h"
#include "algo/VUdi/DetectSomaticSV.h"
#include "algo/VUdi/InsertionResolution.h"
#include "algo/VUdi/QualScore.h"

namespace quiravel {

class FAHandle;

// What the phases share.
struct BreakendPairOutput {
    FILE* out = nullptr;
    std::vector<PMUGroup>* groups = nullptr;
    CalledPositions* called = nullptr; // two entries
    const QualScore* score = nullptr;
    int32_t minIsize = 0, maxIsize = 0, isizeMargin = 0;
    bool unscaledShift = false;
    uint32_t proximity = 300;
    FAHandle* reference = nullptr; // may be null
    const std::vector<const Contig*>* contigs = nullptr;
    uint32_t* counter = nullptr; // the "bnd_" number of the next record
    double callThreshold = 30;
    double passThreshold = 30;
    bool hasNormal = true;
};

// Phase 1.
void ResolveBreakendPairs(BNDMap& candidates, const BreakendPairOutput& o);
// Phase 3.
void ResolveNearBreakendPairs(BNDMap& candidates, const BreakendPairOutput& o);
// Phase 5.
void ResolveLinkedBreakends(BNDMap& candidates, const BreakendPairOutput& o);

// Consumes, scores (crediting the distance to a called breakpoint) and
// writes one candidate of phase 3.
void WriteNearBreakendPair(const BNDIndex& e, const BreakendPairOutput& o, uint32_t distance);
// The distance from one end to the nearest called breakpoint of the
// complementary orientation on its contig; 2147483647 when none.
int64_t DistanceToComplementary(const PointMtStruct& end, uint32_t pos, const std::string& contig,
                                const CalledPositions& called);
// Frees the records of a resolved map; the map is left empty.
void ReleaseBreakendLinks(BNDMap& candidates);

} // namespace quiravel
