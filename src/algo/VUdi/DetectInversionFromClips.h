// Inversions from soft-clip breakpoints: the two breakpoints of an
// inversion each show clipped reads whose clips are the reverse complement
// of the other breakpoint's anchored sequence. A breakpoint is a junction
// pair (an "L" and an "R" record close together) or a single record.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "algo/VUdi/DetectSomaticSV.h"

namespace quiravel {

enum class InversionMode { PairPair, SinglePair, PairSingle };

// The overlap of t placed to end at p of s, longest first: p - k for the
// first shift k whose overlap is equal, -1 when none (or t has one base).
int FindOverlap(const std::string& s, const std::string& t, int p);

// Joins the four full texts of two breakpoints into the two junction
// sequences and their junction offsets. f: X passed the gap test.
bool MergeClipSequences(const std::string& XR, const std::string& XL, const std::string& YR,
                        const std::string& YL, int aXR, int cXL, int aYR, int cYL, bool f, std::string& seq1,
                        std::string& seq2, int& lo, int& hi);

// Read support of records, each group counted once with all its members.
uint32_t CountClipSupport(const std::vector<PMUGroup>& groups, const RecordMap& records,
                          const std::vector<const PointMtStruct*>& recs);

// Tests breakpoint X (record i, or i and i + 1) against Y (j, or j and
// j + 1); true when an inversion was written, made a remapping candidate,
// or consumed for being out of the size window.
bool DetectInversionFromClips(std::vector<PointMtStruct>& recs, size_t i, size_t j, const std::string& contig,
                              FILE* out, SVDetectState& st, InversionMode mode, int32_t minSvSize,
                              int64_t maxSvSize, int32_t maxGap);

// The three enumerations over every contig: pair + pair (gap gaptolinit),
// single + pair and pair + single (gap 10).
void inversionPasses(FILE* out, SVDetectState& st, int32_t minSvSize, int64_t maxSvSize, int32_t gaptolinit);

} // namespace quiravel
