// Row engines with one row per alt base; the default engines of the system.
#include <algorithm>
#include <cstdio>

#include "algo/assembler/SmithWaterman.h"
#include "algo/assembler/detail/SWCheck.h"
#include "algo/assembler/detail/SWRowFill.h"

namespace quiravel {
namespace SMITHWATERMAN {

namespace {

inline void emit(Cigar& cigar, CigarOperator op, int len) {
    if (len > 0) cigar.add(len, op);
}

inline int absDiff(int a, int b) {
    return a > b ? a - b : b - a;
}

} // namespace

struct SWEngineAR::Stitch {};

SWEngineAR::SWEngineAR() : stitchMode_(stitch) {}
SWEngineAR::~SWEngineAR() = default;

int SWEngineAR::traceback(const uint8_t* trace, int refLen, int altLen, int row, int col,
                          OVERHANG_STRATEGY strategy, Cigar& cigar) {
    const int tail = altLen - 1 - row;
    if (strategy == CLIP_OVERHANG || strategy == LOCAL_ALIGNMENT)
        emit(cigar, S, tail);
    else if (strategy == KEEP_OVERHANG)
        emit(cigar, M, tail);
    int s = 0;
    while (row >= 0 && col >= 0) {
        uint8_t b = trace[static_cast<size_t>(row) * refLen + col];
        if (b & 16) break;
        uint8_t o = ar_trace_table[b & 15];
        auto next = [o](int st) {
            int r = (o >> (2 * st)) & 3;
            return (st != 0 && r == 0) ? (o & 3) : r;
        };
        int ns = next(s);
        if (swdbg)
            fprintf(stderr, "  %3d,%3d %d %c|%c|%c\n", row, col, s, "MID."[next(2)], "MID."[next(1)],
                    "MID."[next(0)]);
        if (ns == 0) {
            cigar.add(1, M);
            --row;
            --col;
        } else if (ns == 1) {
            cigar.add(1, I);
            --row;
        } else {
            cigar.add(1, D);
            --col;
        }
        s = ns;
    }
    const int r = row + 1, c = col + 1;
    int offset;
    switch (strategy) {
        case GAP_OVERHANG:
        case LEADING_GAP_OVERHANG:
            if (r > 0)
                emit(cigar, I, r);
            else
                emit(cigar, D, c);
            offset = 0;
            break;
        case KEEP_OVERHANG:
            emit(cigar, M, r);
            offset = c - r;
            break;
        default: emit(cigar, S, r); offset = c;
    }
    std::reverse(cigar.begin(), cigar.end());
    return offset;
}

void SWEngineAR::alignWith(SWIsa isa, SWPairwiseAlignmentResult& result, const char* ref, int R,
                           const char* alt, int A, const Parameters& param, OVERHANG_STRATEGY strategy) {
    const int ref_len = R, alt_len = A;
    SW_CHECK(ref_len > 0, "SMITHWATERMAN::SWEngineAR::align");
    SW_CHECK(alt_len > 0, "SMITHWATERMAN::SWEngineAR::align");
    if (isa != SWIsa::Plain && !detail::vectorSafe(param)) isa = SWIsa::Plain;
    const int P = detail::profileSize(param);
    size_t scratch = isa == SWIsa::Plain ? detail::plainScratch(R, P) : detail::vectorScratch(R, P);
    scratch = (scratch + 63) & ~size_t(63);
    size_t traceBytes = (static_cast<size_t>(R) * A + 16 + 63) & ~size_t(63);
    uint8_t* mem = buf_.get(scratch + traceBytes + (static_cast<size_t>(R) + A) * sizeof(int32_t));
    detail::RowFill f;
    f.rows = alt;
    f.NR = A;
    f.cols = ref;
    f.NC = R;
    f.param = &param;
    f.strategy = strategy;
    f.verticalFirst = true;
    f.trace = mem + scratch;
    f.lastCol = reinterpret_cast<int32_t*>(f.trace + traceBytes);
    f.lastRow = f.lastCol + A;
    if (isa == SWIsa::SSE4)
        detail::fillSSE4(f, mem);
    else if (isa == SWIsa::SSE2)
        detail::fillSSE2(f, mem);
    else
        detail::fillPlain(f, mem);

    // End cell (alt row, ref column).
    int row, col;
    int32_t best;
    const bool gapBoundary = strategy == GAP_OVERHANG || strategy == LEADING_GAP_OVERHANG;
    switch (strategy) {
        case GAP_OVERHANG:
            row = A - 1;
            col = R - 1;
            best = f.lastRow[R - 1];
            break;
        case LOCAL_ALIGNMENT:
            row = f.bestRow;
            col = f.bestCol;
            best = f.bestScore;
            break;
        case LEADING_GAP_OVERHANG:
        case CLIP_OVERHANG:
        case KEEP_OVERHANG: {
            // Last row, from the column-0 boundary; later columns win ties.
            int32_t e = gapBoundary ? param.w_open + (A - 1) * param.w_extend : 0;
            int u = -1;
            for (int j = 0; j < R; ++j)
                if (f.lastRow[j] >= e) {
                    e = f.lastRow[j];
                    u = j;
                }
            if (strategy == LEADING_GAP_OVERHANG) {
                row = A - 1;
                col = u;
                best = e;
                break;
            }
            // Last column, from the top boundary; ties go to the row closer to
            // the diagonal end.
            int32_t l = 0;
            int t = -1;
            for (int i = 0; i < A; ++i) {
                int32_t v = f.lastCol[i];
                if (v > l || (v == l && absDiff(i, R - 1) < absDiff(t, R - 1))) {
                    l = v;
                    t = i;
                }
            }
            if (l > e || (l == e && absDiff(t, R - 1) < absDiff(u, A - 1))) {
                row = t;
                col = R - 1;
                best = l;
            } else {
                row = A - 1;
                col = u;
                best = e;
            }
            break;
        }
        default: SW_CHECK(0, "SMITHWATERMAN::SWEngineAR::align");
    }
    result.score = best;
    result.ref_end = col + 1;
    result.alt_end = row + 1;
    result.alignment_offset = traceback(f.trace, R, A, row, col, strategy, *result.cigar);
}

void SWEngineAR::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                       int altLen, const Parameters& param, OVERHANG_STRATEGY strategy) {
    alignWith(SWIsa::Plain, result, ref, refLen, alt, altLen, param, strategy);
}

void SWEngineAR::prepare(const char* ref, int refLen, int maxAltLen, const Parameters& param,
                         OVERHANG_STRATEGY strategy) {
    SWEngineBase::prepare(ref, refLen, maxAltLen, param, strategy);
    maxLen_ = maxAltLen;
}

void SWEngineAR::align(const char* alt, int altLen, SWPairwiseAlignmentResult& result, int splitHint) {
    const int alt_len = altLen, max_len = maxLen_;
    SW_CHECK(alt_len <= max_len, "SMITHWATERMAN::SWEngineAR::align");
    if (stitchMode_ == 0 || pstrategy_ == LOCAL_ALIGNMENT) {
        align(result, pref_, prefLen_, alt, altLen, *pparam_, pstrategy_);
        return;
    }
    alignStitched(alt, altLen, result, splitHint);
}

void SWEngineAR::alignStitched(const char* alt, int altLen, SWPairwiseAlignmentResult& result,
                               int splitHint) {
    align(result, pref_, prefLen_, alt, altLen, *pparam_, pstrategy_);
}

void SWEngineARSSE2::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                           int altLen, const Parameters& param, OVERHANG_STRATEGY strategy) {
    alignWith(SWIsa::SSE2, result, ref, refLen, alt, altLen, param, strategy);
}

void SWEngineARSSE4::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                           int altLen, const Parameters& param, OVERHANG_STRATEGY strategy) {
    alignWith(SWIsa::SSE4, result, ref, refLen, alt, altLen, param, strategy);
}

} // namespace SMITHWATERMAN
} // namespace quiravel
