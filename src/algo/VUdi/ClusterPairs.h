// Pair clustering and resolution, the read-pair stage of DetectSomaticSV:
// the breakends are seeded and indexed, the reads of every contig are read
// again in chunk tasks that count the read pairs supporting the candidates
// found so far, link breakends that read pairs span and pair breakends seen
// by reads with unmapped mates; then six phases turn every candidate into
// "bnd_" and "ins_" records, those with direct evidence first.
//
// The chunk tasks return what they find; it is merged after the wait in
// chunk order, so the records do not depend on the number of threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/VUdi/BNDIndex.h"
#include "algo/VUdi/DetectSomaticSV.h"
#include "algo/VUdi/InsertionResolution.h"
#include "algo/VUdi/QualScore.h"

namespace quiravel {

class FAHandle;
class ReadCache;
class VCFCache;
class thread_coop;

struct ClusterPairsInputs {
    thread_coop* coop = nullptr;     // null: the chunks run at once, in order
    const VCFCache* mates = nullptr; // the mate evidence; each task reads a clone
    ReadCache* reads = nullptr;      // the run's reads, cloned per worker; null: no read pass
    FAHandle* reference = nullptr;   // REF bases, and the reads' filters; may be null
    uint32_t windowSize = 1000;
    // The contigs walked, by contig number (contigNumbers gives the number).
    const std::vector<const Contig*>* contigs = nullptr;
    const std::map<std::string, int>* contigNumbers = nullptr;
    RecordMap* breakends = nullptr;
    std::vector<PMUGroup>* groups = nullptr;
    uint32_t forwardExtension = 100;
    bool resolveBreakends = true;  // read-pair links and phases 1, 3, 5
    bool resolveInsertions = true; // unmapped-mate pairs and phases 2, 4, 6
    uint32_t chunkStep = 1000000;
    uint32_t sideMatch = 10;
    int32_t isizeMargin = 500, minIsize = -500, maxIsize = 1000;
    uint32_t minPairDistance = 150, maxPairDistance = 0xffffffffu;
    uint32_t minOverlap = 40;
    int32_t maxShift = 60;
    uint32_t minSeedSupport = 2;
    uint32_t maxInsertionGap = 10;
    bool unscaledShift = false;
    const QualScore* score = nullptr;
    double callThreshold = 30, passThreshold = 30;
    CalledPositions* called = nullptr; // two entries
    FILE* out = nullptr;
    uint32_t* insertionCounter = nullptr;
    uint32_t* breakendCounter = nullptr;
    // The driver's candidates; the range index points into both. The
    // breakend pairs are released after phase 3.
    BNDMap* breakendPairs = nullptr;
    const BNDMap* insertionPairs = nullptr;
    const RPRangeIndex* ranges = nullptr;
    uint32_t longestRange = 0;
    uint32_t proximity = 300;
    uint32_t minPairSupport = 10;
    int tumorSample = -1;
    uint32_t flagMask = 0;
    int minMapq = 0;
    bool hasNormal = true;
    bool debug = false;
};

void ClusterPairs(const ClusterPairsInputs& in);

// The progress line of the chunk traversal.
std::string chunkProgressLine(int percent, double elapsed, int64_t currentBytes, int64_t peakBytes);

} // namespace quiravel
