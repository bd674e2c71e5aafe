// The full-matrix fill and walk of the reference engine, shared with the
// alternative-path aligner.
#pragma once

#include <cstdint>

#include "algo/assembler/SmithWaterman.h"

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

// Fills H and T ((R + 1) x (A + 1), row by row). With `tie` (same shape) a
// cell is marked when the path through it ties the diagonal with a gap or
// takes an insertion step; the marks are kept apart from T so gap lengths
// of any size decode.
void fullMatrixFill(const char* ref, int R, const char* alt, int A, int32_t* H, int32_t* T, uint8_t* tie,
                    const Parameters& param, OVERHANG_STRATEGY strategy);

// End cell, trailing overhang, walk and leading end into `result`; sets
// tie_flag when the walk passes a marked cell (never clears it).
void fullMatrixResult(const int32_t* H, const int32_t* T, const uint8_t* tie, int R, int A,
                      OVERHANG_STRATEGY strategy, SWPairwiseAlignmentResult& result);

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
