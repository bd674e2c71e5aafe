// The 256-bit row fill. Only the functions marked for AVX2 hold its
// instructions; the unit is compiled for the baseline, so that the choice
// below runs on any x86-64 and shared inline code never carries AVX2.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <vector>

#include "algo/assembler/detail/SWWideKernel.h"
#include "base/Env.h"

#define QV_AVX2 __attribute__((target("avx2")))

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {

namespace {

std::atomic<int> g_wideOverride{-1};

bool cpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool g_wideAllowed = Env::getInt("swavx2", 1) != 0;

inline int16_t sat16(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Lanes shifted up by k (1, 2, 4 or 8) across the two 128-bit halves, the
// low k lanes zero.
template <int k>
QV_AVX2 inline __m256i shiftUpZero(__m256i v) {
    const __m256i low = _mm256_permute2x128_si256(v, v, 0x08); // (0, low half)
    if (k == 8) return low;
    return _mm256_alignr_epi8(v, low, 16 - 2 * k);
}

QV_AVX2 inline int16_t lane(__m256i v, int k) {
    alignas(32) int16_t t[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), v);
    return t[k];
}

QV_AVX2 inline int16_t maxLane(__m256i v) {
    __m128i m = _mm_max_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
    return static_cast<int16_t>(_mm_cvtsi128_si32(m));
}

struct WideState {
    __m256i* h;
    __m256i* v;
    int32_t* base;
};

// Row n's state: its own slot when row states are kept, else the one slot in
// the scratch, updated in place.
WideState slotOf(RowFill& f, int n, __m256i* hv, int nb) {
    if (!f.rowState) return {hv, hv + nb, reinterpret_cast<int32_t*>(hv + 2 * nb)};
    uint8_t* m = f.rowState + static_cast<size_t>(n - f.firstKeptRow) * f.rowStateBytes;
    __m256i* h = reinterpret_cast<__m256i*>(m);
    return {h, h + nb, reinterpret_cast<int32_t*>(h + 2 * nb)};
}

// `local` and `verticalFirst` (the RowFill's) are template arguments, so the
// inner loop carries no tests of them; so is `traced`, false for a fill whose
// trace is not wanted (a null trace), whose codes are then never made.
template <bool local, bool verticalFirst, bool traced = true>
QV_AVX2 void fillWide(RowFill& f, uint8_t* scratch) {
    const Parameters& p = *f.param;
    const int NC = f.NC, NR = f.NR;
    const int nb = (NC + 15) / 16;
    // Scratch: the in-place row state (scores, vertical gaps, bases) and then
    // the profile.
    __m256i* const state = reinterpret_cast<__m256i*>(scratch);
    __m256i* const prof = state + 2 * nb + (nb * 4 + 31) / 32;
    const uint8_t* code = codeTable(p);

    alignas(32) int16_t tmp[16];
    laneProfile(f, 16, reinterpret_cast<int16_t*>(prof));

    const bool gapBoundary = f.strategy == GAP_OVERHANG || f.strategy == LEADING_GAP_OVERHANG;
    const int32_t m0 = gapBoundary ? p.w_open : 0, h = gapBoundary ? p.w_extend : 0;
    const int32_t wo = p.w_open, we = p.w_extend;
    const int32_t wstep = std::max(wo, we); // best per-column change of a running horizontal gap

    // Row 0: the top boundary.
    if (f.startRow == 0) {
        WideState s0 = slotOf(f, 0, state, nb);
        for (int b = 0; b < nb; ++b) {
            alignas(32) int16_t hs[16], vs[16];
            s0.base[b] = boundaryLanes(f, 16, b, hs, vs);
            s0.h[b] = _mm256_load_si256(reinterpret_cast<const __m256i*>(hs));
            s0.v[b] = _mm256_load_si256(reinterpret_cast<const __m256i*>(vs));
        }
    }

    const __m256i vOpen = _mm256_set1_epi16(static_cast<int16_t>(wo));
    const __m256i vExt = _mm256_set1_epi16(static_cast<int16_t>(we));
    const __m256i vStep1 = _mm256_set1_epi16(sat16(wstep));
    const __m256i vStep2 = _mm256_set1_epi16(sat16(2 * static_cast<int64_t>(wstep)));
    const __m256i vStep4 = _mm256_set1_epi16(sat16(4 * static_cast<int64_t>(wstep)));
    const __m256i vStep8 = _mm256_set1_epi16(sat16(8 * static_cast<int64_t>(wstep)));
    // -32768 in the lanes a shift by 1, 2, 4 or 8 leaves empty; k steps in lane k.
    const __m256i ones = _mm256_set1_epi16(-1), minv = _mm256_set1_epi16(-32768);
    const __m256i fill1 = _mm256_andnot_si256(shiftUpZero<1>(ones), minv);
    const __m256i fill2 = _mm256_andnot_si256(shiftUpZero<2>(ones), minv);
    const __m256i fill4 = _mm256_andnot_si256(shiftUpZero<4>(ones), minv);
    const __m256i fill8 = _mm256_andnot_si256(shiftUpZero<8>(ones), minv);
    const __m256i first = _mm256_andnot_si256(shiftUpZero<1>(ones), ones);
    alignas(32) int16_t steps[16];
    for (int k = 0; k < 16; ++k) steps[k] = sat16(k * static_cast<int64_t>(wstep));
    const __m256i laneSteps = _mm256_load_si256(reinterpret_cast<const __m256i*>(steps));
    const __m256i one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2), seven = _mm256_set1_epi16(7);
    const __m256i fifteen = _mm256_set1_epi16(15), thirtyOne = _mm256_set1_epi16(31);
    const int lastB = nb - 1, lastK = (NC - 1) & 15;

    f.bestRow = f.bestCol = -1;
    f.bestScore = 0;
    // Local alignment: the largest score each block stores for the row, so
    // that the search for the best cell skips blocks that cannot hold it.
    thread_local std::vector<int64_t> blockBestBuf;
    int64_t* blockBest = nullptr;
    if (local) {
        if (blockBestBuf.size() < static_cast<size_t>(nb)) blockBestBuf.resize(static_cast<size_t>(nb));
        blockBest = blockBestBuf.data();
    }
    WideState cur = slotOf(f, f.startRow, state, nb);
    for (int i = f.startRow; i < NR; ++i) {
        const WideState in = cur, out = slotOf(f, i + 1, state, nb);
        const __m256i* pr = prof + static_cast<size_t>(code[static_cast<uint8_t>(f.rows[i])]) * nb;
        int64_t diag32 = i == 0 ? 0 : m0 + static_cast<int64_t>(i - 1) * h;
        int64_t F32 = m0 + static_cast<int64_t>(i) * h + wo;
        uint8_t* tr = traced ? f.trace + static_cast<size_t>(i - f.firstKeptRow) * NC : nullptr;
        int64_t rowMax = INT64_MIN;
        for (int b = 0; b < nb; ++b) {
            const int32_t B = in.base[b];
            const __m256i Hold = in.h[b], Ev = in.v[b];
            const int16_t dIn = sat16(diag32 - B);
            diag32 = B + static_cast<int64_t>(static_cast<int16_t>(_mm256_extract_epi16(Hold, 15)));
            const __m256i dLane = _mm256_and_si256(_mm256_set1_epi16(dIn), first);
            __m256i diag = _mm256_adds_epi16(_mm256_or_si256(shiftUpZero<1>(Hold), dLane), pr[b]);
            __m256i G = _mm256_max_epi16(diag, Ev);
            const __m256i floorv = _mm256_set1_epi16(sat16(-static_cast<int64_t>(B)));
            if (local) G = _mm256_max_epi16(G, floorv);
            // Horizontal candidates: lane k from the cell before it, then
            // the running prefix maximum; the candidate coming in from the
            // previous block (lane 0) joins last, as its value plus k steps
            // in lane k. Both are the same maximum over the same candidates
            // as one prefix over all of them, but only the last step waits
            // for the previous block.
            __m256i F = _mm256_or_si256(shiftUpZero<1>(_mm256_adds_epi16(G, vOpen)), fill1);
            F = _mm256_max_epi16(F, _mm256_adds_epi16(_mm256_or_si256(shiftUpZero<1>(F), fill1), vStep1));
            F = _mm256_max_epi16(F, _mm256_adds_epi16(_mm256_or_si256(shiftUpZero<2>(F), fill2), vStep2));
            F = _mm256_max_epi16(F, _mm256_adds_epi16(_mm256_or_si256(shiftUpZero<4>(F), fill4), vStep4));
            F = _mm256_max_epi16(F, _mm256_adds_epi16(_mm256_or_si256(shiftUpZero<8>(F), fill8), vStep8));
            F = _mm256_max_epi16(F, _mm256_adds_epi16(_mm256_set1_epi16(sat16(F32 - B)), laneSteps));

            const __m256i Xg = verticalFirst ? Ev : F, Yg = verticalFirst ? F : Ev;
            const __m256i mX = _mm256_cmpgt_epi16(Xg, diag);
            const __m256i b1 = _mm256_max_epi16(Xg, diag);
            const __m256i mY = _mm256_cmpgt_epi16(Yg, b1);
            __m256i cell = _mm256_max_epi16(Yg, b1);
            __m256i byte =
                _mm256_or_si256(_mm256_and_si256(_mm256_xor_si256(mX, mY), one), _mm256_and_si256(mY, two));
            if (local) {
                const __m256i fl = _mm256_cmpgt_epi16(_mm256_adds_epi16(floorv, one), cell); // cell <= floor
                cell = _mm256_blendv_epi8(cell, floorv, fl);
                byte = _mm256_xor_si256(byte, _mm256_and_si256(fl, thirtyOne));
            }
            const __m256i Eo = _mm256_adds_epi16(cell, vOpen);
            const __m256i vext = _mm256_adds_epi16(Ev, vExt);
            const __m256i fext = _mm256_adds_epi16(F, vExt);
            const __m256i ov = _mm256_cmpgt_epi16(Eo, vext);
            const __m256i oh = _mm256_cmpgt_epi16(Eo, fext);
            const __m256i vnew = _mm256_blendv_epi8(vext, Eo, ov);
            byte = _mm256_xor_si256(byte, _mm256_and_si256(ov, seven));
            byte = _mm256_xor_si256(byte, _mm256_and_si256(oh, fifteen));
            // Pack the sixteen bytes (each half packs its own eight) and put
            // the halves' bytes side by side.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(byte, byte), 0x08);
            if (traced)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(tr + 16 * b), _mm256_castsi256_si128(packed));

            // Carry the horizontal candidate into the next block.
            F32 = B + static_cast<int16_t>(_mm256_extract_epi16(_mm256_max_epi16(Eo, fext), 15));

            if (local) rowMax = std::max<int64_t>(rowMax, B + maxLane(cell));
            // Rebase on the block's first score.
            const int16_t l0 = static_cast<int16_t>(_mm256_extract_epi16(cell, 0));
            const __m256i sh = _mm256_set1_epi16(l0);
            out.h[b] = _mm256_subs_epi16(cell, sh);
            out.v[b] = _mm256_subs_epi16(vnew, sh);
            out.base[b] = B + l0;
            if (local) blockBest[b] = static_cast<int64_t>(out.base[b]) + maxLane(out.h[b]);
        }
        cur = out;
        f.lastCol[i] = cur.base[lastB] + lane(cur.h[lastB], lastK);
        if (local && (rowMax > f.bestScore || (rowMax == f.bestScore && f.bestScore > 0))) {
            for (int b = 0; b < nb; ++b) {
                // The best score only grows during the search, and a cell
                // below it is never taken.
                if (blockBest[b] < f.bestScore) continue;
                _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), cur.h[b]);
                for (int k = 0; k < 16 && 16 * b + k < NC; ++k) {
                    int32_t v = cur.base[b] + tmp[k];
                    if (betterLocal(v, i, 16 * b + k, f)) {
                        f.bestScore = v;
                        f.bestRow = i;
                        f.bestCol = 16 * b + k;
                    }
                }
            }
        }
    }
    for (int b = 0; b < nb && f.lastRow; ++b) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), cur.h[b]);
        for (int k = 0; k < 16 && 16 * b + k < NC; ++k) f.lastRow[16 * b + k] = cur.base[b] + tmp[k];
    }
}

} // namespace

bool wideFillAvailable() {
    static const bool cpu = cpuHasAvx2();
    const int o = g_wideOverride.load(std::memory_order_relaxed);
    return cpu && (o >= 0 ? o != 0 : g_wideAllowed);
}

void setWideFillOverride(int value) {
    g_wideOverride.store(value, std::memory_order_relaxed);
}

bool wideSafe(const Parameters& p) {
    return 16 * columnStep(p) < 32768;
}

size_t wideScratch(int NC, int P) {
    const size_t nb = (static_cast<size_t>(NC) + 15) / 16;
    return (2 + static_cast<size_t>(P)) * nb * 32 + (nb * 4 + 31) / 32 * 32;
}

size_t wideRowStateBytes(int NC) {
    const size_t nb = (static_cast<size_t>(NC) + 15) / 16;
    return (nb * 64 + nb * 4 + 31) & ~size_t(31);
}

void fillAVX2(RowFill& f, uint8_t* scratch) {
    if (f.strategy == LOCAL_ALIGNMENT)
        f.verticalFirst ? fillWide<true, true>(f, scratch) : fillWide<true, false>(f, scratch);
    else if (!f.trace)
        f.verticalFirst ? fillWide<false, true, false>(f, scratch)
                        : fillWide<false, false, false>(f, scratch);
    else
        f.verticalFirst ? fillWide<false, true>(f, scratch) : fillWide<false, false>(f, scratch);
}

} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
