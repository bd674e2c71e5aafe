// Row engines with one row per alt base; the default engines of the system.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "algo/assembler/SmithWaterman.h"
#include "algo/assembler/detail/SWBatchKernel.h"
#include "algo/assembler/detail/SWBlockedTrace.h"
#include "algo/assembler/detail/SWRowFill.h"
#include "algo/assembler/detail/SWTraceWalk.h"
#include "base/Check.h"

namespace quiravel {
namespace SMITHWATERMAN {

namespace {

using Walk = detail::TraceWalk<true>;
using detail::absDiff;
using detail::emit;

} // namespace

// Prepared-batch state of the stitched alignment. Rows are kept per alt
// position so that the next alt of a batch reuses the forward rows of the
// prefix it shares with this one and the backward rows of the suffix it
// shares. Forward row n holds the cell scores H(n, 1..R) after n alt bases and
// the vertical-gap candidates into row n + 1; backward row w holds, for the
// cell with w alt bases still to come, the best score from there to the end
// in each of the three walk states (cell, inside an I, inside a D) for the
// columns 0..R. All areas grow in prepare and are reused afterwards.
struct SWEngineAR::Stitch {
    int R = 0, maxLen = 0;
    int preLen = 0, sufLen = 0, lastLen = 0;
    bool ready = false;                   // prepared for stitching
    std::vector<int32_t> prof;            // P x R
    std::vector<int32_t> fwdH, fwdV;      // (maxLen + 1) x R
    std::vector<uint8_t> fwdTrace;        // maxLen x R, the full engine's trace bytes
    std::vector<int32_t> bwd;             // (maxLen + 1) x 3 x (R + 1): cell, I, D
    std::vector<uint8_t> marks;           // (maxLen + 1) x (R + 1): bit 1 cell, 2 I, 4 D
    std::vector<char> preBases, sufBases; // the suffix stored reversed
    std::vector<uint64_t> work;
    std::vector<size_t> touched;

    // Vector engines keep their forward rows in the kernels' own form.
    bool vec = false;
    WorkBuffer states, scratch;
    uint8_t* stateMem = nullptr;
    size_t stateBytes = 0;
    std::vector<int32_t> lastCol; // maxLen + 1: H(n, R)

    int32_t* fH(int n) { return fwdH.data() + static_cast<size_t>(n) * R; }
    int32_t* fV(int n) { return fwdV.data() + static_cast<size_t>(n) * R; }
    // H(n, j + 1) and the vertical-gap candidate V(n + 1, j + 1).
    int32_t hAt(int n, int j) { return vec ? lanesAt(n, j, 0) : fH(n)[j]; }
    int32_t vAt(int n, int j) { return vec ? lanesAt(n, j, 1) : fV(n)[j]; }
    int32_t lanesAt(int n, int j, int which) {
        const size_t nb = (R + 7) / 8;
        const uint8_t* m = stateMem + static_cast<size_t>(n) * stateBytes;
        const int16_t* lanes = reinterpret_cast<const int16_t*>(m) + which * nb * 8;
        const int32_t* base = reinterpret_cast<const int32_t*>(m + nb * 32);
        return base[j / 8] + lanes[j];
    }
    int32_t* bRow(int w, int state) { return bwd.data() + (static_cast<size_t>(w) * 3 + state) * (R + 1); }
    uint8_t& mark(int n, int d) { return marks[static_cast<size_t>(n) * (R + 1) + d]; }
};

namespace {

constexpr int64_t kNone = INT64_MIN / 4; // a state that is on no optimal path

// The walk over a whole trace of refLen bytes a row.
int walkAndFinish(const uint8_t* trace, int refLen, int row, int col, int s, OVERHANG_STRATEGY strategy,
                  Cigar& cigar) {
    auto rowAt = [trace, refLen](int r) { return trace + static_cast<size_t>(r) * refLen; };
    return Walk::walk(rowAt, row, col, s, strategy, cigar);
}

// The end cell (alt row, ref column) and score of a fill that is not local,
// from its last row (R values) and last column (A values, lastCol(i)).
template <class LastCol>
void chooseEnd(const int32_t* lastRow, LastCol lastCol, int A, int R, const Parameters& param,
               OVERHANG_STRATEGY strategy, int& row, int& col, int32_t& best) {
    const bool gapBoundary = strategy == GAP_OVERHANG || strategy == LEADING_GAP_OVERHANG;
    switch (strategy) {
        case GAP_OVERHANG:
            row = A - 1;
            col = R - 1;
            best = lastRow[R - 1];
            break;
        case LEADING_GAP_OVERHANG:
        case CLIP_OVERHANG:
        case KEEP_OVERHANG: {
            // Last row, from the column-0 boundary; later columns win ties.
            int32_t e = gapBoundary ? param.w_open + (A - 1) * param.w_extend : 0;
            int u = -1;
            for (int j = 0; j < R; ++j)
                if (lastRow[j] >= e) {
                    e = lastRow[j];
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
                int32_t v = lastCol(i);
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
        default: QV_CHECK(0);
    }
}

} // namespace

SWEngineAR::SWEngineAR() : stitchMode_(stitch) {}
SWEngineAR::~SWEngineAR() = default;

int SWEngineAR::traceback(const uint8_t* trace, int refLen, int altLen, int row, int col,
                          OVERHANG_STRATEGY strategy, Cigar& cigar) {
    auto rowAt = [trace, refLen](int r) { return trace + static_cast<size_t>(r) * refLen; };
    return Walk::trace(rowAt, altLen, row, col, strategy, cigar);
}

void SWEngineAR::alignWith(SWIsa isa, SWPairwiseAlignmentResult& result, const char* ref, int R,
                           const char* alt, int A, const Parameters& param, OVERHANG_STRATEGY strategy) {
    const int ref_len = R, alt_len = A;
    QV_CHECK(ref_len > 0);
    QV_CHECK(alt_len > 0);
    if (isa != SWIsa::Plain && !detail::vectorSafe(param)) isa = SWIsa::Plain;
    detail::RowFill f = detail::RowFill::of(alt, A, ref, R, param, strategy, true);
    std::unique_ptr<detail::BlockedTrace> blocks =
        detail::fillRows(f, isa, buf_, wholeTraceCells_, traceBlockBytes_);

    // End cell (alt row, ref column).
    int row, col;
    int32_t best;
    if (strategy == LOCAL_ALIGNMENT) {
        row = f.bestRow;
        col = f.bestCol;
        best = f.bestScore;
    } else {
        const int32_t* lastCol = f.lastCol;
        chooseEnd(
            f.lastRow, [lastCol](int i) { return lastCol[i]; }, A, R, param, strategy, row, col, best);
    }
    result.score = best;
    result.ref_end = col + 1;
    result.alt_end = row + 1;
    if (blocks) {
        result.alignment_offset = Walk::trace(
            [&blocks](int r) {
                return detail::BlockedRow{blocks.get(), r};
            },
            A, row, col, strategy, *result.cigar);
    } else {
        result.alignment_offset = traceback(f.trace, R, A, row, col, strategy, *result.cigar);
    }
}

void SWEngineAR::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                       int altLen, const Parameters& param, OVERHANG_STRATEGY strategy) {
    alignWith(SWIsa::Plain, result, ref, refLen, alt, altLen, param, strategy);
}

// Vector forward rows startRow + 1..endRow of the stitched alignment, kept
// per row; with endRow 0 only the top boundary row is laid out.
void SWEngineAR::forwardRows(const char* alt, int startRow, int endRow) {
    Stitch& t = *st_;
    const Parameters& p = *pparam_;
    detail::RowFill f = detail::RowFill::of(alt, endRow, pref_, t.R, p, CLIP_OVERHANG, true);
    f.trace = t.fwdTrace.data();
    f.lastCol = t.lastCol.data() + 1;
    f.startRow = startRow;
    f.rowState = t.stateMem;
    f.rowStateBytes = t.stateBytes;
    uint8_t* scratch = t.scratch.get(detail::vectorScratch(t.R, detail::profileSize(p)));
    if (isa() == SWIsa::SSE4)
        detail::fillSSE4(f, scratch);
    else
        detail::fillSSE2(f, scratch);
}

void SWEngineAR::prepare(const char* ref, int refLen, int maxAltLen, const Parameters& param,
                         OVERHANG_STRATEGY strategy) {
    SWEngineBase::prepare(ref, refLen, maxAltLen, param, strategy);
    maxLen_ = maxAltLen;
    // Only the haplotype cigar step prepares, always with CLIP_OVERHANG; the
    // other strategies keep the full align.
    if (st_) st_->ready = false;
    if (stitchMode_ == 0 || strategy != CLIP_OVERHANG || refLen <= 0 || maxAltLen <= 0) return;
    // The kept rows cost about 17 bytes per cell against the full align's
    // one; past haplotype-window sizes the full align is the better deal.
    if (static_cast<uint64_t>(maxAltLen + 1) * static_cast<uint64_t>(refLen + 1) > (uint64_t(1) << 22))
        return;
    if (!st_) st_ = std::make_unique<Stitch>();
    Stitch& t = *st_;
    t.ready = true;
    const int R = refLen, L = maxAltLen, P = detail::profileSize(param);
    t.R = R;
    t.maxLen = L;
    t.preLen = t.sufLen = t.lastLen = 0;
    auto grow = [](auto& v, size_t n) {
        if (v.size() < n) v.resize(n);
    };
    t.vec = isa() != SWIsa::Plain && detail::vectorSafe(param);
    grow(t.prof, static_cast<size_t>(P) * R);
    if (!t.vec) {
        grow(t.fwdH, static_cast<size_t>(L + 1) * R);
        grow(t.fwdV, static_cast<size_t>(L + 1) * R);
    }
    grow(t.fwdTrace, static_cast<size_t>(L) * R + 16);
    grow(t.lastCol, static_cast<size_t>(L + 1));
    grow(t.bwd, static_cast<size_t>(L + 1) * 3 * (R + 1));
    grow(t.marks, static_cast<size_t>(L + 1) * (R + 1));
    grow(t.preBases, static_cast<size_t>(L));
    grow(t.sufBases, static_cast<size_t>(L));
    std::fill(t.marks.begin(), t.marks.begin() + static_cast<size_t>(L + 1) * (R + 1), 0);
    t.work.reserve(static_cast<size_t>(L) + R);

    const uint8_t* code = detail::codeTable(param);
    for (int c = 0; c < P; ++c) {
        char letter = param.alphabet ? param.alphabet[c] : default_alphabet[c];
        for (int j = 0; j < R; ++j)
            t.prof[static_cast<size_t>(c) * R + j] =
                param.w_matrix ? param.w_matrix[c * P + code[static_cast<uint8_t>(ref[j])]]
                               : (ref[j] == letter ? param.w_match : param.w_mismatch);
    }
    // Forward row 0: the top boundary (0 with clipping) and the vertical gaps
    // opened from it.
    t.lastCol[0] = 0;
    if (t.vec) {
        t.stateBytes = detail::vectorRowStateBytes(R);
        t.stateMem = t.states.get(static_cast<size_t>(L + 1) * t.stateBytes);
        forwardRows(nullptr, 0, 0);
    } else {
        for (int j = 0; j < R; ++j) {
            t.fH(0)[j] = 0;
            t.fV(0)[j] = param.w_open;
        }
    }
    // Backward row 0: no alt base left, so every cell past column 0 ends the
    // alignment with the trailing ref unaligned; column 0 still has to leave
    // through a deletion.
    int32_t *bh = t.bRow(0, 0), *bv = t.bRow(0, 1), *be = t.bRow(0, 2);
    for (int d = R; d >= 1; --d) bh[d] = bv[d] = be[d] = 0;
    bh[0] = bv[0] = param.w_open + be[1];
    be[0] = bh[0];
}

void SWEngineAR::align(const char* alt, int altLen, SWPairwiseAlignmentResult& result, int splitHint) {
    const int alt_len = altLen, max_len = maxLen_;
    QV_CHECK(alt_len <= max_len);
    if (stitchMode_ == 0 || pstrategy_ != CLIP_OVERHANG || !st_ || !st_->ready || altLen <= 0) {
        align(result, pref_, prefLen_, alt, altLen, *pparam_, pstrategy_);
        return;
    }
    alignStitched(alt, altLen, result, splitHint);
}

// The stitched alignment reproduces the full align exactly. The alt is cut at
// a split row s: forward rows 0..s are the full align's own rows (reused from
// the previous alt where the prefixes agree), backward rows s..A give the best
// completion of every state below the split (reused where the suffixes
// agree). The best score H is the best forward-plus-backward sum over the
// states of row s. A state below the split lies on an optimal path exactly
// when it is reached from an optimal state of row s by moves that keep the
// backward score tight; marking those states recovers, without the forward
// scores of the suffix, every comparison the full align's trace makes there:
// a predecessor wins a tie exactly when it is marked and tight. The end cell
// and the walk then follow the full align's rules to the letter.
int SWEngineAR::splitStitch(const char* alt, int A, int splitHint, int& o, int& w) {
    Stitch& t = *st_;
    o = 0;
    w = 0;
    if (stitchMode_ == 1 && t.lastLen > 0) {
        const int mo = std::min(A, t.preLen), mw = std::min(A, t.sufLen);
        while (o < mo && alt[o] == t.preBases[o]) ++o;
        while (w < mw && alt[A - 1 - w] == t.sufBases[w]) ++w;
    }
    int s;
    if (o + w >= A) {
        s = o;
    } else {
        const int d = A - w;
        if (splitHint < 0 || splitHint >= d)
            s = d;
        else
            s = splitHint > o ? splitHint : o;
    }
    const int k = A - s;
    w = std::min(w, k);
    for (int i = o; i < s; ++i) t.preBases[i] = alt[i];
    for (int i = w; i < k; ++i) t.sufBases[i] = alt[A - 1 - i];
    t.preLen = s;
    t.sufLen = k;
    t.lastLen = A;
    return s;
}

void SWEngineAR::forwardRowsScalar(const char* alt, int o, int s) {
    Stitch& t = *st_;
    const Parameters& p = *pparam_;
    const int R = t.R;
    const int32_t wo = p.w_open, we = p.w_extend;
    const uint8_t* code = detail::codeTable(p);
    for (int n = o + 1; n <= s; ++n) {
        const int32_t* pr = t.prof.data() + static_cast<size_t>(code[static_cast<uint8_t>(alt[n - 1])]) * R;
        const int32_t *up = t.fH(n - 1), *vin = t.fV(n - 1);
        int32_t *cur = t.fH(n), *vout = t.fV(n);
        uint8_t* tr = t.fwdTrace.data() + static_cast<size_t>(n - 1) * R;
        int32_t diagIn = 0, F = wo;
        for (int j = 0; j < R; ++j) {
            const int32_t Ev = vin[j], diag = diagIn + pr[j];
            const bool mX = Ev > diag;
            const int32_t b1 = mX ? Ev : diag;
            const bool mY = F > b1;
            const int32_t cell = mY ? F : b1;
            unsigned byte = mY ? (mX ? 2 : 3) : (mX ? 1 : 0);
            diagIn = up[j];
            cur[j] = cell;
            const int32_t Eo = cell + wo, vext = Ev + we, fext = F + we;
            const bool ov = Eo > vext, oh = Eo > fext;
            vout[j] = ov ? Eo : vext;
            F = oh ? Eo : fext;
            byte ^= (ov ? 7 : 0) ^ (oh ? 15 : 0);
            tr[j] = static_cast<uint8_t>(byte);
        }
        t.lastCol[n] = cur[R - 1];
    }
}

void SWEngineAR::backwardRows(const char* alt, int A, int w, int k) {
    Stitch& t = *st_;
    const Parameters& p = *pparam_;
    const int R = t.R;
    const int32_t wo = p.w_open, we = p.w_extend;
    const uint8_t* code = detail::codeTable(p);
    for (int r = std::max(w, 0) + 1; r <= k; ++r) {
        const int n = A - r;
        const int32_t* pr = t.prof.data() + static_cast<size_t>(code[static_cast<uint8_t>(alt[n])]) * R;
        const int32_t *nh = t.bRow(r - 1, 0), *nv = t.bRow(r - 1, 1);
        int32_t *bh = t.bRow(r, 0), *bv = t.bRow(r, 1), *be = t.bRow(r, 2);
        int32_t h = std::max<int32_t>(0, wo + nv[R]);
        bh[R] = be[R] = h;
        bv[R] = std::max(h, we + nv[R]);
        for (int d = R - 1; d >= 1; --d) {
            h = std::max({pr[d] + nh[d + 1], wo + nv[d], wo + be[d + 1]});
            bh[d] = h;
            be[d] = std::max(h, we + be[d + 1]);
            bv[d] = std::max(h, we + nv[d]);
        }
        h = std::max(pr[0] + nh[1], wo + be[1]);
        bh[0] = bv[0] = be[0] = h;
    }
}

void SWEngineAR::alignStitched(const char* alt, int A, SWPairwiseAlignmentResult& result, int splitHint) {
    Stitch& t = *st_;
    const Parameters& p = *pparam_;
    const int R = t.R;
    const int32_t wo = p.w_open, we = p.w_extend;
    const uint8_t* code = detail::codeTable(p);

    // Reuse and split, then the rows the previous alt did not leave.
    int o, w;
    const int s = splitStitch(alt, A, splitHint, o, w);
    const int k = A - s;
    if (t.vec && o < s)
        forwardRows(alt, o, s);
    else if (!t.vec)
        forwardRowsScalar(alt, o, s);
    backwardRows(alt, A, w, k);

    // Best score over the states of the split row, the clipped starts below
    // it and the ends above it.
    auto FH = [&](int n, int d) -> int64_t { return d == 0 ? 0 : t.hAt(n, d - 1); };
    const int32_t *sh = t.bRow(k, 0), *sv = t.bRow(k, 1);
    int64_t H = INT64_MIN;
    for (int d = 0; d <= R; ++d) H = std::max(H, FH(s, d) + sh[d]);
    if (s > 0)
        for (int d = 1; d <= R; ++d) H = std::max<int64_t>(H, int64_t(t.vAt(s - 1, d - 1)) + sv[d]);
    for (int r = 0; r < k; ++r) H = std::max<int64_t>(H, t.bRow(r, 0)[0]);
    for (int n = 1; n <= s; ++n) H = std::max<int64_t>(H, t.lastCol[n]);
    if (s == A)
        for (int j = 0; j < R; ++j) H = std::max<int64_t>(H, t.hAt(A, j));
    if (H <= 0) {
        // Nothing aligns above the clipped score: the full align's boundary
        // rules decide, so let it.
        align(result, pref_, prefLen_, alt, A, p, CLIP_OVERHANG);
        return;
    }

    // Mark the optimal states below the split.
    auto B = [&](int n, int d, int state) -> int64_t { return t.bRow(A - n, state)[d]; };
    auto pack = [](int n, int d, int state) {
        return (static_cast<uint64_t>(n) << 34) | (static_cast<uint64_t>(d) << 2) |
               static_cast<uint64_t>(state);
    };
    t.work.clear();
    auto push = [&](int n, int d, int state) {
        uint8_t& m = t.mark(n, d);
        const uint8_t bit = static_cast<uint8_t>(1u << state);
        if (m & bit) return;
        if (m == 0) t.touched.push_back(static_cast<size_t>(n) * (R + 1) + d);
        m |= bit;
        t.work.push_back(pack(n, d, state));
    };
    auto pairAt = [&](int n, int d) { // diagonal move into (n, d)
        return t.prof[static_cast<size_t>(code[static_cast<uint8_t>(alt[n - 1])]) * R + (d - 1)];
    };
    // Moves out of a cell state of the split row or of column 0, whose
    // forward scores are exact.
    auto expandCell = [&](int n, int d, bool verticalOk) {
        if (n >= A) return;
        const int64_t b = B(n, d, 0);
        if (d < R && b == pairAt(n + 1, d + 1) + B(n + 1, d + 1, 0)) push(n + 1, d + 1, 0);
        if (verticalOk && d >= 1 && b == wo + B(n + 1, d, 1)) push(n + 1, d, 1);
    };
    for (int d = 0; d <= R; ++d)
        if (FH(s, d) + sh[d] == H) expandCell(s, d, true);
    if (s > 0)
        for (int d = 1; d <= R; ++d)
            if (int64_t(t.vAt(s - 1, d - 1)) + sv[d] == H && s < A && sv[d] == we + B(s + 1, d, 1))
                push(s + 1, d, 1);
    for (int n = s + 1; n <= A; ++n)
        if (B(n, 0, 0) == H) {
            expandCell(n, 0, false);
            if (B(n, 0, 0) == wo + B(n, 1, 2)) push(n, 1, 2);
        }
    int lastRowEnd = -1, lastColEnd = -1; // 0-based end column on the last row, end row on the last column
    auto takeColEnd = [&](int row) {
        auto dist = [R](int i) { return std::abs(i - (R - 1)); };
        if (lastColEnd < 0 || dist(row) < dist(lastColEnd) ||
            (dist(row) == dist(lastColEnd) && row < lastColEnd))
            lastColEnd = row;
    };
    while (!t.work.empty()) {
        const uint64_t v = t.work.back();
        t.work.pop_back();
        const int n = static_cast<int>(v >> 34), d = static_cast<int>((v >> 2) & 0xffffffffu),
                  state = static_cast<int>(v & 3);
        const int64_t b = B(n, d, state);
        if (state == 0) {
            if (b == 0 && n == A) lastRowEnd = std::max(lastRowEnd, d - 1);
            if (b == 0 && d == R) takeColEnd(n - 1);
            if (n < A && d < R && b == pairAt(n + 1, d + 1) + B(n + 1, d + 1, 0)) push(n + 1, d + 1, 0);
            if (n < A && b == wo + B(n + 1, d, 1)) push(n + 1, d, 1);
            if (d < R && b == wo + B(n, d + 1, 2)) push(n, d + 1, 2);
        } else if (state == 1) {
            if (b == B(n, d, 0)) push(n, d, 0);
            if (n < A && b == we + B(n + 1, d, 1)) push(n + 1, d, 1);
        } else {
            if (b == B(n, d, 0)) push(n, d, 0);
            if (d < R && b == we + B(n, d + 1, 2)) push(n, d + 1, 2);
        }
    }
    for (int n = 1; n <= s; ++n)
        if (t.lastCol[n] == H) takeColEnd(n - 1);
    if (s == A)
        for (int j = 0; j < R; ++j)
            if (t.hAt(A, j) == H) lastRowEnd = j;

    // End cell by the full align's rule.
    int row, col;
    if (lastColEnd >= 0 &&
        (lastRowEnd < 0 || std::abs(lastColEnd - (R - 1)) < std::abs(lastRowEnd - (A - 1)))) {
        row = lastColEnd;
        col = R - 1;
    } else {
        QV_CHECK(lastRowEnd >= 0);
        row = A - 1;
        col = lastRowEnd;
    }
    if (swdbg) fprintf(stderr, "< %3d %3d %d %lld\n", row, col, s, static_cast<long long>(H));
    result.score = static_cast<int32_t>(H);
    result.ref_end = col + 1;
    result.alt_end = row + 1;

    // Walk the suffix on the marks, then the prefix on the forward trace.
    Cigar& cigar = *result.cigar;
    emit(cigar, S, A - 1 - row);
    auto Fx = [&](int n, int d, int state) -> int64_t {
        if (n <= s) {
            if (state == 0) return FH(n, d);
            if (state == 1 && n >= 1 && d >= 1) return t.vAt(n - 1, d - 1);
            return kNone;
        }
        if (d == 0) return state == 0 ? 0 : kNone;
        return (t.mark(n, d) >> state) & 1 ? H - B(n, d, state) : kNone;
    };
    int n = row + 1, d = col + 1, st = 0;
    while (n > s && n >= 1 && d >= 1) {
        auto cellChoice = [&]() {
            const int64_t f = H - B(n, d, 0);
            if (Fx(n - 1, d - 1, 0) + pairAt(n, d) == f) return 0;
            if (Fx(n, d, 1) == f) return 1;
            if (Fx(n, d, 2) == f) return 2;
            return -1;
        };
        int ns;
        if (st == 1)
            ns = Fx(n, d, 1) + we == H - B(n + 1, d, 1) ? 1 : cellChoice();
        else if (st == 2)
            ns = Fx(n, d, 2) + we == H - B(n, d + 1, 2) ? 2 : cellChoice();
        else
            ns = cellChoice();
        const int new_state = ns;
        QV_CHECK(new_state >= 0);
        if (swdbg) fprintf(stderr, "  %3d,%3d %d %c\n", n - 1, d - 1, st, ".MID"[ns + 1]);
        Walk::step(ns, n, d, cigar);
        st = ns;
    }
    for (size_t idx : t.touched) t.marks[idx] = 0;
    t.touched.clear();
    result.alignment_offset = walkAndFinish(t.fwdTrace.data(), R, n - 1, d - 1, st, CLIP_OVERHANG, cigar);
}

void SWEngineARSSE2::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                           int altLen, const Parameters& param, OVERHANG_STRATEGY strategy) {
    alignWith(SWIsa::SSE2, result, ref, refLen, alt, altLen, param, strategy);
}

void SWEngineARSSE4::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                           int altLen, const Parameters& param, OVERHANG_STRATEGY strategy) {
    alignWith(SWIsa::SSE4, result, ref, refLen, alt, altLen, param, strategy);
}

namespace {

// Lane k's trace codes of one row of a batch fill, two cells to a byte.
struct LaneRow {
    const uint8_t* p; // lane k's byte of the row's first two made columns
    int lo;           // the first of them
    int lanes;        // bytes per two cells
    uint8_t operator[](int c) const {
        const int d = c - lo;
        const uint8_t b = p[static_cast<size_t>(d >> 1) * lanes];
        return (d & 1) ? b >> 4 : b & 15;
    }
};

// The trace bytes a lane fill keeps at once; longer traces go in blocks of
// rows that the walk back makes again, and the row states kept at the
// blocks' starts take at most about twice as much per level of blocks.
constexpr size_t kLaneTraceBytes = size_t(8) << 20;

// The fill memory a thread keeps in use between calls: the lane trace of
// one fill with its row state and outputs (about 280 bytes per ref base
// when the alts are about as long), so for refs up to some 30,000 bases,
// and the row states of each level of blocks up to half the most they may
// take (keepStates). Above these the pages go back: threads that keep the
// largest they have seen add more to the peak than the faults cost.
constexpr size_t kKeptFillBytes = 2 * kLaneTraceBytes;
constexpr size_t kKeptStateBytes = kLaneTraceBytes;

// The bytes of a column's 32-byte row state that a lane fill keeps at a
// block's start: those of the lanes up to the last that holds a pair. The
// other lanes' cells are never read, and they change no other lane's: every
// step of the fill works lane by lane, and its pruning tests look at the
// lanes with a row only. So a fill restored with those lanes stale makes the
// same cells in every lane that holds a pair.
size_t keptLaneBytes(const detail::BatchFill& f) {
    int used = 0;
    for (int k = 0; k < f.lanes(); ++k)
        if (f.NR[k] > 0) used = k + 1;
    return static_cast<size_t>(used) * (32 / static_cast<size_t>(f.lanes()));
}

// Columns of 32-byte states into runs of `width` bytes each, and back.
void packLanes(uint8_t* to, const uint8_t* from, size_t cols, size_t width) {
    if (width == 32) {
        memcpy(to, from, cols * 32);
        return;
    }
    for (size_t c = 0; c < cols; ++c) memcpy(to + c * width, from + c * 32, width);
}
void unpackLanes(uint8_t* to, const uint8_t* from, size_t cols, size_t width) {
    if (width == 32) {
        memcpy(to, from, cols * 32);
        return;
    }
    for (size_t c = 0; c < cols; ++c) memcpy(to + c * 32, from + c * width, width);
}

// What the lengths alone cost a path with both ends fixed: a gap of their
// difference.
int64_t forcedGap(const Parameters& p, OVERHANG_STRATEGY strategy, int A, int R) {
    if (strategy != GAP_OVERHANG || A == R) return 0;
    return -static_cast<int64_t>(p.w_open) - static_cast<int64_t>(std::abs(A - R) - 1) * p.w_extend;
}

} // namespace

SWEngineARSSE4::SWEngineARSSE4() : refGrams_(std::make_unique<detail::RefGrams>()) {
    // Its pages past a bound go back after a call (alignMany), so it is in
    // pages of its own.
    buf_.usePages();
}
SWEngineARSSE4::~SWEngineARSSE4() = default;

void SWEngineARSSE4::alignMany(const char* ref, int R, SWAlt* alts, size_t n, const Parameters& param,
                               OVERHANG_STRATEGY strategy) {
    if (R <= 0 || strategy == LOCAL_ALIGNMENT || !detail::batchFillAvailable()) {
        SWEngine::alignMany(ref, R, alts, n, param, strategy);
        return;
    }
    // An alt equal to the ref, where every ref byte scores the largest
    // weight against itself: the diagonal scores R W+, and every other path
    // has fewer diagonal steps, so less; it ends in the corner, each of its
    // cells takes the diagonal strictly, and the walk makes R M from offset
    // 0 under every strategy but local.
    const bool selfDiagonal = detail::bestAgainstItself(param, ref, R);
    std::vector<BandedAlt> todo, todoWide;
    for (size_t k = 0; k < n; ++k) {
        if (selfDiagonal && alts[k].len == R && memcmp(alts[k].seq, ref, static_cast<size_t>(R)) == 0) {
            SWPairwiseAlignmentResult& res = *alts[k].result;
            res.cigar->add(R, M);
            res.score = static_cast<int32_t>(detail::largestWeight(param) * R);
            res.alignment_offset = 0;
            res.ref_end = res.alt_end = R;
        } else if (alts[k].len > 0 && detail::batchFits(param, R, alts[k].len)) {
            todo.push_back({&alts[k]});
        } else if (alts[k].len > 0 && detail::batchFits32(param, R, alts[k].len)) {
            todoWide.push_back({&alts[k]});
        } else {
            alignAlone(ref, R, alts[k], param, strategy);
        }
    }
    useCaps_ = detail::restCapApplies(param, strategy) && !(todo.empty() && todoWide.empty());
    if (useCaps_) refGrams_->build(ref, R);
    alignRounds(ref, R, todo, false, param, strategy);
    alignRounds(ref, R, todoWide, true, param, strategy);
    // A thread keeps the pages of its fills for the next call up to a
    // bound: a call that maps them again takes a page fault for every page
    // it writes, and the lane fills of long pairs write megabytes of trace
    // per call. The fills of long pairs run on many threads at once, and
    // each would otherwise hold its largest for the rest of the run, so the
    // pages past the bound go back (the mappings stay).
    buf_.giveBackPast(kKeptFillBytes);
    for (LaneStates& level : laneLevels_) level.states.giveBackPast(kKeptStateBytes);
}

void SWEngineARSSE4::alignRounds(const char* ref, int R, std::vector<BandedAlt>& todo, bool wide,
                                 const Parameters& param, OVERHANG_STRATEGY strategy) {
    const size_t L = wide ? detail::kBatchLanes32 : detail::kBatchLanes;
    const int64_t wPlus = detail::largestWeight(param);
    // Alts of one group and similar length share a fill (rows past an alt's
    // end are wasted lanes). Each fill prunes with the alts' floors; an alt
    // whose best path falls short goes again with twice the slack.
    std::vector<BandedAlt> again;
    while (!todo.empty()) {
        std::stable_sort(todo.begin(), todo.end(), [](const BandedAlt& a, const BandedAlt& b) {
            return a.alt->group != b.alt->group ? a.alt->group < b.alt->group : a.alt->len > b.alt->len;
        });
        for (size_t at = 0; at < todo.size();) {
            size_t m = 1;
            while (m < L && at + m < todo.size() && todo[at + m].alt->group == todo[at].alt->group) ++m;
            BandedAlt* chunk = &todo[at];
            at += m;
            // A first fill's slack: the shortfall of the pairs seen lately,
            // with a margin.
            int64_t widest = 0;
            for (size_t k = 0; k < m; ++k) {
                BandedAlt& a = chunk[k];
                if (a.fresh) {
                    const double best = static_cast<double>(wPlus) * std::min(a.alt->len, R);
                    if (a.alt->expect != INT32_MIN)
                        // Short of the expected score by a little.
                        a.slack = std::max<int64_t>(16 * wPlus, static_cast<int64_t>(best) - a.alt->expect) +
                                  16 * wPlus + static_cast<int64_t>(best / 64);
                    else
                        a.slack = 16 * wPlus + forcedGap(param, strategy, a.alt->len, R) +
                                  static_cast<int64_t>(1.25 * laneShortfall_ * best);
                    a.floor = detail::floorWithSlack(param, a.alt->len, R, a.slack);
                    a.fresh = false;
                }
                widest = std::max(widest, wPlus > 0 ? a.slack / wPlus : int64_t(1) << 40);
            }
            // A pruned row is about as wide as the slack in bases, and a
            // cell of a lane fill costs about what the wide fill of one pair
            // spends on four of its columns: the lanes pay while their rows
            // are narrower than that for the m pairs.
            if (widest * 4 >= static_cast<int64_t>(m) * R) {
                for (size_t k = 0; k < m; ++k) alignAlone(ref, R, *chunk[k].alt, param, strategy);
                continue;
            }
            alignLanes(ref, R, chunk, static_cast<int>(m), wide, param, strategy, again);
        }
        todo.swap(again);
        again.clear();
    }
}

void SWEngineARSSE4::alignAlone(const char* ref, int R, SWAlt& a, const Parameters& param,
                                OVERHANG_STRATEGY strategy) {
    const size_t whole = wholeTraceCells_, block = traceBlockBytes_;
    wholeTraceCells_ = std::min(whole, kLaneTraceBytes);
    traceBlockBytes_ = std::min(block, kLaneTraceBytes);
    alignWith(SWIsa::SSE4, *a.result, ref, R, a.seq, a.len, param, strategy);
    wholeTraceCells_ = whole;
    traceBlockBytes_ = block;
}

// Rows [s, e) of a lane fill without trace, from the state the scratch
// holds after row `from` - 1 (s <= from <= e), keeping the state at a row
// (the made columns of the row before it) every `limit` bytes of trace the
// rows would make, so that each block of rows between two kept states makes
// at most about that much; when the states would take more than
// twice `limit`, every other one goes and the blocks double. The blocks
// start at cp.rows (the first at s, whose state the caller has).
void SWEngineARSSE4::keepStates(detail::BatchFill& f, uint8_t* scratch, int s, int from, int e, size_t limit,
                                LaneStates& cp) {
    cp.rows.assign(1, s);
    cp.at.assign(1, 0);
    cp.bytes = 0;
    uint8_t* const stateH = scratch;
    uint8_t* const stateE = scratch + static_cast<size_t>(f.NC) * 32;
    const size_t width = keptLaneBytes(f);
    uint8_t* const trace = f.trace;
    f.trace = nullptr;
    size_t spacing = limit;
    for (int row = from; row < e;) {
        if (row > s) {
            // The made columns of the row before, which the block's first
            // row reads.
            const int lo = f.rowLo[row - 1], hi = f.rowHi[row - 1];
            const size_t cols = lo <= hi ? static_cast<size_t>(hi - lo + 1) : 0, bytes = cols * width;
            cp.rows.push_back(row);
            cp.at.push_back(cp.bytes);
            cp.resize(cp.bytes + 2 * bytes);
            if (bytes) {
                packLanes(cp.states.data() + cp.at.back(), stateH + static_cast<size_t>(lo) * 32, cols,
                          width);
                packLanes(cp.states.data() + cp.at.back() + bytes, stateE + static_cast<size_t>(lo) * 32,
                          cols, width);
            }
            while (cp.bytes > 2 * limit && cp.rows.size() > 2) {
                size_t kept = 1, bytesKept = 0;
                for (size_t i = 2; i < cp.rows.size(); i += 2) {
                    const size_t end = i + 1 < cp.rows.size() ? cp.at[i + 1] : cp.bytes;
                    memmove(cp.states.data() + bytesKept, cp.states.data() + cp.at[i], end - cp.at[i]);
                    cp.rows[kept] = cp.rows[i];
                    cp.at[kept] = bytesKept;
                    bytesKept += end - cp.at[i];
                    ++kept;
                }
                cp.rows.resize(kept);
                cp.at.resize(kept);
                cp.resize(bytesKept);
                spacing *= 2;
            }
        }
        f.startRow = row;
        f.endRow = e;
        f.traceLimit = spacing;
        row = detail::fillBatchAVX2(f, scratch);
    }
    f.trace = trace;
}

void SWEngineARSSE4::restoreState(detail::BatchFill& f, uint8_t* scratch, int row,
                                  const uint8_t* state) const {
    const int lo = f.rowLo[row - 1], hi = f.rowHi[row - 1];
    if (lo > hi) return;
    const size_t width = keptLaneBytes(f), cols = static_cast<size_t>(hi - lo + 1), bytes = cols * width;
    unpackLanes(scratch + static_cast<size_t>(lo) * 32, state, cols, width);
    unpackLanes(scratch + static_cast<size_t>(f.NC) * 32 + static_cast<size_t>(lo) * 32, state + bytes, cols,
                width);
}

// The walk of the lanes back through rows [s, e), whose trace the fill has
// not kept: the rows are made again from the state at s (`state`, null for
// the top), pruned with each walking lane's best score as its floor (a floor
// some path reaches, so the lane's best paths keep their cells and values)
// and without the lanes that walk elsewhere; rows whose trace would not fit
// go in blocks again, one level down.
void SWEngineARSSE4::walkSpan(detail::BatchFill& f, uint8_t* scratch, const BandedAlt* lanes, int m,
                              LaneWalk* walks, int s, int e, const uint8_t* state, size_t limit, int level) {
    const Parameters& param = *f.param;
    f.dLo = INT32_MAX / 2;
    f.dHi = INT32_MIN / 2;
    // The walks go up and to the left from where they enter the rows.
    f.colEnd = -1;
    bool any = false;
    for (int k = 0; k < m; ++k) {
        const bool walking = !walks[k].done && walks[k].row >= s;
        f.rows[k] = walking ? lanes[k].alt->seq : nullptr;
        if (!walking) continue;
        any = true;
        f.colEnd = std::max(f.colEnd, walks[k].col);
        f.floor[k] = lanes[k].alt->result->score;
        int lo, hi;
        detail::neededBand(param, f.strategy, f.NR[k], f.NC, f.floor[k], lo, hi);
        f.dLo = std::min(f.dLo, lo);
        f.dHi = std::max(f.dHi, hi);
    }
    if (!any) return;
    if (s > 0) restoreState(f, scratch, s, state);
    f.startRow = s;
    f.endRow = e;
    f.traceLimit = limit;
    const int t = detail::fillBatchAVX2(f, scratch);
    if (t == e) {
        walkRowsOf(f, lanes, m, walks, s);
        return;
    }
    if (laneLevels_.size() <= static_cast<size_t>(level)) laneLevels_.resize(static_cast<size_t>(level) + 1);
    keepStates(f, scratch, s, t, e, limit, laneLevels_[static_cast<size_t>(level)]);
    LaneStates& cp = laneLevels_[static_cast<size_t>(level)];
    for (size_t b = cp.rows.size(); b-- > 0;) {
        const int bs = cp.rows[b], be = b + 1 < cp.rows.size() ? cp.rows[b + 1] : e;
        walkSpan(f, scratch, lanes, m, walks, bs, be, b == 0 ? state : cp.states.data() + cp.at[b], limit,
                 level + 1);
    }
}

void SWEngineARSSE4::walkRowsOf(const detail::BatchFill& f, const BandedAlt* lanes, int m, LaneWalk* walks,
                                int s) const {
    const int L = f.lanes();
    for (int k = 0; k < m; ++k) {
        LaneWalk& w = walks[k];
        if (w.done || w.row < s) continue;
        const uint8_t* at = f.trace + k;
        auto rowAt = [at, &f, L](int r) { return LaneRow{at + f.rowOff[r], f.rowLo[r], L}; };
        w.done = Walk::rows(rowAt, w.row, w.col, w.s, s, *lanes[k].alt->result->cigar);
    }
}

void SWEngineARSSE4::alignLanes(const char* ref, int R, const BandedAlt* lanes, int m, bool wide,
                                const Parameters& param, OVERHANG_STRATEGY strategy,
                                std::vector<BandedAlt>& retry) {
    detail::BatchFill f;
    f.wide = wide;
    const int L = f.lanes();
    f.cols = ref;
    f.NC = R;
    f.param = &param;
    f.strategy = strategy;
    int maxA = 0;
    f.dLo = INT32_MAX / 2;
    f.dHi = INT32_MIN / 2;
    f.prune = true;
    for (int k = 0; k < m; ++k) {
        f.rows[k] = lanes[k].alt->seq;
        f.NR[k] = lanes[k].alt->len;
        f.floor[k] = lanes[k].floor;
        maxA = std::max(maxA, lanes[k].alt->len);
        int lo, hi;
        detail::neededBand(param, strategy, f.NR[k], R, lanes[k].floor, lo, hi);
        f.dLo = std::min(f.dLo, lo);
        f.dHi = std::max(f.dHi, hi);
    }
    f.maxNR = maxA;
    // The trace holds the made cells only, up to its limit; longer fills go
    // on without it, keeping row states (keepStates), and the walk back
    // makes their blocks again (walkSpan).
    const size_t limit = wholeTraceCells_ == 0 ? traceBlockBytes_ : kLaneTraceBytes;
    auto up64 = [](size_t v) { return (v + 63) & ~size_t(63); };
    const size_t scratchBytes = up64(detail::batchScratch(R));
    const size_t traceBytes = up64(limit + static_cast<size_t>(R / 2 + 1) * L + 32);
    const size_t lastColBytes = up64(static_cast<size_t>(maxA) * L * sizeof(int32_t));
    const size_t lastRowBytes = up64(static_cast<size_t>(m) * R * sizeof(int32_t));
    const size_t rangeBytes = up64(static_cast<size_t>(maxA) * (2 * sizeof(int32_t) + sizeof(size_t)));
    const size_t capBytes = useCaps_ ? up64(static_cast<size_t>(m) * maxA * sizeof(int32_t)) : 0;
    uint8_t* mem = buf_.get(scratchBytes + traceBytes + lastColBytes + lastRowBytes + rangeBytes + capBytes);
    uint8_t* const scratch = mem;
    f.trace = scratch + scratchBytes;
    f.lastCol = reinterpret_cast<int32_t*>(f.trace + traceBytes);
    int32_t* const lastRows =
        reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(f.lastCol) + lastColBytes);
    f.rowLo = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(lastRows) + lastRowBytes);
    f.rowHi = f.rowLo + maxA;
    f.rowOff = reinterpret_cast<size_t*>(f.rowHi + maxA);
    for (int k = 0; k < m; ++k) f.lastRow[k] = lastRows + static_cast<size_t>(k) * R;
    if (useCaps_) {
        int32_t* const caps = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(f.rowLo) + rangeBytes);
        for (int k = 0; k < m; ++k) {
            int32_t* cap = caps + static_cast<size_t>(k) * maxA;
            detail::restCapOf(param, *refGrams_, f.rows[k], f.NR[k], cap);
            f.restCap[k] = cap;
        }
    }

    f.startRow = 0;
    f.endRow = maxA;
    f.traceLimit = limit;
    const int first = detail::fillBatchAVX2(f, scratch);
    const bool whole = first == maxA;
    if (laneLevels_.empty()) laneLevels_.resize(1);
    if (!whole) keepStates(f, scratch, 0, first, maxA, limit, laneLevels_[0]);

    int lastMade = maxA; // rows past it made no cell
    while (lastMade > 0 && f.rowLo[lastMade - 1] > f.rowHi[lastMade - 1]) --lastMade;
    // Each lane's end and score: final when the score reaches the lane's
    // floor, else the lane goes back to the caller with its next floor, or
    // the score it reached when that is higher (some path reaches it).
    LaneWalk walks[detail::kBatchLanes];
    for (int k = 0; k < m; ++k) {
        const int32_t* lastCol = f.lastCol + k;
        LaneWalk& w = walks[k];
        int32_t best;
        chooseEnd(
            f.lastRow[k], [lastCol, L](int i) { return lastCol[static_cast<size_t>(i) * L]; }, f.NR[k], R,
            param, strategy, w.row, w.col, best);
        if (best < lanes[k].floor) {
            // The fill dies out about where the shortfall of the lane's best
            // path so far passes the slack: at that rate over the whole alt,
            // with a margin, unless that is less than half as much again.
            BandedAlt next = lanes[k];
            const double rate = static_cast<double>(next.slack) / std::max(1, std::min(lastMade, f.NR[k]));
            next.slack =
                std::max<int64_t>({3 * next.slack / 2, 1, static_cast<int64_t>(1.15 * rate * f.NR[k])});
            next.floor = std::max(detail::floorWithSlack(param, f.NR[k], R, next.slack), best);
            retry.push_back(next);
            w.done = w.deferred = true;
            continue;
        }
        {
            // Close pairs teach the next first fills their slack: a running
            // mean of their shortfall per base beyond the gap their lengths
            // force.
            const double most = static_cast<double>(detail::largestWeight(param)) * std::min(f.NR[k], R);
            const double shortfall =
                most > 0 ? (most - best - forcedGap(param, strategy, f.NR[k], R)) / most : 1;
            if (shortfall < 0.35) laneShortfall_ = 0.875 * laneShortfall_ + 0.125 * std::max(0.0, shortfall);
        }
        SWPairwiseAlignmentResult& res = *lanes[k].alt->result;
        res.score = best;
        res.ref_end = w.col + 1;
        res.alt_end = w.row + 1;
        Walk::tail(f.NR[k], w.row, strategy, *res.cigar);
    }
    for (int k = 0; k < detail::kBatchLanes; ++k) f.lastRow[k] = nullptr;
    if (whole) {
        walkRowsOf(f, lanes, m, walks, 0);
    } else {
        const LaneStates& cp = laneLevels_[0];
        for (size_t b = cp.rows.size(); b-- > 0;) {
            const int bs = cp.rows[b], be = b + 1 < cp.rows.size() ? cp.rows[b + 1] : maxA;
            walkSpan(f, scratch, lanes, m, walks, bs, be, b == 0 ? nullptr : cp.states.data() + cp.at[b],
                     limit, 1);
        }
    }
    for (int k = 0; k < m; ++k)
        if (!walks[k].deferred)
            lanes[k].alt->result->alignment_offset =
                Walk::finish(walks[k].row, walks[k].col, strategy, *lanes[k].alt->result->cigar);
}

} // namespace SMITHWATERMAN
} // namespace quiravel
