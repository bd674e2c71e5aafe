// Read-pair support of connected breakends: how a read raises the counters
// of the candidates whose search ranges hold it, and how breakends seen by
// reads with unmapped mates pair into insertion-like candidates.
//
// Counters of a range target are raised by several chunk tasks at once (a
// target's ranges may lie in two chunks), so they are raised atomically;
// nothing reads them before every task has finished.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "algo/VUdi/BNDIndex.h"
#include "algo/VUdi/DetectSomaticSV.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class Read;

// What the read-pair stage knows of a read it uses.
struct ReadPairInfo {
    int type = 0; // 0 mate on the opposite strand, 1 same strand, 2 mate unmapped
    bool isTumor = false;
    bool isForward = false;
    uint32_t pos = 0;
    uint32_t readEnd = 0;
    uint32_t matePos = 0;
    uint32_t mateEnd = 0;
    std::string mateName; // the mate's contig name
};

// The mate records of a window (those at or after its start) by read name.
using MateRecordsByName = std::map<std::string, std::vector<const VCFCache::Event*>>;

// Whether the read takes part, and its facts. A mapped pair is used once:
// from the read whose contig name sorts first as text, or from the lower
// read on one contig. A mate record that is missing, not unique or lacks an
// item leaves the read out. minMapq: the low byte of the minimum; 255 is
// never used.
bool GetMateRecord(const Read& read, uint32_t start, uint32_t end, const std::string& contig,
                   const MateRecordsByName& mates, int tumorSample, int minMapq, ReadPairInfo& out);

// The part of one range map [type][strand][contig] whose starts lie in
// [lo, hi); `set` when it is not empty.
struct RangeSelection {
    bool set = false;
    std::map<uint32_t, std::vector<RPRangeStruct>>::const_iterator first, last;
};

RangeSelection selectRanges(const RPRangeIndex& index, int type, int strand, int32_t contig, uint32_t lo,
                            uint32_t hi);

// One read: type 0 (mate on the opposite strand), 1 (same strand) or 2
// (mate unmapped). Uses the selection [type][isForward]: every range
// starting at or below pos and ending after it counts the read: types 0
// and 1 when the target's contig2 is the mate contig and matePos lies in
// [mateLo, mateHi) (count3 tumor, count4 normal); type 2 by sample and
// strand (count1 tumor forward, count2 tumor reverse, count3 normal
// forward, count4 normal reverse).
void CountRangeSupport(const RangeSelection (&selections)[3][2], int32_t mateContig, uint32_t pos, int type,
                       bool isTumor, bool isForward, uint32_t matePos);

// Mate-unmapped reads near each breakend of a task: [0] reverse reads,
// [1] forward reads, by breakend number (end1 the breakend, tumor count in
// count1, normal count in count3).
using UnmappedEnds = std::map<uint32_t, BNDIndex>;
// Insertion-like pairs by position.
using UnmappedPairs = std::map<uint32_t, std::vector<BNDIndex>>;

// One pair of records a, b (b scanned for a); true when the scan of b
// records should stop.
bool PairUnmappedMateEnds(const BNDIndex& a, const BNDIndex& b, int32_t contigIndex, uint32_t maxGap,
                          uint32_t minTumor, UnmappedPairs& out, bool swapped);
// Both scans: forward-read records against reverse-read ones, then the
// other way round.
void PairUnmappedMates(const UnmappedEnds (&ends)[2], int32_t contigIndex, uint32_t maxGap, uint32_t minTumor,
                       UnmappedPairs& out);

} // namespace quiravel
