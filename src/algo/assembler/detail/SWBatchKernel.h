// Many alts against one ref in one fill: each 16-bit lane of a 256-bit
// vector holds the cell of another alt (rows over the alt, columns over the
// ref, as the AR engines lay them out), so a row is filled column by column
// with no scan across lanes. Every comparison is the one the row fills make
// (detail/SWRowFill.h), on the same integers, so each lane's trace bytes and
// last-column and last-row values are those of its pair alone.
//
// The lanes hold absolute scores: batchFits proves, from the weights and the
// lengths, that no score, gap candidate or sum formed on the way leaves 16
// bits, so no saturation ever changes a value. Pairs it does not admit are
// aligned one by one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "algo/assembler/SmithWaterman.h"

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

constexpr int kBatchLanes = 16;

struct BatchFill {
    const char* cols = nullptr; // the ref, shared by every lane
    int NC = 0;
    const char* rows[kBatchLanes] = {}; // each lane's alt; null: an unused lane
    int NR[kBatchLanes] = {};
    int maxNR = 0; // rows of the fill: the longest alt
    const Parameters* param = nullptr;
    OVERHANG_STRATEGY strategy = CLIP_OVERHANG; // not LOCAL_ALIGNMENT
    // Rows startRow..endRow - 1 are filled from the row state in the
    // scratch (startRow 0 lays out the top boundary first), which holds the
    // state after endRow - 1 on return.
    int startRow = 0;
    int endRow = 0;
    // Outputs, in memory owned by the caller. Trace byte of lane k, cell
    // (i, j): trace[((i - startRow) * NC + j) * 16 + k], plus 32 bytes of
    // slack.
    uint8_t* trace = nullptr;
    int16_t* lastCol = nullptr;         // maxNR x 16: H(i, NC - 1) of every lane
    int32_t* lastRow[kBatchLanes] = {}; // NC each: the lane's last row, or null
};

// True when every value of the fill of alts up to maxNR bases against NC
// ref bases fits a 16-bit lane with these weights.
bool batchFits(const Parameters& p, int NC, int maxNR);
// True when the processor reports AVX2 and neither "swavx2" nor "swbatch"
// is 0 (tests may override, see setBatchFillOverride).
bool batchFillAvailable();
// Tests: 0 off, 1 on when the processor has AVX2, -1 back to the default.
void setBatchFillOverride(int value);

// Scratch bytes: the row state (scores and vertical gaps, 64 bytes per
// column) first, then the column letters and the row profile.
size_t batchScratch(int NC);
inline size_t batchStateBytes(int NC) {
    return static_cast<size_t>(NC) * 64;
}

void fillBatchAVX2(BatchFill& f, uint8_t* scratch);

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
