// The vector row fill: blocks of eight consecutive columns in 16-bit lanes,
// each lane relative to a 32-bit base per block (the block's first score of
// the previous row while a row is computed, rebased to the new first score
// afterwards), so only differences inside one block need 16 bits. The
// horizontal gap inside a block is a prefix maximum over lane shifts of 1, 2
// and 4; it is carried from block to block in 32 bits.
//
// Included only by the two kernel units, each compiled for its own
// instruction set; everything here has internal linkage so the two
// instantiations never merge.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "algo/assembler/detail/SWRowFill.h"

namespace quiravel {
namespace SMITHWATERMAN {
namespace detail {
namespace {

inline int16_t sat16(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

inline int16_t lane(__m128i v, int k) {
    alignas(16) int16_t t[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), v);
    return t[k];
}

// Shift lanes up by k, filling the low k lanes with -32768.
template <int k>
inline __m128i shiftUp(__m128i v) {
    static_assert(k == 1 || k == 2 || k == 4, "lane shift");
    const __m128i fill = _mm_slli_si128(_mm_set1_epi16(-1), 2 * k); // zeros in the low k lanes
    return _mm_or_si128(_mm_slli_si128(v, 2 * k), _mm_andnot_si128(fill, _mm_set1_epi16(-32768)));
}

template <class Isa>
void fillVector(RowFill& f, uint8_t* scratch) {
    const Parameters& p = *f.param;
    const int NC = f.NC, NR = f.NR, P = profileSize(p);
    const int nb = (NC + 7) / 8;
    __m128i* hv = reinterpret_cast<__m128i*>(scratch);
    __m128i* vv = hv + nb;
    __m128i* prof = vv + nb;
    int32_t* base = reinterpret_cast<int32_t*>(prof + static_cast<size_t>(P) * nb);
    // With kept row states, row n's state (hv, vv, base) lives in its own
    // slot and each row reads the slot before it; otherwise one slot in the
    // scratch is updated in place.
    auto slot = [&](int n, __m128i*& h, __m128i*& v, int32_t*& bs) {
        if (!f.rowState) {
            h = hv;
            v = vv;
            bs = base;
            return;
        }
        uint8_t* m = f.rowState + static_cast<size_t>(n - f.firstKeptRow) * f.rowStateBytes;
        h = reinterpret_cast<__m128i*>(m);
        v = h + nb;
        bs = reinterpret_cast<int32_t*>(v + nb);
    };
    const uint8_t* code = codeTable(p);

    alignas(16) int16_t tmp[8];
    laneProfile(f, 8, reinterpret_cast<int16_t*>(prof));

    const bool gapBoundary = f.strategy == GAP_OVERHANG || f.strategy == LEADING_GAP_OVERHANG;
    const bool local = f.strategy == LOCAL_ALIGNMENT;
    const int32_t m0 = gapBoundary ? p.w_open : 0, h = gapBoundary ? p.w_extend : 0;
    const int32_t wo = p.w_open, we = p.w_extend;
    const int32_t wstep = std::max(wo, we); // best per-column change of a running horizontal gap

    // Row 0: the top boundary.
    if (f.startRow == 0) slot(0, hv, vv, base);
    for (int b = 0; b < nb && f.startRow == 0; ++b) {
        alignas(16) int16_t hs[8], vs[8];
        base[b] = boundaryLanes(f, 8, b, hs, vs);
        hv[b] = _mm_load_si128(reinterpret_cast<const __m128i*>(hs));
        vv[b] = _mm_load_si128(reinterpret_cast<const __m128i*>(vs));
    }

    const __m128i vOpen = _mm_set1_epi16(static_cast<int16_t>(wo));
    const __m128i vExt = _mm_set1_epi16(static_cast<int16_t>(we));
    const __m128i vStep1 = _mm_set1_epi16(sat16(wstep));
    const __m128i vStep2 = _mm_set1_epi16(sat16(2 * static_cast<int64_t>(wstep)));
    const __m128i vStep4 = _mm_set1_epi16(sat16(4 * static_cast<int64_t>(wstep)));
    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2), seven = _mm_set1_epi16(7);
    const __m128i fifteen = _mm_set1_epi16(15), thirtyOne = _mm_set1_epi16(31);
    const int lastB = nb - 1, lastK = (NC - 1) & 7;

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
    for (int i = f.startRow; i < NR; ++i) {
        __m128i *hIn, *vIn, *hOut, *vOut;
        int32_t *bIn, *bOut;
        slot(i, hIn, vIn, bIn);
        slot(i + 1, hOut, vOut, bOut);
        const __m128i* pr = prof + static_cast<size_t>(code[static_cast<uint8_t>(f.rows[i])]) * nb;
        int64_t diag32 = i == 0 ? 0 : m0 + static_cast<int64_t>(i - 1) * h;
        int64_t F32 = m0 + static_cast<int64_t>(i) * h + wo;
        uint8_t* tr = f.trace + static_cast<size_t>(i - f.firstKeptRow) * NC;
        int64_t rowMax = INT64_MIN;
        for (int b = 0; b < nb; ++b) {
            const int32_t B = bIn[b];
            const __m128i Hold = hIn[b], Ev = vIn[b];
            const int16_t dIn = sat16(diag32 - B);
            diag32 = B + static_cast<int64_t>(static_cast<int16_t>(_mm_extract_epi16(Hold, 7)));
            __m128i diag = _mm_adds_epi16(_mm_insert_epi16(_mm_slli_si128(Hold, 2), dIn, 0), pr[b]);
            __m128i G = _mm_max_epi16(diag, Ev);
            __m128i floorv = _mm_set1_epi16(sat16(-static_cast<int64_t>(B)));
            if (local) G = _mm_max_epi16(G, floorv);
            // Horizontal candidates: lane 0 from the previous block, lane k
            // from the cell before it, then the running prefix maximum.
            __m128i F = _mm_insert_epi16(_mm_slli_si128(_mm_adds_epi16(G, vOpen), 2), sat16(F32 - B), 0);
            F = _mm_max_epi16(F, _mm_adds_epi16(shiftUp<1>(F), vStep1));
            F = _mm_max_epi16(F, _mm_adds_epi16(shiftUp<2>(F), vStep2));
            F = _mm_max_epi16(F, _mm_adds_epi16(shiftUp<4>(F), vStep4));

            const __m128i Xg = f.verticalFirst ? Ev : F, Yg = f.verticalFirst ? F : Ev;
            const __m128i mX = _mm_cmpgt_epi16(Xg, diag);
            const __m128i b1 = _mm_max_epi16(Xg, diag);
            const __m128i mY = _mm_cmpgt_epi16(Yg, b1);
            __m128i cell = _mm_max_epi16(Yg, b1);
            __m128i byte = _mm_or_si128(_mm_and_si128(_mm_xor_si128(mX, mY), one), _mm_and_si128(mY, two));
            if (local) {
                const __m128i fl = _mm_cmpgt_epi16(_mm_adds_epi16(floorv, one), cell); // cell <= floor
                cell = Isa::blend(fl, floorv, cell);
                byte = _mm_xor_si128(byte, _mm_and_si128(fl, thirtyOne));
            }
            const __m128i Eo = _mm_adds_epi16(cell, vOpen);
            const __m128i vext = _mm_adds_epi16(Ev, vExt);
            const __m128i fext = _mm_adds_epi16(F, vExt);
            const __m128i ov = _mm_cmpgt_epi16(Eo, vext);
            const __m128i oh = _mm_cmpgt_epi16(Eo, fext);
            const __m128i vnew = Isa::blend(ov, Eo, vext);
            byte = _mm_xor_si128(byte, _mm_and_si128(ov, seven));
            byte = _mm_xor_si128(byte, _mm_and_si128(oh, fifteen));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(tr + 8 * b), _mm_packus_epi16(byte, byte));

            // Carry the horizontal candidate into the next block.
            const int64_t f7 = static_cast<int16_t>(_mm_extract_epi16(F, 7));
            const int64_t c7 = static_cast<int16_t>(_mm_extract_epi16(cell, 7));
            F32 = B + std::max(f7 + we, c7 + wo);

            if (local) {
                __m128i m = _mm_max_epi16(cell, _mm_srli_si128(cell, 8));
                m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
                m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
                rowMax = std::max<int64_t>(rowMax, B + static_cast<int16_t>(_mm_cvtsi128_si32(m)));
            }
            // Rebase on the block's first score.
            const int16_t l0 = static_cast<int16_t>(_mm_cvtsi128_si32(cell));
            const __m128i sh = _mm_set1_epi16(l0);
            hOut[b] = _mm_subs_epi16(cell, sh);
            vOut[b] = _mm_subs_epi16(vnew, sh);
            bOut[b] = B + l0;
            if (local) {
                __m128i m = _mm_max_epi16(hOut[b], _mm_srli_si128(hOut[b], 8));
                m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
                m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
                blockBest[b] = static_cast<int64_t>(bOut[b]) + static_cast<int16_t>(_mm_cvtsi128_si32(m));
            }
        }
        hv = hOut;
        base = bOut;
        f.lastCol[i] = base[lastB] + lane(hv[lastB], lastK);
        if (local && (rowMax > f.bestScore || (rowMax == f.bestScore && f.bestScore > 0))) {
            for (int b = 0; b < nb; ++b) {
                // The best score only grows during the search, and a cell
                // below it is never taken.
                if (blockBest[b] < f.bestScore) continue;
                _mm_store_si128(reinterpret_cast<__m128i*>(tmp), hv[b]);
                for (int k = 0; k < 8 && 8 * b + k < NC; ++k) {
                    int32_t v = base[b] + tmp[k];
                    if (betterLocal(v, i, 8 * b + k, f)) {
                        f.bestScore = v;
                        f.bestRow = i;
                        f.bestCol = 8 * b + k;
                    }
                }
            }
        }
    }
    for (int b = 0; b < nb && f.lastRow; ++b) {
        _mm_store_si128(reinterpret_cast<__m128i*>(tmp), hv[b]);
        for (int k = 0; k < 8 && 8 * b + k < NC; ++k) f.lastRow[8 * b + k] = base[b] + tmp[k];
    }
}

} // namespace
} // namespace detail
} // namespace SMITHWATERMAN
} // namespace quiravel
