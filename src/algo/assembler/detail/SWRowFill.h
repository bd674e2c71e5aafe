// The row fill shared by the RA engines (rows over the ref) and the AR
// engines (rows over the alt): one score row, one vertical-gap row, one
// trace byte per cell. The plain fill and the vector kernels produce the same
// trace bytes, last-column and last-row values and local best cell.
//
// Trace byte of a cell: d ^ (7 * ov) ^ (15 * oh), XORed with 31 when the
// local floor was hit. d: 0 diagonal; 1 the gap compared first (the one that
// consumes alt bases), strictly better than the diagonal; 2 or 3 the other
// gap, strictly better than both (3 when the diagonal was at least the first
// gap). ov/oh: the vertical/horizontal gap candidate of the next cell is
// opened from this cell.
#pragma once

#include <cstddef>
#include <cstdint>

#include "algo/assembler/SmithWaterman.h"

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

struct RowFill {
    const char* rows = nullptr; // the sequence along the rows
    int NR = 0;
    const char* cols = nullptr; // the sequence along the columns
    int NC = 0;
    const Parameters* param = nullptr;
    OVERHANG_STRATEGY strategy = CLIP_OVERHANG;
    bool verticalFirst = false; // AR: the vertical gap is the alt gap
    // Outputs, in memory owned by the caller.
    uint8_t* trace = nullptr;   // NR * NC bytes, plus 16 bytes of slack
    int32_t* lastCol = nullptr; // NR values: score in the last column per row
    int32_t* lastRow = nullptr; // NC values: the last row's scores (may be null)
    // Stitched prepared alignment (vector fills, no local floor): only rows
    // startRow.. are computed, and the state after n rows is kept at
    // rowState + n * rowStateBytes, so later alts can resume from any row.
    int startRow = 0;
    uint8_t* rowState = nullptr;
    size_t rowStateBytes = 0;
    // Vector fills: trace[0] and the first kept row state belong to this row
    // (a fill over a block of rows keeps only that block's bytes).
    int firstKeptRow = 0;
    // LOCAL_ALIGNMENT best cell (row -1, column -1, score 0 when none).
    int bestRow = -1;
    int bestCol = -1;
    int32_t bestScore = 0;

    // A fill of `rows` down against `cols` across, outputs still unset.
    static RowFill of(const char* rows, int NR, const char* cols, int NC, const Parameters& param,
                      OVERHANG_STRATEGY strategy, bool verticalFirst) {
        RowFill f;
        f.rows = rows;
        f.NR = NR;
        f.cols = cols;
        f.NC = NC;
        f.param = &param;
        f.strategy = strategy;
        f.verticalFirst = verticalFirst;
        return f;
    }
};

// Letter count of the profile: the alphabet's size, else 5 ("ACGTN").
inline int profileSize(const Parameters& p) {
    return p.alphabet_size ? p.alphabet_size : 5;
}
inline const uint8_t* codeTable(const Parameters& p) {
    return p.alphabet_index ? p.alphabet_index.get() : base_code_table.data();
}

// Scratch bytes the fills need beyond the caller's outputs.
size_t plainScratch(int NC, int P);
size_t vectorScratch(int NC, int P);
// Bytes of one kept row state of the vector fills: eight 16-bit score and
// vertical-gap lanes per block of eight columns, relative to a 32-bit base
// per block; H(n, j + 1) = base[j / 8] + score lane j.
inline size_t vectorRowStateBytes(int NC) {
    const size_t nb = (NC + 7) / 8;
    return (nb * 32 + nb * 4 + 15) & ~size_t(15);
}

// False when 16-bit lanes could overflow with these weights; such calls go
// to the plain fill, whose results are the same.
bool vectorSafe(const Parameters& p);
// The most one column can change a score by: the largest weight plus both
// gap weights, in absolute value. Lanes of a block of n columns stay in 16
// bits while n times this is below 32768.
int64_t columnStep(const Parameters& p);

// The vector fills' profile: for each letter of the alphabet, the weights of
// the columns in blocks of `lanes` 16-bit values (0 past the last column),
// letter after letter.
void laneProfile(const RowFill& f, int lanes, int16_t* out);
// Row 0 (the top boundary) of block b of a vector fill: returns the block's
// base and writes its lanes' scores and vertical-gap values relative to it.
int32_t boundaryLanes(const RowFill& f, int lanes, int b, int16_t* hs, int16_t* vs);

void fillPlain(RowFill& f, uint8_t* scratch);
void fillSSE2(RowFill& f, uint8_t* scratch);
void fillSSE4(RowFill& f, uint8_t* scratch);

// Local best-cell rule: greater score, or equal and closer to the diagonal;
// with `refMajor` (AR rows over the alt) equal distance goes to the smaller
// column, which reproduces the reference engine's scan order.
inline bool betterLocal(int32_t v, int i, int j, const RowFill& f) {
    if (v != f.bestScore) return v > f.bestScore;
    int d = i > j ? i - j : j - i;
    int bd = f.bestRow > f.bestCol ? f.bestRow - f.bestCol : f.bestCol - f.bestRow;
    if (d != bd) return d < bd;
    return f.verticalFirst && j < f.bestCol;
}

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
