// Row engines with one row per ref base and one trace byte per cell.
#include <memory>

#include "algo/assembler/SmithWaterman.h"
#include "algo/assembler/detail/SWBlockedTrace.h"
#include "algo/assembler/detail/SWRowFill.h"
#include "algo/assembler/detail/SWTraceWalk.h"
#include "base/Check.h"

namespace quiravel {
namespace SMITHWATERMAN {

namespace {

using Walk = detail::TraceWalk<false>;

} // namespace

// Serves the whole trace, held as one array of altLen bytes per ref row; alignWith comes here only
// when the fill returned no blocks. row and col are the 0-based end cell, and row may be -1.
int SWEngineRA::traceback(const uint8_t* trace, int refLen, int altLen, int row, int col,
                          OVERHANG_STRATEGY strategy, Cigar& cigar) {
    // Widened before the multiply, since the offset of a late row in a long alignment can exceed
    // an int.
    auto rowAt = [trace, altLen](int r) { return trace + static_cast<size_t>(r) * altLen; };
    return Walk::trace(rowAt, altLen, row, col, strategy, cigar);
}

void SWEngineRA::alignWith(SWIsa isa, SWPairwiseAlignmentResult& result, const char* ref, int R,
                           const char* alt, int A, const Parameters& param, OVERHANG_STRATEGY strategy) {
    const int ref_len = R, alt_len = A;
    QV_CHECK(ref_len > 0);
    QV_CHECK(alt_len > 0);
    // Weights that fail vectorSafe drop any vector request to the plain fill, so this must precede
    // fillRows.
    if (isa != SWIsa::Plain && !detail::vectorSafe(param)) isa = SWIsa::Plain;
    detail::RowFill f = detail::RowFill::of(ref, R, alt, A, param, strategy, false);
    // A null result means the trace lies whole in f.trace.
    std::unique_ptr<detail::BlockedTrace> blocks =
        detail::fillRows(f, isa, buf_, wholeTraceCells_, traceBlockBytes_);

    const bool gapBoundary = strategy == GAP_OVERHANG || strategy == LEADING_GAP_OVERHANG;
    int row, col;
    int32_t best;
    if (strategy == GAP_OVERHANG) {
        row = R - 1;
        col = A - 1;
        best = f.lastRow[A - 1];
    } else if (strategy == LOCAL_ALIGNMENT) {
        row = f.bestRow;
        col = f.bestCol;
        best = f.bestScore;
    } else {
        // The search starts at row -1, where no ref base is used. With w_open -10, w_extend -1 and
        // A = 4, the leading gap scores -13.
        best = gapBoundary ? param.w_open + (A - 1) * param.w_extend : 0;
        row = -1;
        col = A - 1;
        // On equal scores the later row wins, and row 0 or later replaces the boundary.
        for (int i = 0; i < R; ++i)
            if (f.lastCol[i] >= best) {
                best = f.lastCol[i];
                row = i;
            }
        if (strategy != LEADING_GAP_OVERHANG)
            for (int j = 0; j < A; ++j) {
                int32_t v = f.lastRow[j];
                // A tie goes to the cell nearer the main diagonal: with R = 10, (9, 8) beats (7,
                // 9). At equal distance the earlier choice stays.
                if (v > best || (v == best && detail::absDiff(R - 1, j) < detail::absDiff(row, col))) {
                    best = v;
                    row = R - 1;
                    col = j;
                }
            }
    }
    result.score = best;
    // Ends are exclusive, so row -1 gives 0.
    result.ref_end = row + 1;
    result.alt_end = col + 1;
    if (blocks)
        result.alignment_offset = Walk::trace(
            [&blocks](int r) {
                // Borrows the blocks, which must outlive the walk.
                return detail::BlockedRow{blocks.get(), r};
            },
            A, row, col, strategy, *result.cigar);
    else
        result.alignment_offset = traceback(f.trace, R, A, row, col, strategy, *result.cigar);
}

void SWEngineRA::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                       int altLen, const Parameters& param, OVERHANG_STRATEGY strategy) {
    alignWith(SWIsa::Plain, result, ref, refLen, alt, altLen, param, strategy);
}

void SWEngineRASSE2::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                           int altLen, const Parameters& param, OVERHANG_STRATEGY strategy) {
    // SSE2 is a request; alignWith may still run the plain fill.
    alignWith(SWIsa::SSE2, result, ref, refLen, alt, altLen, param, strategy);
}

void SWEngineRASSE4::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                           int altLen, const Parameters& param, OVERHANG_STRATEGY strategy) {
    alignWith(SWIsa::SSE4, result, ref, refLen, alt, altLen, param, strategy);
}

} // namespace SMITHWATERMAN
} // namespace quiravel
