// Connected breakends after the split-read passes: breakend pairs (found by
// junction k-mers) and insertion pairs (neighbouring "L" and "R" records).
// With read-pair mode each pair becomes search ranges of the read-pair
// range index; without it each pair is scored and written at once.
#pragma once

#include <cstdint>
#include <cstdio>

#include "algo/VUdi/BNDIndex.h"
#include "algo/VUdi/DetectSomaticSV.h"

namespace quiravel {

// Neighbouring records i, i + 1 of one contig, both enabled, at most maxGap
// apart, with different sides.
bool IsJunctionPair(const std::vector<PointMtStruct>& recs, size_t i, const std::vector<PMUGroup>& groups,
                    uint32_t maxGap);

// Insertion pairs: junction pairs (gap 10) whose records both have rct
// above minSupport and at least 20 clipped bases.
BNDMap PairInsertions(RecordMap& records, const std::map<std::string, int>& contigIndex,
                      const std::vector<PMUGroup>& groups, int32_t minSupport);

// Breakend pairs: with pairendMode, the range of end1 goes into a fresh
// index (type 0 or 1 by the ends' sides); otherwise each pair with both
// ends enabled is switched off, scored and written. longest: the longest
// range added.
RPRangeIndex GenerateIntervalsFromConnectedBNDs(const BNDMap& pairs, SVDetectState& st, bool pairendMode,
                                                FILE* out, uint32_t& longest);

// Insertion pairs: ranges of both ends into type 2 of the index, or
// insertion lines.
void insertionIntervals(const BNDMap& pairs, SVDetectState& st, bool pairendMode, FILE* out,
                        RPRangeIndex& index, uint32_t& longest);

// The search range of one breakend around its position: an "L" end reaches
// 500 bases right, an "R" end 600 left.
void breakendRange(const PointMtStruct& r, uint32_t& lo, uint32_t& hi);
void insertionRanges(uint32_t p, uint32_t lRange[2], uint32_t rRange[2]);

} // namespace quiravel
