// The reference engine: full score and trace matrices, the definition of
// what an alignment is for every other engine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algo/assembler/SmithWaterman.h"
#include "algo/assembler/detail/SWFullMatrix.h"
#include "base/Check.h"
#include "base/Env.h"

namespace quiravel {
namespace SMITHWATERMAN {

namespace {

constexpr int32_t kLowest = -1073741824; // room to add w_extend without overflow

// Compares raw bytes when there is no matrix, so upper and lower case differ. With a matrix, the
// ref base selects the row and the alt base the column; the uint8_t casts keep chars above 127
// from giving a negative index.
inline int32_t pairScore(char r, char a, const Parameters& p) {
    if (p.w_matrix)
        return p.w_matrix[p.alphabet_index[static_cast<uint8_t>(r)] * p.alphabet_size +
                          p.alphabet_index[static_cast<uint8_t>(a)]];
    return r == a ? p.w_match : p.w_mismatch;
}

// Affine-gap dynamic programming over row-major matrices of (R+1) x (A+1) cells, rows for ref and
// columns for alt. T holds 0 for a diagonal step, +k for a gap of k ref bases and -k for a gap of
// k alt bases, so the walk back can cross a whole gap at once.
template <bool kLocal>
void fill(const char* ref, int R, const char* alt, int A, int32_t* H, int32_t* T, uint8_t* tie,
          const Parameters& param, OVERHANG_STRATEGY strategy) {
    const int W = A + 1;
    const bool gapBoundary = strategy == GAP_OVERHANG || strategy == LEADING_GAP_OVERHANG;
    // The weights in locals: stores into the matrices could otherwise alias
    // them, and every cell would read them again.
    const int32_t wOpen = param.w_open, wExtend = param.w_extend;
    const int32_t wMatch = param.w_match, wMismatch = param.w_mismatch;
    const bool matrix = param.w_matrix != nullptr;
    H[0] = 0;
    T[0] = 0;
    for (int j = 1; j <= A; ++j) {
        // w_open already pays for the first gap base: with open -10 and extend -1, column 3 gets
        // -12. The other strategies start anywhere along the border for free.
        H[j] = gapBoundary ? wOpen + (j - 1) * wExtend : 0;
        T[j] = gapBoundary ? -j : 0;
    }
    for (int i = 1; i <= R; ++i) {
        H[i * W] = gapBoundary ? wOpen + (i - 1) * wExtend : 0;
        T[i * W] = gapBoundary ? i : 0;
    }
    // Column gap states, kept per thread so that an alignment allocates
    // nothing once the thread has seen its longest alt.
    thread_local std::vector<int32_t> vScoreBuf, vLenBuf;
    // Both buffers must be reset for each alignment, or gap states from the previous one would
    // carry over into row 1.
    vScoreBuf.assign(static_cast<size_t>(A) + 1, kLowest);
    vLenBuf.assign(static_cast<size_t>(A) + 1, 0);
    int32_t* const vScore = vScoreBuf.data();
    int32_t* const vLen = vLenBuf.data();
    for (int i = 1; i <= R; ++i) {
        int32_t hScore = kLowest, hLen = 0;
        const char r = ref[i - 1];
        const int32_t* up = H + (i - 1) * W;
        int32_t* cur = H + i * W;
        int32_t* tr = T + i * W;
        uint8_t* ti = tie ? tie + i * W : nullptr;
        for (int j = 1; j <= A; ++j) {
            const int32_t pair =
                matrix ? pairScore(r, alt[j - 1], param) : (r == alt[j - 1] ? wMatch : wMismatch);
            const int32_t diag = up[j - 1] + pair;
            // Written as selections rather than branches: the outcomes
            // follow the sequences and predict badly.
            const int32_t vExt = vScore[j] + wExtend, vOpen = up[j] + wOpen;
            const bool openV = vOpen > vExt;
            const int32_t vs = openV ? vOpen : vExt;
            const int32_t vl = openV ? 1 : vLen[j] + 1;
            vScore[j] = vs;
            vLen[j] = vl;
            const int32_t hExt = hScore + wExtend, hOpen = cur[j - 1] + wOpen;
            const bool openH = hOpen > hExt;
            hScore = openH ? hOpen : hExt;
            hLen = openH ? 1 : hLen + 1;
            // Equal scores go to the diagonal first, then to the horizontal gap, then to the
            // vertical one. This order decides which of several equally good alignments is
            // reported.
            const bool takeDiag = diag >= vs && diag >= hScore;
            const bool takeH = !takeDiag && hScore >= vs;
            const int32_t gapBest = vs > hScore ? vs : hScore;
            int32_t h = takeDiag ? diag : takeH ? hScore : vs;
            tr[j] = takeDiag ? 0 : takeH ? -hLen : vl;
            // A diagonal cell is marked when the best gap scores the same; a gap cell is marked
            // when the horizontal gap was taken.
            if (ti) ti[j] = static_cast<uint8_t>(takeDiag ? diag == gapBest : takeH);
            // Only H is floored. The trace entry and the gap states keep their values, which is
            // why the local walk back has to stop on a zero score rather than on T.
            if (kLocal && h < 0) h = 0;
            cur[j] = h;
        }
    }
}

// Captures of the first `swcap` alignments, on standard error so that an
// output written to standard output stays intact.
int captureLimit() {
    static const int limit = Env::getInt("swcap", 0);
    return limit;
}
// Shared by all engine objects in the process. Only sequence records advance it, not reference
// records.
int g_captured = 0;

// Writes 60 bases a line, so 130 bases give lines of 60, 60 and 10. The precision argument bounds
// each read, so s needs no terminating null.
void writeBases(const char* s, int n) {
    for (int i = 0; i < n; i += 60) fprintf(stderr, "%.*s\n", n - i < 60 ? n - i : 60, s + i);
}

void captureRef(const char* ref, int refLen, const Parameters& p, OVERHANG_STRATEGY s, int maxAltLen) {
    fprintf(stderr, ">ref %d %d,%d,%d,%d %d\n", s, p.w_match, p.w_mismatch, p.w_open, p.w_extend, maxAltLen);
    writeBases(ref, refLen);
}

// Must run after the alignment, since it prints the finished cigar, offset and end positions.
void captureSeq(const SWPairwiseAlignmentResult& r, const char* alt, int altLen) {
    ++g_captured;
    fprintf(stderr, ">seq%d %s %d,%d,%d,%d\n", g_captured, r.cigar->toString().c_str(), r.alignment_offset,
            r.score, r.ref_end, r.alt_end);
    writeBases(alt, altLen);
}

} // namespace

// H and T belong to the caller and need (refLen + 1) * (altLen + 1) entries each. Every entry is
// written, so they need no clearing.
void calculateMatrix(const char* ref, int refLen, const char* alt, int altLen, int32_t* H, int32_t* T,
                     const Parameters& param, OVERHANG_STRATEGY strategy) {
    const int ref_len = refLen, alt_len = altLen;
    QV_CHECK(ref_len > 0);
    QV_CHECK(alt_len > 0);
    fill<false>(ref, refLen, alt, altLen, H, T, nullptr, param, strategy);
}

void calculateMatrixWithCutoff(const char* ref, int refLen, const char* alt, int altLen, int32_t* H,
                               int32_t* T, const Parameters& param, OVERHANG_STRATEGY strategy) {
    const int ref_len = refLen, alt_len = altLen;
    QV_CHECK(ref_len > 0);
    QV_CHECK(alt_len > 0);
    fill<true>(ref, refLen, alt, altLen, H, T, nullptr, param, strategy);
}

// Unlike the two functions above, this neither checks for empty input nor floors scores at zero.
// tie may be null; otherwise its row 0 and column 0 are left unwritten.
void detail::fullMatrixFill(const char* ref, int R, const char* alt, int A, int32_t* H, int32_t* T,
                            uint8_t* tie, const Parameters& param, OVERHANG_STRATEGY strategy) {
    fill<false>(ref, R, alt, A, H, T, tie, param, strategy);
}

// Picks the end cell, then walks T back to build the cigar. The cigar must be empty on entry,
// because operators are appended and the whole vector is reversed at the end. tie_flag is only
// ever set here, never cleared.
void detail::fullMatrixResult(const int32_t* H, const int32_t* T, const uint8_t* tie, int R, int A,
                              OVERHANG_STRATEGY strategy, SWPairwiseAlignmentResult& result) {
    const int W = A + 1;
    // End cell.
    int p1 = 0, p2 = 0;
    int32_t best = 0;
    auto dist = [](int a, int b) { return a > b ? a - b : b - a; };
    if (strategy == LOCAL_ALIGNMENT) {
        bool any = false;
        for (int i = 0; i <= R; ++i)
            for (int j = 0; j <= A; ++j) {
                int32_t v = H[i * W + j];
                // Equal scores prefer the cell nearest the main diagonal. If nothing scores above
                // zero, cell (0,0) stays and a 3-base alt becomes a single soft clip of 3.
                if (!any || v > best || (v == best && dist(i, j) < dist(p1, p2))) {
                    any = true;
                    best = v;
                    p1 = i;
                    p2 = j;
                }
            }
    } else if (strategy == GAP_OVERHANG) {
        p1 = R;
        p2 = A;
        best = H[R * W + A];
    } else {
        best = H[A];
        p1 = 0;
        p2 = A;
        for (int i = 1; i <= R; ++i)
            if (H[i * W + A] >= best) {
                best = H[i * W + A];
                p1 = i;
            }
        if (strategy != LEADING_GAP_OVERHANG)
            for (int j = 0; j <= A; ++j) {
                int32_t v = H[R * W + j];
                // The bottom row wins a tie only when nearer the diagonal: with R = A = 5, cell
                // (5,4) replaces an equal (3,5), at distance 1 against 2.
                if (v > best || (v == best && dist(R, j) < dist(p1, p2))) {
                    best = v;
                    p1 = R;
                    p2 = j;
                }
            }
    }
    result.ref_end = p1;
    result.alt_end = p2;
    result.score = best;

    // Walk back.
    Cigar& cigar = *result.cigar;
    int runLen = 0;
    CigarOperator runOp = M;
    // Elements keep the length above the low four bits, so adding len << 4 lengthens the last one
    // without touching its operator. Dropping zero lengths makes the initial empty M run harmless.
    auto emit = [&](CigarOperator op, int len) {
        if (len <= 0) return;
        if (!cigar.empty() && Cigar::getOp(cigar.back()) == op)
            cigar.back() += static_cast<uint32_t>(len) << 4;
        else
            cigar.push_back(Cigar::make(static_cast<uint32_t>(len), op));
    };
    int overhang = A - p2;
    if (strategy == CLIP_OVERHANG || strategy == LOCAL_ALIGNMENT)
        emit(S, overhang);
    else if (strategy == KEEP_OVERHANG)
        runLen = overhang;
    // Ends on the top or left border, so at least one of p1 and p2 is zero afterwards. Border
    // entries of T and tie are therefore never read.
    while (p1 > 0 && p2 > 0) {
        if (strategy == LOCAL_ALIGNMENT && H[p1 * W + p2] == 0) break;
        // Only cells on the chosen path count; ties elsewhere in the matrix leave the flag alone.
        if (tie && tie[p1 * W + p2]) result.tie_flag = 1;
        int32_t t = T[p1 * W + p2];
        CigarOperator op;
        int len;
        if (t > 0) {
            op = D;
            len = t;
            p1 -= t;
        } else if (t < 0) {
            op = I;
            len = -t;
            // t is negative, so this moves left by the gap length.
            p2 += t;
        } else {
            op = M;
            len = 1;
            --p1;
            --p2;
        }
        if (op == runOp) {
            runLen += len;
        } else {
            emit(runOp, runLen);
            runOp = op;
            runLen = len;
        }
    }
    emit(runOp, runLen);
    switch (strategy) {
        case CLIP_OVERHANG:
        case LOCAL_ALIGNMENT:
            emit(S, p2);
            result.alignment_offset = p1;
            break;
        case KEEP_OVERHANG:
            emit(M, p2);
            // Negative when alt starts before ref: p1 = 0 and p2 = 3 give -3, with those three
            // bases kept as M.
            result.alignment_offset = p1 - p2;
            break;
        default:
            // At most one of the two remainders is nonzero, so a single leading gap covers it and
            // the alignment starts at ref position 0.
            if (p1 > 0)
                emit(D, p1);
            else
                emit(I, p2);
            result.alignment_offset = 0;
    }
    std::reverse(cigar.begin(), cigar.end());
}

void SWEngineOrig::alignNoCapture(SWPairwiseAlignmentResult& result, const char* ref, int R, const char* alt,
                                  int A, const Parameters& param, OVERHANG_STRATEGY strategy) {
    const int W = A + 1;
    size_t cells = static_cast<size_t>(R + 1) * W;
    // The buffer only grows, so later alignments of the same or smaller size reuse it. H takes the
    // first `cells` entries and T the next. Empty input skips the resize and goes on to the length
    // checks in the fill functions.
    if (R > 0 && A > 0 && matrices_.size() < 2 * cells) matrices_.resize(2 * cells);
    int32_t* H = matrices_.data();
    int32_t* T = H + cells;
    if (strategy == LOCAL_ALIGNMENT)
        calculateMatrixWithCutoff(ref, R, alt, A, H, T, param, strategy);
    else
        calculateMatrix(ref, R, alt, A, H, T, param, strategy);

    detail::fullMatrixResult(H, T, nullptr, R, A, strategy, result);
}

void SWEngineOrig::align(SWPairwiseAlignmentResult& result, const char* ref, int refLen, const char* alt,
                         int altLen, const Parameters& param, OVERHANG_STRATEGY strategy) {
    alignNoCapture(result, ref, refLen, alt, altLen, param, strategy);
    if (g_captured < captureLimit()) {
        // The reference record is written only if the arguments differ from what prepare() stored.
        // ref and param are compared by address, not by content.
        if (ref != pref_ || refLen != prefLen_ || &param != pparam_ || strategy != pstrategy_)
            captureRef(ref, refLen, param, strategy, altLen);
        captureSeq(result, alt, altLen);
    }
}

// Stores pointers to ref and param rather than copies, so both must outlive the align() calls that
// rely on them. Nothing is allocated here; maxAltLen is just recorded and printed.
void SWEngineOrig::prepare(const char* ref, int refLen, int maxAltLen, const Parameters& param,
                           OVERHANG_STRATEGY strategy) {
    pref_ = ref;
    prefLen_ = refLen;
    pparam_ = &param;
    pstrategy_ = strategy;
    maxAltLen_ = maxAltLen;
    if (g_captured < captureLimit()) captureRef(ref, refLen, param, strategy, maxAltLen);
}

// Needs an earlier prepare(), whose reference, weights and strategy it uses. An alt longer than
// the announced maximum still works, since the matrices are sized per call.
void SWEngineOrig::align(const char* alt, int altLen, SWPairwiseAlignmentResult& result, int splitHint) {
    alignNoCapture(result, pref_, prefLen_, alt, altLen, *pparam_, pstrategy_);
    if (g_captured < captureLimit()) captureSeq(result, alt, altLen);
}

} // namespace SMITHWATERMAN
} // namespace quiravel
