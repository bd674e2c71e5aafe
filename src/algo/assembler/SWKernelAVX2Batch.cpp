// The many-alts fill (detail/SWBatchKernel.h). As in SWKernelAVX2.cpp, only
// the functions marked for AVX2 hold its instructions; the unit is compiled
// for the baseline.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "algo/assembler/detail/SWBatchKernel.h"
#include "algo/assembler/detail/SWRowFill.h"
#include "algo/assembler/detail/SWWideKernel.h"
#include "base/AcgtCode.h"
#include "base/Check.h"
#include "base/Env.h"

#define QV_AVX2 __attribute__((target("avx2")))

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

namespace {

std::atomic<int> g_batchOverride{-1};
const bool g_batchAllowed = Env::getInt("swbatch", 1) != 0;

constexpr int kMaxLetters = 256;

// The weight of row byte r against column byte x: the rule of laneProfile.
int32_t weight(const Parameters& p, const uint8_t* code, uint8_t r, uint8_t x) {
    const int c = code[r];
    if (p.w_matrix) return p.w_matrix[c * profileSize(p) + code[x]];
    const char letter = p.alphabet ? p.alphabet[c] : default_alphabet[c];
    return static_cast<char>(x) == letter ? p.w_match : p.w_mismatch;
}

// The lane arithmetic of the two widths: sixteen 16-bit lanes, whose sums
// saturate (only values below every real one ever reach the bottom), or
// eight 32-bit lanes, whose sums never leave the type (batchFits32).
struct Lanes16 {
    using Score = int16_t;
    static constexpr int kLanes = kBatchLanes;
    static constexpr int32_t kNone = kBatchNone;
    static constexpr int32_t kLow = -32767, kHigh = 32767;
    QV_AVX2 static __m256i set1(int32_t v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
    QV_AVX2 static __m256i add(__m256i a, __m256i b) { return _mm256_adds_epi16(a, b); }
    QV_AVX2 static __m256i max(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
    QV_AVX2 static __m256i min(__m256i a, __m256i b) { return _mm256_min_epi16(a, b); }
    QV_AVX2 static __m256i gt(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(a, b); }
    QV_AVX2 static __m256i mul(__m256i a, __m256i b) { return _mm256_mullo_epi16(a, b); }
    // Cells j, j + 1 of a row: their trace codes (0 to 15) as one byte per
    // lane, cell j in the low half: 16 bytes, lane order. packus packs
    // within 128-bit halves; the permute puts the two 8-byte runs together.
    QV_AVX2 static void storeTwo(uint8_t* at, __m256i a, __m256i b) {
        const __m256i both = _mm256_or_si256(a, _mm256_slli_epi16(b, 4));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(both, both), 0x08);
        _mm_stream_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(packed));
    }
    QV_AVX2 static void storeWide(int32_t* at, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 8),
                            _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)));
    }
};

struct Lanes32 {
    using Score = int32_t;
    static constexpr int kLanes = kBatchLanes32;
    static constexpr int32_t kNone = kBatchNone32;
    static constexpr int32_t kLow = -(1 << 30), kHigh = 1 << 30;
    QV_AVX2 static __m256i set1(int32_t v) { return _mm256_set1_epi32(v); }
    QV_AVX2 static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    QV_AVX2 static __m256i max(__m256i a, __m256i b) { return _mm256_max_epi32(a, b); }
    QV_AVX2 static __m256i min(__m256i a, __m256i b) { return _mm256_min_epi32(a, b); }
    QV_AVX2 static __m256i gt(__m256i a, __m256i b) { return _mm256_cmpgt_epi32(a, b); }
    QV_AVX2 static __m256i mul(__m256i a, __m256i b) { return _mm256_mullo_epi32(a, b); }
    // Cells j, j + 1: one byte per lane, cell j in the low half: 8 bytes.
    QV_AVX2 static void storeTwo(uint8_t* at, __m256i a, __m256i b) {
        const __m256i both = _mm256_or_si256(a, _mm256_slli_epi32(b, 4));
        const __m128i p16 = _mm_packs_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(p16, p16));
    }
    QV_AVX2 static void storeWide(int32_t* at, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
    }
};

// Cells j, j + 1 of a row into its trace, which starts at column lo. A
// function of its own rather than a lambda: a lambda inside the kernel does
// not inherit the kernel's target attribute, and clang refuses the vector
// arguments without it.
template <class V, bool kTraced>
QV_AVX2 inline void storeTraceCells(uint8_t* tr, int lo, int j, __m256i a, __m256i b) {
    if (kTraced) V::storeTwo(tr + static_cast<size_t>((j - lo) >> 1) * V::kLanes, a, b);
}

struct CellConstants {
    __m256i open, ext, one, two, seven, fifteen;
};

// Cell (i, j) of every lane: the row fills' recurrence with the vertical gap
// compared first (detail/SWRowFill.h). dIn holds H(i - 1, j - 1) and F the
// horizontal candidate; both move on to column j + 1. Returns the trace
// bytes in lanes of the score's width.
template <class V>
QV_AVX2 inline __m256i batchCell(__m256i* H, __m256i* E, const uint8_t* cls, const __m256i* prof, int j,
                                 __m256i& dIn, __m256i& F, const CellConstants& c) {
    const __m256i Ev = E[j], Hup = H[j];
    const __m256i diag = V::add(dIn, prof[cls[j]]);
    const __m256i mX = V::gt(Ev, diag);
    const __m256i b1 = V::max(Ev, diag);
    const __m256i mY = V::gt(F, b1);
    const __m256i v = V::max(F, b1);
    __m256i byte =
        _mm256_or_si256(_mm256_and_si256(_mm256_xor_si256(mX, mY), c.one), _mm256_and_si256(mY, c.two));
    dIn = Hup;
    H[j] = v;
    const __m256i Eo = V::add(v, c.open);
    const __m256i vext = V::add(Ev, c.ext);
    const __m256i fext = V::add(F, c.ext);
    byte = _mm256_xor_si256(byte, _mm256_and_si256(V::gt(Eo, vext), c.seven));
    byte = _mm256_xor_si256(byte, _mm256_and_si256(V::gt(Eo, fext), c.fifteen));
    E[j] = V::max(Eo, vext);
    F = V::max(Eo, fext);
    return byte;
}

// A byte whose code is cd (a row byte's weights depend on its code only);
// a code no byte has is never looked up.
uint8_t firstByteOfCode(const uint8_t* code, int cd) {
    for (int b = 0; b < 256; ++b)
        if (code[b] == cd) return static_cast<uint8_t>(b);
    return 0;
}

// The lanes of row i for the floor test: the alt bases left after the
// row, the most the rows after it can add (restCap), and which lanes hold a
// row of their alt that is pruned.
struct RowLanes {
    __m256i altLeft, cap, active;
};
struct RowBound {
    __m256i floorLess1, wPlus;
};

template <class V>
QV_AVX2 RowLanes laneRows(const BatchFill& f, int i) {
    alignas(32) typename V::Score left[V::kLanes], cap[V::kLanes], act[V::kLanes];
    for (int k = 0; k < V::kLanes; ++k) {
        const bool on = f.rows[k] && i < f.NR[k];
        left[k] = static_cast<typename V::Score>(on ? f.NR[k] - 1 - i : 0);
        cap[k] = static_cast<typename V::Score>(
            on && f.restCap[k] ? std::max<int32_t>(V::kLow, std::min<int32_t>(V::kHigh, f.restCap[k][i]))
                               : V::kHigh);
        act[k] = static_cast<typename V::Score>(on ? -1 : 0);
    }
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(left)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(cap)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(act))};
}

// Whether cell (i, j), made, may lie on a path of its lane's floor score in
// some lane: H + min(W+ min(alt bases left, ref bases left), restCap) >=
// floor (the header's bounds; 16-bit saturation only rounds a sum above every floor
// down to 32767, which still passes; a lane without a floor has the lowest
// floor, which every made cell passes).
template <class V>
QV_AVX2 inline bool mayReach(const __m256i* H, int j, int NC, const RowLanes& r, const RowBound& b) {
    const __m256i refLeft = V::set1(NC - 1 - j);
    const __m256i rest = V::min(V::mul(V::min(r.altLeft, refLeft), b.wPlus), r.cap);
    const __m256i m = _mm256_and_si256(V::gt(V::add(H[j], rest), b.floorLess1), r.active);
    return !_mm256_testz_si256(m, m);
}

// kTraced: the fill keeps its trace. Without it the trace codes are never
// stored, so the compiler drops their making from the loop.
template <class V, bool kTraced>
QV_AVX2 int fillBatch(BatchFill& f, uint8_t* scratch) {
    constexpr int L = V::kLanes;
    using Score = typename V::Score;
    const Parameters& p = *f.param;
    const int NC = f.NC;
    __m256i* const H = reinterpret_cast<__m256i*>(scratch);
    __m256i* const E = H + NC;
    uint8_t* const cls = reinterpret_cast<uint8_t*>(E + NC);
    __m256i* const prof = reinterpret_cast<__m256i*>(cls + ((static_cast<size_t>(NC) + 31) & ~size_t(31)));
    const uint8_t* code = codeTable(p);

    // The ref's distinct bytes, numbered in order of appearance.
    int classOf[256];
    uint8_t letters[kMaxLetters];
    int D = 0;
    std::fill(classOf, classOf + 256, -1);
    for (int j = 0; j < NC; ++j) {
        const uint8_t x = static_cast<uint8_t>(f.cols[j]);
        if (classOf[x] < 0) {
            classOf[x] = D;
            letters[D++] = x;
        }
        cls[j] = static_cast<uint8_t>(classOf[x]);
    }

    // Weights by row letter code and ref letter class.
    const int P = profileSize(p);
    thread_local std::vector<int32_t> weightsBuf;
    weightsBuf.resize(static_cast<size_t>(P) * D);
    int32_t* const wt = weightsBuf.data();
    for (int cd = 0; cd < P; ++cd) {
        const uint8_t r = firstByteOfCode(code, cd);
        for (int d = 0; d < D; ++d) wt[cd * D + d] = weight(p, code, r, letters[d]);
    }

    const bool gapBoundary = f.strategy == GAP_OVERHANG || f.strategy == LEADING_GAP_OVERHANG;
    const int32_t m0 = gapBoundary ? p.w_open : 0, h = gapBoundary ? p.w_extend : 0;
    const int32_t wo = p.w_open, we = p.w_extend;
    if (f.startRow == 0)
        for (int j = 0; j < NC; ++j) {
            const int32_t s = m0 + j * h;
            H[j] = V::set1(s);
            E[j] = V::set1(s + wo);
        }

    const CellConstants c{V::set1(wo), V::set1(we), V::set1(1), V::set1(2), V::set1(7), V::set1(15)};
    const __m256i none = V::set1(V::kNone);
    const uint8_t padCode = code[static_cast<uint8_t>('N')];
    // The band's columns of row i (empty when lo > hi).
    auto bandLo = [&f](int i) { return std::max(0, i + f.dLo); };
    auto bandHi = [&f, NC](int i) { return std::min({NC - 1, i + f.dHi, f.colEnd}); };
    const int32_t wPlus = static_cast<int32_t>(largestWeight(p));
    alignas(32) Score floorLess1[L];
    for (int k = 0; k < L; ++k)
        floorLess1[k] =
            static_cast<Score>(std::max<int64_t>(V::kLow, std::min<int64_t>(V::kHigh, f.floor[k])) - 1);
    const RowBound rb{_mm256_load_si256(reinterpret_cast<const __m256i*>(floorLess1)), V::set1(wPlus)};
    auto rowContext = [&f](int i) { return laneRows<V>(f, i); };

    size_t traceAt = 0;
    int i = f.startRow;
    for (; i < f.endRow; ++i) {
        // Columns of the row above that were made (row -1: the boundary).
        const int plo = i == 0 ? 0 : f.rowLo[i - 1], phi = i == 0 ? NC - 1 : f.rowHi[i - 1];
        const int sLo = bandLo(i), sHi = bandHi(i);
        int lo = sLo, hi = sHi;
        bool extend = false;
        if (f.prune && i > 0) {
            // The columns from the first to one past the last cell of the
            // row above that can still be on a path of the floor score, and
            // column 0 when the band holds it (a path may start there); the
            // row then goes on to the right while its last cell can.
            const RowLanes above = rowContext(i - 1);
            int fk = plo;
            while (fk <= phi && !mayReach<V>(H, fk, NC, above, rb)) ++fk;
            int lk = phi;
            while (lk >= fk && !mayReach<V>(H, lk, NC, above, rb)) --lk;
            lo = sLo == 0 ? 0 : std::max(sLo, fk);
            hi = fk > phi ? (sLo == 0 ? std::min(sHi, 0) : -1) : std::min(sHi, lk + 1);
            extend = true;
        }
        // A row past the trace limit waits for the next fill.
        if (i > f.startRow && lo <= hi &&
            traceAt + static_cast<size_t>((sHi - lo + 2) >> 1) * L > f.traceLimit)
            break;
        if (lo > hi) {
            // No cell of this row is made.
            f.rowOff[i] = traceAt;
            f.rowLo[i] = 0;
            f.rowHi[i] = -1;
            V::storeWide(f.lastCol + static_cast<size_t>(i) * L, none);
            for (int k = 0; k < L; ++k)
                if (f.lastRow[k] && i == f.NR[k] - 1) std::fill(f.lastRow[k], f.lastRow[k] + NC, V::kNone);
            continue;
        }
        // Columns the row above did not make read "no path" there.
        for (int j = lo; j <= hi && j < plo; ++j) H[j] = E[j] = none;
        for (int j = std::max(lo, phi + 1); j <= hi; ++j) H[j] = E[j] = none;
        // This row's weights, per ref letter, one lane per alt; rows past
        // an alt's end take a padding letter (their cells are never read).
        uint8_t rowCode[L];
        for (int k = 0; k < L; ++k)
            rowCode[k] = f.rows[k] && i < f.NR[k] ? code[static_cast<uint8_t>(f.rows[k][i])] : padCode;
        for (int d = 0; d < D; ++d) {
            alignas(32) Score w[L];
            for (int k = 0; k < L; ++k) w[k] = static_cast<Score>(wt[rowCode[k] * D + d]);
            prof[d] = _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
        }
        __m256i dIn = lo == 0                            ? V::set1(i == 0 ? 0 : m0 + (i - 1) * h)
                      : (lo - 1 >= plo && lo - 1 <= phi) ? H[lo - 1]
                                                         : none;
        __m256i F = lo == 0 ? V::set1(m0 + i * h + wo) : none;
        // The row's bytes follow the previous row's, from its first column,
        // two cells to a byte.
        f.rowOff[i] = traceAt;
        uint8_t* const tr = kTraced ? f.trace + traceAt : nullptr;
        int j = lo;
        for (; j + 1 <= hi; j += 2) {
            const __m256i a = batchCell<V>(H, E, cls, prof, j, dIn, F, c);
            const __m256i b = batchCell<V>(H, E, cls, prof, j + 1, dIn, F, c);
            storeTraceCells<V, kTraced>(tr, lo, j, a, b);
        }
        // A cell without its pair yet (j == hi): it waits for the first
        // cell the row goes on with.
        bool pending = j <= hi;
        __m256i waiting = pending ? batchCell<V>(H, E, cls, prof, j, dIn, F, c) : _mm256_setzero_si256();
        if (extend) {
            const RowLanes here = rowContext(i);
            while (hi < sHi && mayReach<V>(H, hi, NC, here, rb)) {
                ++hi;
                if (hi > phi) H[hi] = E[hi] = none;
                const __m256i x = batchCell<V>(H, E, cls, prof, hi, dIn, F, c);
                if (pending) {
                    storeTraceCells<V, kTraced>(tr, lo, hi - 1, waiting, x);
                } else {
                    waiting = x;
                }
                pending = !pending;
            }
        }
        if (pending) storeTraceCells<V, kTraced>(tr, lo, hi, waiting, _mm256_setzero_si256());
        f.rowLo[i] = lo;
        f.rowHi[i] = hi;
        traceAt += static_cast<size_t>((hi - lo + 2) >> 1) * L;
        V::storeWide(f.lastCol + static_cast<size_t>(i) * L, hi == NC - 1 ? H[NC - 1] : none);
        for (int k = 0; k < L; ++k) {
            if (!f.lastRow[k] || i != f.NR[k] - 1) continue;
            const Score* lanes = reinterpret_cast<const Score*>(H) + k;
            for (int col = 0; col < NC; ++col)
                f.lastRow[k][col] = col >= lo && col <= hi ? lanes[static_cast<size_t>(col) * L] : V::kNone;
        }
    }
    // The 16-bit lanes' trace went out in streaming stores, which bypass
    // the caches (the walk back reads a cell or two of each row; the 32-bit
    // lanes' 8-byte runs are better cached): they are ordered before
    // anything reads it.
    if (kTraced) _mm_sfence();
    return i;
}

} // namespace

int64_t largestWeight(const Parameters& p) {
    int64_t wMax = 0;
    if (p.w_matrix) {
        const int n = p.alphabet_size * p.alphabet_size;
        for (int k = 0; k < n; ++k) wMax = std::max<int64_t>(wMax, p.w_matrix[k]);
    } else {
        wMax = std::max<int64_t>({0, p.w_match, p.w_mismatch});
    }
    return wMax;
}

bool bestAgainstItself(const Parameters& p, const char* seq, int n) {
    const int64_t wPlus = largestWeight(p);
    if (wPlus <= 0) return false;
    const uint8_t* code = codeTable(p);
    bool seen[256] = {};
    for (int k = 0; k < n; ++k) {
        const uint8_t b = static_cast<uint8_t>(seq[k]);
        if (seen[b]) continue;
        seen[b] = true;
        if (weight(p, code, b, b) != wPlus) return false;
    }
    return true;
}

namespace {

// The bounds U and L of every value of the fill (batchFits), or false when
// the weights admit none.
bool fillBounds(const Parameters& p, int NC, int maxNR, int64_t& U, int64_t& L) {
    // Bounds of every value of the fill, with W+ the largest weight (or 0),
    // W- minus the smallest (or 0), O and X minus the open and extend
    // weights (never negative), cells (i, j) from 0 and the corner before
    // cell (0, 0) at 0:
    // - above: a path to (i, j) has at most min(i, j) + 1 diagonal steps,
    //   and boundaries and gaps add nothing positive, so every score, and a
    //   gap candidate (a score plus gap weights), is at most
    //   W+ (min(NR, NC) + 1) = U; so is a diagonal candidate H(i-1, j-1) + w.
    // - below: H(0, 0) >= w >= -W-; the horizontal candidate gives
    //   H(0, j) >= H(0, 0) - O - (j - 1) X, the vertical one
    //   H(i, j) >= H(0, j) - O - (i - 1) X, so every score (boundaries
    //   included, which are at least -O - X max(NR, NC)) is at least
    //   -(W- + 2 O + X (NR + NC)). A gap candidate is at least a score minus
    //   O, an extension of it a further X lower, a diagonal candidate a
    //   score minus W-: all at least -(2 W- + 3 O + X (NR + NC + 1)) = -L.
    // With U and L below 32767 every sum is exact in 16 bits. A cell made
    // from "no path" cells only (kBatchNone, -32768) holds kBatchNone plus
    // at most one positive weight per row and column, so at most
    // -32768 + U; with U + L below 32767 that stays below every real value.
    int64_t wMax = 0, wMin = 0;
    if (p.w_matrix) {
        const int n = p.alphabet_size * p.alphabet_size;
        for (int k = 0; k < n; ++k) {
            wMax = std::max<int64_t>(wMax, p.w_matrix[k]);
            wMin = std::min<int64_t>(wMin, p.w_matrix[k]);
        }
    } else {
        wMax = std::max<int64_t>({0, p.w_match, p.w_mismatch});
        wMin = std::min<int64_t>({0, p.w_match, p.w_mismatch});
    }
    const int64_t O = -static_cast<int64_t>(p.w_open), X = -static_cast<int64_t>(p.w_extend);
    if (O < 0 || X < 0 || NC <= 0 || maxNR <= 0) return false;
    U = wMax * (std::min(NC, maxNR) + 1);
    L = -2 * wMin + 3 * O + X * (static_cast<int64_t>(NC) + maxNR + 1);
    return true;
}

} // namespace

bool batchFits(const Parameters& p, int NC, int maxNR) {
    int64_t U = 0, L = 0;
    return fillBounds(p, NC, maxNR, U, L) && U + L < 32767;
}

bool batchFits32(const Parameters& p, int NC, int maxNR) {
    // Real values lie in [-L, U]. A value made from "no path" cells
    // (kBatchNone32, -2^29) is that plus at most one weight, open or extend
    // per row and column on its way, each at most K = max(W+, W-, O, X) in
    // size: within K (NR + NC + 2) of -2^29. With that and U + L below 2^28
    // such values stay below every real one and far from the type's ends.
    int64_t U = 0, L = 0;
    if (!fillBounds(p, NC, maxNR, U, L)) return false;
    int64_t K = std::max<int64_t>(-static_cast<int64_t>(p.w_open), -static_cast<int64_t>(p.w_extend));
    if (p.w_matrix) {
        const int n = p.alphabet_size * p.alphabet_size;
        for (int k = 0; k < n; ++k) K = std::max<int64_t>(K, std::llabs(p.w_matrix[k]));
    } else {
        K = std::max<int64_t>({K, std::llabs(p.w_match), std::llabs(p.w_mismatch)});
    }
    const int64_t limit = int64_t(1) << 28;
    return U + L < limit && K * (static_cast<int64_t>(NC) + maxNR + 2) < limit;
}

namespace {
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
int64_t ceilDiv(int64_t a, int64_t b) {
    return -floorDiv(-a, b);
}
} // namespace

void neededBand(const Parameters& p, OVERHANG_STRATEGY strategy, int A, int R, int32_t S, int& dLo,
                int& dHi) {
    dLo = -(A - 1);
    dHi = R - 1;
    const int64_t wPlus = largestWeight(p);
    if (wPlus <= 0) return;
    if (strategy != GAP_OVERHANG) {
        if (S <= 0) return;
        const int64_t t = ceilDiv(S, wPlus);
        dLo = static_cast<int>(std::max<int64_t>(dLo, t - A));
        dHi = static_cast<int>(std::min<int64_t>(dHi, R - t));
        return;
    }
    // Both ends fixed: U(d) = W+ (R - d) - 2 O - (2 d - e - 2) g above the
    // plateau [min(0, e), max(0, e)], W+ (A + d) - 2 O - (e - 2 d - 2) g
    // below it, with e = R - A and g = min(O, X) (detail/SWBatchKernel.h).
    const int64_t O = -static_cast<int64_t>(p.w_open),
                  g = std::min<int64_t>(O, -static_cast<int64_t>(p.w_extend));
    const int64_t e = static_cast<int64_t>(R) - A, slope = wPlus + 2 * g;
    const int64_t hiP = std::max<int64_t>(0, e), loP = std::min<int64_t>(0, e);
    const int64_t top = floorDiv(wPlus * R - 2 * O + (e + 2) * g - S, slope);
    const int64_t bottom = ceilDiv(S - wPlus * A + 2 * O + (e - 2) * g, slope);
    dLo = static_cast<int>(std::max<int64_t>(dLo, std::min(loP, bottom)));
    dHi = static_cast<int>(std::min<int64_t>(dHi, std::max(hiP, top)));
}

namespace {

// The 2-bit code of an upper-case base, -1 for any other byte.
int baseCode(char c) {
    const int code = kAcgtCodesUpper[static_cast<uint8_t>(c)];
    return code == kNotAcgt ? -1 : code;
}

// Calls out(s, code) for every window [s, s + kCapGram) of ACGT bases.
template <class Out>
void eachGram(const char* seq, int n, Out out) {
    constexpr uint32_t kMask = (uint32_t(1) << (2 * kCapGram)) - 1;
    uint32_t code = 0;
    int run = 0;
    for (int i = 0; i < n; ++i) {
        const int b = baseCode(seq[i]);
        if (b < 0) {
            run = 0;
            continue;
        }
        code = ((code << 2) | static_cast<uint32_t>(b)) & kMask;
        if (++run >= kCapGram) out(i + 1 - kCapGram, code);
    }
}

uint32_t slotOf(uint32_t code, uint32_t mask) {
    return (code * 2654435761u) & mask;
}

// lambda of restCapOf, 0 when the bound does not apply.
int64_t capUnit(const Parameters& p) {
    if (p.w_matrix || p.w_match <= 0 || p.w_mismatch >= 0 || p.w_match <= p.w_mismatch) return 0;
    const int64_t wPlus = p.w_match, O = -static_cast<int64_t>(p.w_open);
    if (O <= 0 || p.w_extend > 0) return 0;
    const int64_t lambda = std::min({wPlus - p.w_mismatch, O, (2 * wPlus + O) / 2});
    return wPlus * kCapGram >= lambda ? lambda : 0;
}

} // namespace

bool restCapApplies(const Parameters& p, OVERHANG_STRATEGY strategy) {
    return (strategy == GAP_OVERHANG || strategy == CLIP_OVERHANG) && capUnit(p) > 0;
}

void RefGrams::build(const char* ref, int R) {
    size_t size = 16;
    while (size < 2 * static_cast<size_t>(std::max(R, 1))) size <<= 1;
    slots_.assign(size, 0);
    mask_ = static_cast<uint32_t>(size - 1);
    eachGram(ref, R, [this](int, uint32_t code) {
        uint32_t at = slotOf(code, mask_);
        while (slots_[at] != 0 && slots_[at] != code + 1) at = (at + 1) & mask_;
        slots_[at] = code + 1;
    });
}

bool RefGrams::has(uint32_t code) const {
    if (slots_.empty()) return false;
    for (uint32_t at = slotOf(code, mask_);; at = (at + 1) & mask_) {
        if (slots_[at] == code + 1) return true;
        if (slots_[at] == 0) return false;
    }
}

void restCapOf(const Parameters& p, const RefGrams& grams, const char* alt, int A, int32_t* cap) {
    const int64_t lambda = capUnit(p), wPlus = p.w_match;
    // Disjoint absent windows, taken from the end by latest start (the most
    // that fit in every suffix of the alt): picks[s] counts those starting
    // at s or later.
    thread_local std::vector<char> absent;
    absent.assign(static_cast<size_t>(std::max(A, 0)), 0);
    eachGram(alt, A, [&grams](int s, uint32_t code) {
        if (!grams.has(code)) absent[static_cast<size_t>(s)] = 1;
    });
    int count = 0, next = A; // start of the last window taken
    for (int r = A - 1; r >= 0; --r) {
        // N(r): the windows inside [r + 1, A).
        const int64_t windows = count;
        cap[r] = static_cast<int32_t>(wPlus * (A - 1 - r) - lambda * std::max<int64_t>(0, windows - 2));
        if (absent[static_cast<size_t>(r)] && r + kCapGram <= next) {
            ++count;
            next = r;
        }
    }
}

int32_t floorWithSlack(const Parameters& p, int A, int R, int64_t slack) {
    const int64_t wPlus = largestWeight(p);
    int64_t U = 0, L = 0;
    if (wPlus <= 0 || !fillBounds(p, R, A, U, L)) return kNoFloor;
    const int64_t floor = wPlus * std::min(A, R) - slack;
    return floor < -L ? kNoFloor : static_cast<int32_t>(floor);
}

bool batchFillAvailable() {
    static const bool cpu = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    const int o = g_batchOverride.load(std::memory_order_relaxed);
    if (o >= 0) return cpu && o != 0;
    return cpu && g_batchAllowed && wideFillAvailable();
}

void setBatchFillOverride(int value) {
    g_batchOverride.store(value, std::memory_order_relaxed);
}

size_t batchScratch(int NC) {
    return batchStateBytes(NC) + ((static_cast<size_t>(NC) + 31) & ~size_t(31)) + kMaxLetters * 32;
}

int fillBatchAVX2(BatchFill& f, uint8_t* scratch) {
    QV_CHECK(f.strategy != LOCAL_ALIGNMENT);
    QV_CHECK((reinterpret_cast<uintptr_t>(f.trace) & 15) == 0);
    if (f.trace) return f.wide ? fillBatch<Lanes32, true>(f, scratch) : fillBatch<Lanes16, true>(f, scratch);
    return f.wide ? fillBatch<Lanes32, false>(f, scratch) : fillBatch<Lanes16, false>(f, scratch);
}

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
