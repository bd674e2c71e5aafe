/*
 * Fills an alignment matrix with affine gaps row by row in 32-bit arithmetic, and prepares the
 * 16-bit score and boundary tables for filling several columns at once. The plain fill keeps one
 * row of scores and one of vertical gaps in caller-supplied scratch, and writes a trace byte per
 * cell plus the last row and column into the RowFill. A separate test on the scoring parameters
 * tells whether they are small enough for 16-bit lanes.
 */
#include "algo/assembler/detail/SWRowFill.h"

#include <cstdlib>

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

// Room for the score row, the vertical gap row and P profile rows: NC = 100 and P = 5 need 2800
// bytes.
size_t plainScratch(int NC, int P) {
    return static_cast<size_t>(P + 2) * NC * sizeof(int32_t);
}

int64_t columnStep(const Parameters& p) {
    int64_t maxPair;
    if (p.w_matrix) {
        maxPair = 0;
        int n = p.alphabet_size * p.alphabet_size;
        for (int k = 0; k < n; ++k) maxPair = std::max<int64_t>(maxPair, std::llabs(p.w_matrix[k]));
    } else {
        maxPair = std::max(std::llabs(p.w_match), std::llabs(p.w_mismatch));
    }
    return maxPair + std::llabs(p.w_open) + std::llabs(p.w_extend);
}

// The largest step that passes is 4095, since 8 * 4096 is already 32768. Pair scores within that
// bound also survive the int16_t cast in laneProfile.
bool vectorSafe(const Parameters& p) {
    return 8 * columnStep(p) < 32768;
}

// Rows are padded with zeros to whole blocks: NC = 10 with 8 lanes gives 16 entries per letter,
// the last six zero.
void laneProfile(const RowFill& f, int lanes, int16_t* out) {
    const Parameters& p = *f.param;
    const int P = profileSize(p), nb = (f.NC + lanes - 1) / lanes;
    const uint8_t* code = codeTable(p);
    for (int c = 0; c < P; ++c) {
        const char letter = p.alphabet ? p.alphabet[c] : default_alphabet[c];
        for (int j = 0; j < nb * lanes; ++j) {
            int32_t s = 0;
            if (j < f.NC)
                s = p.w_matrix ? p.w_matrix[c * P + code[static_cast<uint8_t>(f.cols[j])]]
                               : (f.cols[j] == letter ? p.w_match : p.w_mismatch);
            out[static_cast<size_t>(c) * nb * lanes + j] = static_cast<int16_t>(s);
        }
    }
}

namespace {
int16_t sat16(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
} // namespace

// Lanes hold offsets from the returned 32-bit base, which keeps them small however far right the
// block lies. With 8 lanes, b = 1, open -10 and extend -1, the base is -18 and lane 3 gets hs = -3
// and vs = -13.
int32_t boundaryLanes(const RowFill& f, int lanes, int b, int16_t* hs, int16_t* vs) {
    const Parameters& p = *f.param;
    const bool gapBoundary = f.strategy == GAP_OVERHANG || f.strategy == LEADING_GAP_OVERHANG;
    const int32_t m0 = gapBoundary ? p.w_open : 0, h = gapBoundary ? p.w_extend : 0;
    const int32_t B = m0 + lanes * b * h;
    for (int k = 0; k < lanes; ++k) {
        const int32_t s = m0 + (lanes * b + k) * h;
        hs[k] = sat16(static_cast<int64_t>(s) - B);
        vs[k] = sat16(static_cast<int64_t>(s) + p.w_open - B);
    }
    return B;
}

void fillPlain(RowFill& f, uint8_t* scratch) {
    const Parameters& p = *f.param;
    const int NC = f.NC, P = profileSize(p);
    int32_t* score = reinterpret_cast<int32_t*>(scratch);
    int32_t* vert = score + NC;
    int32_t* prof = vert + NC;
    const uint8_t* code = codeTable(p);
    for (int c = 0; c < P; ++c) {
        char letter = p.alphabet ? p.alphabet[c] : default_alphabet[c];
        for (int j = 0; j < NC; ++j) {
            prof[c * NC + j] = p.w_matrix ? p.w_matrix[c * P + code[static_cast<uint8_t>(f.cols[j])]]
                                          : (f.cols[j] == letter ? p.w_match : p.w_mismatch);
        }
    }
    const bool gapBoundary = f.strategy == GAP_OVERHANG || f.strategy == LEADING_GAP_OVERHANG;
    const bool local = f.strategy == LOCAL_ALIGNMENT;
    const int32_t m0 = gapBoundary ? p.w_open : 0, h = gapBoundary ? p.w_extend : 0;
    const int32_t wo = p.w_open, we = p.w_extend;
    for (int j = 0; j < NC; ++j) {
        score[j] = m0 + j * h;
        vert[j] = score[j] + wo;
    }
    f.bestRow = f.bestCol = -1;
    f.bestScore = 0;
    for (int i = 0; i < f.NR; ++i) {
        const int32_t* pr = prof + code[static_cast<uint8_t>(f.rows[i])] * NC;
        // The diagonal of column 0 is the corner, 0, for the first row and the boundary cell of
        // the row above after that.
        int32_t diagIn = i == 0 ? 0 : m0 + (i - 1) * h;
        int32_t F = m0 + i * h + wo;
        uint8_t* tr = f.trace + static_cast<size_t>(i) * NC;
        for (int j = 0; j < NC; ++j) {
            int32_t Ev = vert[j];
            int32_t diag = diagIn + pr[j];
            // Both comparisons below are strict, so a tie goes to the diagonal first, then to X;
            // verticalFirst picks which gap that is.
            int32_t X = f.verticalFirst ? Ev : F, Y = f.verticalFirst ? F : Ev;
            bool mX = X > diag;
            int32_t b1 = mX ? X : diag;
            bool mY = Y > b1;
            int32_t cell = mY ? Y : b1;
            // The low values 0 to 3 name the winner, and later XORs fold in the flags. To undo
            // them, test bit 4 (XOR 31), then bit 3 (XOR 15), then bit 2 (XOR 7). A diagonal cell
            // where both gaps open is 0 ^ 7 ^ 15 = 8.
            unsigned byte = mY ? (mX ? 2 : 3) : (mX ? 1 : 0);
            if (local && cell <= 0) {
                cell = 0;
                byte ^= 31;
            }
            if (local && betterLocal(cell, i, j, f)) {
                f.bestScore = cell;
                f.bestRow = i;
                f.bestCol = j;
            }
            // The old score must be saved before it is overwritten, as it is the next column's
            // diagonal.
            diagIn = score[j];
            score[j] = cell;
            int32_t Eo = cell + wo, vext = Ev + we, fext = F + we;
            bool ov = Eo > vext, oh = Eo > fext;
            vert[j] = ov ? Eo : vext;
            F = oh ? Eo : fext;
            byte ^= (ov ? 7 : 0) ^ (oh ? 15 : 0);
            tr[j] = static_cast<uint8_t>(byte);
        }
        f.lastCol[i] = score[NC - 1];
    }
    for (int j = 0; j < NC; ++j) f.lastRow[j] = score[j];
}

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
