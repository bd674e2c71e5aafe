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
        result.alignment_offset =
            Walk::trace([&blocks](int r) { return blocks->row(r); }, A, row, col, strategy, *result.cigar);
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

// Lane k's trace bytes of one row of a batch fill.
struct LaneRow {
    const uint8_t* p; // lane k's byte of the row's first made column
    int lo;           // that column
    uint8_t operator[](int c) const { return p[static_cast<size_t>(c - lo) * detail::kBatchLanes]; }
};

struct LaneWalk {
    int row = -1, col = -1, s = 0;
    bool done = false;
    bool deferred = false; // goes back to the caller for a wider band
};

} // namespace

void SWEngineARSSE4::alignMany(const char* ref, int R, SWAlt* alts, size_t n, const Parameters& param,
                               OVERHANG_STRATEGY strategy) {
    // A lane fill costs about three single fills per cell, but makes far
    // fewer cells: two alts already gain.
    constexpr size_t kFewest = 2;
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
    std::vector<BandedAlt> todo;
    for (size_t k = 0; k < n; ++k) {
        if (selfDiagonal && alts[k].len == R && memcmp(alts[k].seq, ref, static_cast<size_t>(R)) == 0) {
            SWPairwiseAlignmentResult& res = *alts[k].result;
            res.cigar->add(R, M);
            res.score = static_cast<int32_t>(detail::largestWeight(param) * R);
            res.alignment_offset = 0;
            res.ref_end = res.alt_end = R;
        } else if (alts[k].len > 0 && detail::batchFits(param, R, alts[k].len)) {
            todo.push_back({&alts[k], detail::firstFloor(param, alts[k].len, R)});
        } else {
            alignWith(SWIsa::SSE4, *alts[k].result, ref, R, alts[k].seq, alts[k].len, param, strategy);
        }
    }
    // Alts of similar length share a fill (rows past an alt's end are
    // wasted lanes). The first round prunes with a guessed floor score and
    // keeps the alts whose best path reaches it; the others go again with
    // the score they reached as the floor, which some path reaches.
    std::vector<BandedAlt> again;
    for (int round = 0; round < 2 && !todo.empty(); ++round) {
        std::stable_sort(todo.begin(), todo.end(),
                         [](const BandedAlt& a, const BandedAlt& b) { return a.alt->len > b.alt->len; });
        for (size_t at = 0; at < todo.size(); at += detail::kBatchLanes) {
            const size_t m = std::min<size_t>(detail::kBatchLanes, todo.size() - at);
            if (m < kFewest) {
                for (size_t k = at; k < at + m; ++k) {
                    SWAlt& a = *todo[k].alt;
                    alignWith(SWIsa::SSE4, *a.result, ref, R, a.seq, a.len, param, strategy);
                }
                continue;
            }
            alignLanes(ref, R, &todo[at], static_cast<int>(m), param, strategy,
                       round == 0 ? &again : nullptr);
        }
        todo.swap(again);
        again.clear();
    }
}

void SWEngineARSSE4::alignLanes(const char* ref, int R, const BandedAlt* lanes, int m,
                                const Parameters& param, OVERHANG_STRATEGY strategy,
                                std::vector<BandedAlt>* retry) {
    constexpr int L = detail::kBatchLanes;
    detail::BatchFill f;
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
    // The whole trace when it fits the engine's limit, else blocks of rows
    // whose bytes the walk back makes again from the state kept at each
    // block's start (as detail/SWBlockedTrace.h does for one pair).
    const size_t rowBytes = static_cast<size_t>(R) * L;
    const bool whole = static_cast<size_t>(maxA) * rowBytes <= wholeTraceCells_;
    const int block =
        whole ? maxA
              : static_cast<int>(std::min<size_t>(maxA, std::max<size_t>(1, traceBlockBytes_ / rowBytes)));
    const int nBlocks = (maxA + block - 1) / block;
    auto up64 = [](size_t v) { return (v + 63) & ~size_t(63); };
    const size_t stateBytes = detail::batchStateBytes(R);
    const size_t scratchBytes = up64(detail::batchScratch(R));
    const size_t traceBytes = up64(static_cast<size_t>(block) * rowBytes + 32);
    const size_t lastColBytes = up64(static_cast<size_t>(maxA) * L * sizeof(int16_t));
    const size_t lastRowBytes = up64(static_cast<size_t>(m) * R * sizeof(int32_t));
    const size_t keptBytes = static_cast<size_t>(nBlocks - 1) * stateBytes;
    const size_t rangeBytes = up64(static_cast<size_t>(maxA) * (2 * sizeof(int32_t) + sizeof(size_t)));
    uint8_t* mem = buf_.get(scratchBytes + traceBytes + lastColBytes + lastRowBytes + rangeBytes + keptBytes);
    uint8_t* const scratch = mem;
    f.trace = scratch + scratchBytes;
    f.lastCol = reinterpret_cast<int16_t*>(f.trace + traceBytes);
    int32_t* const lastRows =
        reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(f.lastCol) + lastColBytes);
    f.rowLo = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(lastRows) + lastRowBytes);
    f.rowHi = f.rowLo + maxA;
    f.rowOff = reinterpret_cast<size_t*>(f.rowHi + maxA);
    uint8_t* const kept = reinterpret_cast<uint8_t*>(f.rowLo) + rangeBytes;
    for (int k = 0; k < m; ++k) f.lastRow[k] = lastRows + static_cast<size_t>(k) * R;

    for (int b = 0; b < nBlocks; ++b) {
        f.startRow = b * block;
        f.endRow = std::min(maxA, f.startRow + block);
        detail::fillBatchAVX2(f, scratch);
        if (b + 1 < nBlocks) memcpy(kept + static_cast<size_t>(b) * stateBytes, scratch, stateBytes);
    }
    // Each lane's end and score: final when the score reaches the lane's
    // floor, else (when asked to) the lane goes back to the caller with the
    // score it reached as its floor.
    LaneWalk walks[L];
    for (int k = 0; k < m; ++k) {
        const int16_t* lastCol = f.lastCol + k;
        LaneWalk& w = walks[k];
        int32_t best;
        chooseEnd(
            f.lastRow[k],
            [lastCol](int i) { return static_cast<int32_t>(lastCol[static_cast<size_t>(i) * L]); }, f.NR[k],
            R, param, strategy, w.row, w.col, best);
        if (retry && best < lanes[k].floor) {
            retry->push_back({lanes[k].alt, best});
            w.done = w.deferred = true;
            continue;
        }
        SWPairwiseAlignmentResult& res = *lanes[k].alt->result;
        res.score = best;
        res.ref_end = w.col + 1;
        res.alt_end = w.row + 1;
        Walk::tail(f.NR[k], w.row, strategy, *res.cigar);
    }
    for (int k = 0; k < L; ++k) f.lastRow[k] = nullptr;
    f.replay = true;
    int current = nBlocks - 1;
    for (int b = nBlocks - 1; b >= 0; --b) {
        const int start = b * block;
        bool needed = false;
        for (int k = 0; k < m; ++k) needed = needed || (!walks[k].done && walks[k].row >= start);
        if (!needed) continue;
        if (b != current) {
            f.startRow = start;
            f.endRow = std::min(maxA, start + block);
            if (b > 0) memcpy(scratch, kept + static_cast<size_t>(b - 1) * stateBytes, stateBytes);
            detail::fillBatchAVX2(f, scratch);
            current = b;
        }
        for (int k = 0; k < m; ++k) {
            LaneWalk& w = walks[k];
            if (w.done || w.row < start) continue;
            const uint8_t* at = f.trace + k;
            auto rowAt = [at, &f](int r) { return LaneRow{at + f.rowOff[r], f.rowLo[r]}; };
            w.done = Walk::rows(rowAt, w.row, w.col, w.s, start, *lanes[k].alt->result->cigar);
        }
    }
    for (int k = 0; k < m; ++k)
        if (!walks[k].deferred)
            lanes[k].alt->result->alignment_offset =
                Walk::finish(walks[k].row, walks[k].col, strategy, *lanes[k].alt->result->cigar);
}

} // namespace SMITHWATERMAN
} // namespace quiravel
