// Many alts against one ref in one fill: each lane of a 256-bit vector holds
// the cell of another alt (rows over the alt, columns over the ref, as the AR
// engines lay them out), so a row is filled column by column with no scan
// across lanes. Every comparison is the one the row fills make
// (detail/SWRowFill.h), on the same integers, so each lane's trace bytes and
// last-column and last-row values are those of its pair alone.
//
// The lanes hold absolute scores, sixteen of 16 bits or, for pairs whose
// scores need more, eight of 32 bits: batchFits (batchFits32) proves, from
// the weights and the lengths, that no score, gap candidate or sum formed on
// the way leaves the lane, so no saturation or wrap ever changes a value.
// Pairs neither admits are aligned one by one.
//
// Cells that provably lie on no best path are not made (a band of diagonals
// and a floor score, below): the result stays that of the whole fill.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/assembler/SmithWaterman.h"

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

constexpr int kBatchLanes = 16;  // 16-bit lanes
constexpr int kBatchLanes32 = 8; // 32-bit lanes
// The value of a cell outside the band: below every value batchFits admits,
// and kept there by saturation (only gap weights, never positive, are added
// to it).
constexpr int16_t kBatchNone = -32768;
// The same for 32-bit lanes: far enough below every value batchFits32
// admits that what the fill adds to it (at most its bound U, and gap weights
// below) neither reaches a real value nor wraps.
constexpr int32_t kBatchNone32 = -(1 << 29);
// A floor below every score: the fill is not pruned.
constexpr int32_t kNoFloor = INT32_MIN / 2;

struct BatchFill {
    const char* cols = nullptr; // the ref, shared by every lane
    int NC = 0;
    bool wide = false;                  // eight 32-bit lanes, else sixteen 16-bit lanes
    const char* rows[kBatchLanes] = {}; // each lane's alt; null: an unused lane
    int NR[kBatchLanes] = {};
    int maxNR = 0; // rows of the fill: the longest alt
    const Parameters* param = nullptr;
    OVERHANG_STRATEGY strategy = CLIP_OVERHANG; // not LOCAL_ALIGNMENT
    // The band: only cells (i, j) with dLo <= j - i <= dHi are made; every
    // other cell counts as no path (kBatchNone), in the trace (its bytes are
    // not written), the last column and the last rows. The default is the
    // whole matrix.
    int dLo = INT32_MIN / 2;
    int dHi = INT32_MAX / 2;
    // No column past this one is made either (counts as no path): a walk
    // back that enters the rows at this column or left of it never reads
    // them, and no cell depends on a cell to its right.
    int colEnd = INT32_MAX / 2;
    // Pruning: with `prune`, a row is made only from the first to one past
    // the last cell of the row above that may lie on a path of score
    // floor[k] in some lane k (H + W+ min(alt bases left, ref bases left)
    // >= floor[k]), from column 0 when the band holds it, and on to the
    // right while its last cell may. Every other cell counts as no path. A
    // lane without a pair, or whose floor is kNoFloor, keeps every cell.
    bool prune = false;
    int32_t floor[kBatchLanes] = {};
    // With pruning, per lane (or null): for each row i of its alt, the most
    // any path can add after the row, when that is less than W+ per alt
    // base left (restCapOf, below).
    const int32_t* restCap[kBatchLanes] = {};
    // The columns each row made (rowLo > rowHi: none), maxNR each.
    int32_t* rowLo = nullptr;
    int32_t* rowHi = nullptr;
    // Rows startRow..endRow - 1 are filled from the row state in the
    // scratch (startRow 0 lays out the top boundary first), which holds the
    // state after the last row filled on return. The row state that a row
    // reads is the made columns of the row above (rowLo..rowHi of it): a
    // fill may start from a copy of those alone.
    int startRow = 0;
    int endRow = 0;
    // The fill stops before a row whose bytes could take the trace past
    // this many (a row at least is filled); the fill
    // returns the row it stopped at.
    size_t traceLimit = SIZE_MAX;
    // Outputs, in memory owned by the caller. The trace holds the made
    // cells only, row after row (so it is written in order), its codes
    // (0 to 15, detail/SWRowFill.h) two cells to a byte: with L = lanes()
    // and d = j - rowLo[i], the code of lane k, cell (i, j) is the low half
    // (d even) or the high half (d odd) of
    // trace[rowOff[i] + (d / 2) * L + k]; at most traceLimit bytes plus one
    // row ((NC / 2 + 1) * L) and 32 of slack, or without a limit
    // (endRow - startRow) * (NC / 2 + 1) * L bytes plus 32. A null trace is
    // not written (the scores alone are wanted) but its bytes count against
    // the limit all the same; any other starts on 16 bytes. rowOff has maxNR
    // entries.
    uint8_t* trace = nullptr;
    size_t* rowOff = nullptr;
    int32_t* lastCol = nullptr;         // maxNR x L: H(i, NC - 1) of every lane
    int32_t* lastRow[kBatchLanes] = {}; // NC each: the lane's last row, or null

    int lanes() const { return wide ? kBatchLanes32 : kBatchLanes; }
    int32_t none() const { return wide ? kBatchNone32 : kBatchNone; }
};

// The largest weight, or 0 (W+ below).
int64_t largestWeight(const Parameters& p);
// True when every byte of seq scores W+ > 0 against itself.
bool bestAgainstItself(const Parameters& p, const char* seq, int n);

// True when every value of the fill of alts up to maxNR bases against NC
// ref bases fits a 16-bit lane with these weights; batchFits32 the same for
// a 32-bit lane.
bool batchFits(const Parameters& p, int NC, int maxNR);
bool batchFits32(const Parameters& p, int NC, int maxNR);
// The band a pair of an alt of A bases and a ref of R bases needs, given a
// score S that some path of the pair reaches (so S is at most the best score
// S*): every cell off [dLo, dHi] is on no best path.
//
// Proof. A path through cell (i, j), in any state, makes at most
// min(i, j) + 1 diagonal steps up to it and min(A - 1 - i, R - 1 - j) after
// it, each worth at most W+ (the largest weight, or 0); boundaries and gaps
// add nothing positive. So its score is at most
// U(d) = W+ min(A - max(0, -d), R - max(0, d)) with d = j - i. Where
// U(d) < S <= S*, no path through the cell reaches S*.
// With t = ceil(S / W+), U(d) >= S exactly when t - A <= d <= R - t; W+ = 0
// or t <= 0 keeps every diagonal.
//
// GAP_OVERHANG fixes both ends: a path runs from diagonal 0 to diagonal
// e = R - A. Through a diagonal d above max(0, e) it makes at least d ref-only
// and d - e alt-only steps, so at most R - d diagonal steps and at least two
// gaps of 2 d - e steps in all; a gap of k steps costs O + (k - 1) X (O, X the
// open and extend weights negated), so r gaps of n steps cost at least
// 2 O + (n - 2) min(O, X) when r >= 2. Hence
// U(d) = W+ (R - d) - 2 O - (2 d - e - 2) min(O, X); below min(0, e),
// symmetrically, U(d) = W+ (A + d) - 2 O - (e - 2 d - 2) min(O, X). The
// diagonals between keep U(d) = W+ min(A, R) and are always in the band.
//
// Why a fill that treats the other cells as no path gives the same result:
// its values are the best scores of paths inside the band (never above the
// whole fill's), and a cell on a best path has its whole-fill value, since a
// best path to it lies in the band. The end chosen is a cell of score S*
// under the same tie rules, as every cell that ties S* keeps its value and
// the others only fall. The walk back reads, at each cell of the path it
// follows, comparisons between the candidate it takes (on a best path, so
// exact) and the others: a candidate equal to the taken one is itself on a
// best path and exact; one below it stays below. Comparisons the walk does
// not read (between two losing candidates) may differ: the decoding never
// looks at them (a trace byte's d of 2 and 3 decode alike).
//
// The same bound per cell: a path through cell (i, j) scores at most
// H(i, j) + W+ min(A - 1 - i, R - 1 - j) (the best path to the cell, in any
// state, then one diagonal step per base pair left). A cell below S there is
// on no best path, when H(i, j) is the cell's whole-fill value; and a cell on
// a best path has its whole-fill value, by induction along the path: each of
// its cells is made, since the one before it passed the test. So pruning
// with a floor S that some path reaches (S <= S*) keeps the result; pruning
// with a guessed floor keeps it when the fill then finds a path of at least
// that floor.
void neededBand(const Parameters& p, OVERHANG_STRATEGY strategy, int A, int R, int32_t S, int& dLo, int& dHi);
// A bound on what the rows after each row of an alt can add, tighter than
// W+ per alt base left: every error a path makes past a row costs it.
//
// Take windows of q = kCapGram alt bases (A, C, G or T only) that occur
// nowhere in the ref, pairwise disjoint. A path aligns each window whole
// against ref bases with an event inside it (a mismatch, a deletion between
// two of its bases, or inserted bases), or leaves some of it to the
// trailing clip; else the window would occur in the ref. Against W+ per alt
// base, a mismatch costs W+ - w_mismatch; a deletion at least O (= -w_open);
// an insertion of k bases opened after the row at least W+ k + O, and one
// such run covers at most w windows with k >= max(1, (w - 2) q + 2), which
// costs at least lambda w for lambda = min(W+ - w_mismatch, O, (2 W+ + O) /
// 2) when W+ q >= lambda; so every window costs lambda from events of its
// own, except the windows an insertion run open at the row covers (it
// started earlier: W+ per base only, at least (w - 1) q + 1 bases for w
// windows, so all but one are paid) and those the trailing clip reaches (c
// bases cost W+ c and reach at most c / q + 1 windows: all but one paid).
// With N(r) such windows past row r the rows after r add at most
// W+ (bases left) - lambda max(0, N(r) - 2).
//
// The bound needs equal bytes to score w_match = W+ > 0 > w_mismatch and no
// weight matrix, and holds for GAP_OVERHANG and CLIP_OVERHANG (no other
// strategy changes how the end is scored). False when it does not apply.
constexpr int kCapGram = 12;
bool restCapApplies(const Parameters& p, OVERHANG_STRATEGY strategy);
// The ref's windows, for restCapOf: their codes, in a table of its own.
class RefGrams {
public:
    void build(const char* ref, int R);
    bool has(uint32_t code) const;

private:
    std::vector<uint32_t> slots_; // code + 1, 0 free
    uint32_t mask_ = 0;
};
// cap[r] for the rows r of alt[0, A) (restCapApplies must hold).
void restCapOf(const Parameters& p, const RefGrams& grams, const char* alt, int A, int32_t* cap);

// The floor of a pair's fill: the best score its lengths allow
// (W+ min(A, R)) less `slack`, or kNoFloor once that is below every score the
// pair can have. A fill pruned with a floor no path reaches dies out early
// (few cells can still reach it), so a pair whose fill falls short costs
// little and goes again with twice the slack; with the first slack near the
// pair's shortfall, an accurate pair makes not many more cells than its
// path's neighbourhood.
int32_t floorWithSlack(const Parameters& p, int A, int R, int64_t slack);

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

// Fills rows startRow.. and returns the row after the last one filled
// (endRow, unless the trace limit stopped it).
int fillBatchAVX2(BatchFill& f, uint8_t* scratch);

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
