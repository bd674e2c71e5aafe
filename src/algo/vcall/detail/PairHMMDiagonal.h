// The vector engines' sweeps: bands of consecutive rows computed one
// anti-diagonal at a time.
//
// A pass (forward over haplotype rows h, backward over distances k = H - h)
// has rows u and read columns v. Each row carries one serial chain along v
// (fx forward, bx backward) and every cell also needs the row above at v and
// v - 1. A band of NS * V::NL rows u0.. puts row u0 + i in lane i; step t
// computes the cells (u0 + i, t - i) of all lanes at once. A lane then needs
// its own values of step t - 1 (its chain) and its upper neighbour's values
// of steps t - 1 and t - 2, one lane down: one in-register lane shift per
// matrix and step, fed at lane 0 from the stored row above the band. Every
// chain still runs serially along its row, in the plain kernels' order, and
// every cell is formed with the plain kernels' operations in the same order,
// so the values are the plain engines' own; only the rows are interleaved.
//
// Steps 1..NW-1 start the lanes one by one (a lane before its column 0 holds
// the column-0 boundary values); the last NW-1 steps let the lower lanes
// finish while the upper ones run past the read, on zero-padded per-position
// values, into storage slots nobody reads. Rows past the last one needed are
// computed too (past the haplotype's end with a base that matches nothing);
// they lie outside the prefix and suffix the engine keeps for reuse.
//
// Everything has internal linkage and uses no library code: each flagged file
// that includes it keeps its own copy, compiled with its own instruction set.
#pragma once

#include <cstddef>

#include "algo/vcall/PairHMMEngine.h"

namespace quiravel {
namespace {

// Haplotype base codes of a band's lanes (rows past the haplotype match
// nothing).
template <typename T, int NW>
inline void bandCodes(T* codes, const char* A, int H, int u0, bool backward) {
    for (int i = 0; i < NW; ++i) {
        const int u = u0 + i;
        const int pos = backward ? H - u : u - 1; // 0-based haplotype base of row u
        codes[i] =
            (pos >= 0 && pos < H) ? static_cast<T>(static_cast<unsigned char>(A[pos])) : static_cast<T>(-1);
    }
}

// Forward rows u0 .. u0 + NS * NL - 1 (row u0 - 1 already stored).
template <typename T, typename V, int NS>
inline void forwardBand(const PairHMMDiagState<T>& g, int L, const char* A, int H, int u0) {
    using R = typename V::R;
    constexpr int NL = V::NL, NW = NS * NL;
    static_assert(NW + 2 <= kDiagPad, "band wider than the padding");
    alignas(32) T codes[NW];
    bandCodes<T, NW>(codes, A, H, u0, false);
    R hc[NS], hn[NS], lane[NS];
    const R Wv = V::set1(g.W), zero = V::zero();
#pragma GCC unroll 4
    for (int s = 0; s < NS; ++s) {
        hc[s] = V::load(codes + s * NL);
        hn[s] = V::eq(hc[s], V::set1(static_cast<T>('N')));
        lane[s] = V::laneIndex(s * NL);
    }
    const size_t S = g.stride;
    // Row u0 - 1 at column v: lane 0's upper neighbour.
    const T* upM = g.fM + g.at(u0 - 1, 0);
    const T* upX = g.fX + g.at(u0 - 1, 0);
    const T* upY = g.fY + g.at(u0 - 1, 0);
    // Lane 0 of step t is stored at at(u0, t), the other lanes after it.
    T* outM = g.fM + g.at(u0, 0);
    T* outX = g.fX + g.at(u0, 0);
    T* outY = g.fY + g.at(u0, 0);
    // Per-position values of step t, lane 0: element L + pad - t. Local
    // copies: the vector stores may alias anything, the locals cannot.
    const int base = L + kDiagPad;
    const T *const fmm = g.fmm, *const fgm = g.fgm, *const fmx = g.fmx, *const fxx = g.fxx;
    const T *const fmy = g.fmy, *const fyy = g.fyy, *const fem = g.fem, *const fex = g.fex;
    const T* const fcode = g.fcode;

    // State entering step t: M1, X1 (step t - 1), sM1, sY1 (step t - 1 shifted
    // one lane down: the row above at the same column), PA, PB (the bracket
    // of fm for steps t and t + 1).
    R M1[NS], X1[NS], sM1[NS], sY1[NS], PA[NS], PB[NS];
    // Steps -1 and 0: every lane holds column-0 boundary values, the upper
    // neighbour of lane 0 is row u0 - 1 at columns 0 and 1.
    {
        const R rz = V::prep(zero), rw = V::prep(Wv);
        const R m0 = V::set1(upM[0]), x0 = V::set1(upX[0]), y0 = V::set1(upY[0]);
        const R m1 = V::set1(upM[S]), x1 = V::set1(upX[S]), y1 = V::set1(upY[S]);
#pragma GCC unroll 4
        for (int s = 0; s < NS; ++s) {
            const int ma = base - 1 + s * NL, mb = base - 2 + s * NL;
            const R sMa = V::shift(rz, s == 0 ? m0 : rz), sXa = V::shift(rz, s == 0 ? x0 : rz),
                    sYa = V::shift(rw, s == 0 ? y0 : rw);
            const R sMb = V::shift(rz, s == 0 ? m1 : rz), sXb = V::shift(rz, s == 0 ? x1 : rz),
                    sYb = V::shift(rw, s == 0 ? y1 : rw);
            PA[s] = V::add(V::mul(V::load(fmm + ma), sMa), V::mul(V::load(fgm + ma), V::add(sXa, sYa)));
            PB[s] = V::add(V::mul(V::load(fmm + mb), sMb), V::mul(V::load(fgm + mb), V::add(sXb, sYb)));
            M1[s] = zero;
            X1[s] = zero;
            sM1[s] = sMb;
            sY1[s] = sYb;
            // Step 0 is stored too: lane 0 holds the band's column 0.
            V::store(outM + s * NL, zero);
            V::store(outX + s * NL, zero);
            V::store(outY + s * NL, Wv);
        }
    }
    const int steps = L + NW - 1;
    for (int t = 1; t <= steps; ++t) {
        const int m = base - t;
        R Mt[NS], Xt[NS], Yt[NS];
#pragma GCC unroll 4
        for (int s = 0; s < NS; ++s) {
            const int ms = m + s * NL;
            const R mask = V::orr(V::eq(V::load(fcode + ms), hc[s]), hn[s]);
            const R E = V::blend(mask, V::load(fem + ms), V::load(fex + ms));
            Mt[s] = V::mul(E, PA[s]);
            Xt[s] = V::add(V::mul(V::load(fmx + ms), M1[s]), V::mul(V::load(fxx + ms), X1[s]));
            Yt[s] = V::add(V::mul(V::load(fmy + ms), sM1[s]), V::mul(V::load(fyy + ms), sY1[s]));
        }
        if (t < NW) {
            // Lanes that have not reached column 1 yet hold column 0.
            const R tv = V::set1(static_cast<T>(t));
#pragma GCC unroll 4
            for (int s = 0; s < NS; ++s) {
                const R before = V::ge(lane[s], tv);
                Mt[s] = V::blend(before, zero, Mt[s]);
                Xt[s] = V::blend(before, zero, Xt[s]);
                Yt[s] = V::blend(before, Wv, Yt[s]);
            }
        }
        const size_t o = S * static_cast<size_t>(t);
        R rM[NS], rX[NS], rY[NS];
#pragma GCC unroll 4
        for (int s = 0; s < NS; ++s) {
            V::store(outM + o + s * NL, Mt[s]);
            V::store(outX + o + s * NL, Xt[s]);
            V::store(outY + o + s * NL, Yt[s]);
            rM[s] = V::prep(Mt[s]);
            rX[s] = V::prep(Xt[s]);
            rY[s] = V::prep(Yt[s]);
        }
        const size_t up = S * static_cast<size_t>(t + 1);
        const R fillM = V::set1(upM[up]), fillX = V::set1(upX[up]), fillY = V::set1(upY[up]);
        const int m2 = m - 2;
#pragma GCC unroll 4
        for (int s = 0; s < NS; ++s) {
            const R sM = V::shift(rM[s], s == 0 ? fillM : rM[s - 1]);
            const R sX = V::shift(rX[s], s == 0 ? fillX : rX[s - 1]);
            const R sY = V::shift(rY[s], s == 0 ? fillY : rY[s - 1]);
            PA[s] = PB[s];
            PB[s] = V::add(V::mul(V::load(fmm + m2 + s * NL), sM),
                           V::mul(V::load(fgm + m2 + s * NL), V::add(sX, sY)));
            M1[s] = Mt[s];
            X1[s] = Xt[s];
            sM1[s] = sM;
            sY1[s] = sY;
        }
    }
}

// Backward rows (distances) u0 .. u0 + NS * NL - 1 (row u0 - 1 stored).
template <typename T, typename V, int NS>
inline void backwardBand(const PairHMMDiagState<T>& g, int L, const char* A, int H, int u0) {
    using R = typename V::R;
    constexpr int NL = V::NL, NW = NS * NL;
    static_assert(NW + 2 <= kDiagPad, "band wider than the padding");
    alignas(32) T codes[NW];
    bandCodes<T, NW>(codes, A, H, u0, true);
    R hc[NS], hn[NS], lane[NS];
    const R Wv = V::set1(g.W), zero = V::zero();
#pragma GCC unroll 4
    for (int s = 0; s < NS; ++s) {
        hc[s] = V::load(codes + s * NL);
        hn[s] = V::eq(hc[s], V::set1(static_cast<T>('N')));
        lane[s] = V::laneIndex(s * NL);
    }
    const size_t S = g.stride;
    const T* upM = g.bM + g.at(u0 - 1, 0);
    const T* upY = g.bY + g.at(u0 - 1, 0);
    T* outM = g.bM + g.at(u0, 0);
    T* outY = g.bY + g.at(u0, 0);
    // Per-position values of step t, lane 0 (read position r = L - t):
    // element pad + L - t.
    const int base = L + kDiagPad;
    const T *const bmm = g.bmm, *const bgm = g.bgm, *const bmx = g.bmx, *const bxx = g.bxx;
    const T *const bmy = g.bmy, *const byy = g.byy, *const bem = g.bem, *const bex = g.bex;
    const T* const bcode = g.bcode;

    // State entering step t: X1 (bx of step t - 1), sY1 (by of step t - 1
    // shifted one lane down), TA, TB (E x bm of the row above, one column
    // nearer the read's end, for steps t and t + 1).
    R X1[NS], sY1[NS], TA[NS], TB[NS];
    {
        const R rz = V::prep(zero), rw = V::prep(Wv);
        const R m0 = V::set1(upM[0]), m1 = V::set1(upM[S]), y1 = V::set1(upY[S]);
#pragma GCC unroll 4
        for (int s = 0; s < NS; ++s) {
            const int xa = base - 1 + s * NL, xb = base - 2 + s * NL;
            const R sMa = V::shift(rw, s == 0 ? m0 : rw), sMb = V::shift(rw, s == 0 ? m1 : rw);
            const R ma = V::orr(V::eq(V::load(bcode + xa), hc[s]), hn[s]);
            const R mb = V::orr(V::eq(V::load(bcode + xb), hc[s]), hn[s]);
            TA[s] = V::mul(V::blend(ma, V::load(bem + xa), V::load(bex + xa)), sMa);
            TB[s] = V::mul(V::blend(mb, V::load(bem + xb), V::load(bex + xb)), sMb);
            X1[s] = Wv;
            sY1[s] = V::shift(rz, s == 0 ? y1 : rz);
            V::store(outM + s * NL, Wv);
            V::store(outY + s * NL, zero);
        }
    }
    const int steps = L + NW - 1;
    for (int t = 1; t <= steps; ++t) {
        const int x = base - t;
        R Mt[NS], Xt[NS], Yt[NS];
#pragma GCC unroll 4
        for (int s = 0; s < NS; ++s) {
            const int xs = x + s * NL;
            const R P = V::mul(V::load(bgm + xs), TA[s]);
            Mt[s] = V::add(V::add(V::mul(V::load(bmm + xs), TA[s]), V::mul(V::load(bmx + xs), X1[s])),
                           V::mul(V::load(bmy + xs), sY1[s]));
            Xt[s] = V::add(P, V::mul(V::load(bxx + xs), X1[s]));
            Yt[s] = V::add(P, V::mul(V::load(byy + xs), sY1[s]));
        }
        if (t < NW) {
            const R tv = V::set1(static_cast<T>(t));
#pragma GCC unroll 4
            for (int s = 0; s < NS; ++s) {
                const R before = V::ge(lane[s], tv);
                Mt[s] = V::blend(before, Wv, Mt[s]);
                Xt[s] = V::blend(before, Wv, Xt[s]);
                Yt[s] = V::blend(before, zero, Yt[s]);
            }
        }
        const size_t o = S * static_cast<size_t>(t);
        R rM[NS], rY[NS];
#pragma GCC unroll 4
        for (int s = 0; s < NS; ++s) {
            V::store(outM + o + s * NL, Mt[s]);
            V::store(outY + o + s * NL, Yt[s]);
            rM[s] = V::prep(Mt[s]);
            rY[s] = V::prep(Yt[s]);
        }
        const size_t up = S * static_cast<size_t>(t + 1);
        const R fillM = V::set1(upM[up]), fillY = V::set1(upY[up]);
        const int x2 = x - 2;
#pragma GCC unroll 4
        for (int s = 0; s < NS; ++s) {
            const int xs = x2 + s * NL;
            const R sM = V::shift(rM[s], s == 0 ? fillM : rM[s - 1]);
            const R mask = V::orr(V::eq(V::load(bcode + xs), hc[s]), hn[s]);
            TA[s] = TB[s];
            TB[s] = V::mul(V::blend(mask, V::load(bem + xs), V::load(bex + xs)), sM);
            X1[s] = Xt[s];
            sY1[s] = V::shift(rY[s], s == 0 ? fillY : rY[s - 1]);
        }
    }
}

// Forward rows from..to and backward distances from..to in bands of two
// vectors of rows, or one when that covers the rest; then the per-row values
// the assembly reads.
template <typename T, typename V>
void diagonalSweeps(const PairHMMDiagState<T>& g, int L, const char* A, int H, const PairHMMProbe& pr) {
    constexpr int NL = V::NL;
    for (int u = pr.fwdFrom; u <= pr.fwdTo;) {
        const int rows = pr.fwdTo - u + 1 > NL ? 2 * NL : NL;
        if (rows > NL)
            forwardBand<T, V, 2>(g, L, A, H, u);
        else
            forwardBand<T, V, 1>(g, L, A, H, u);
        for (int i = 0; i < rows; ++i) {
            g.fmEnd[u + i] = g.fM[g.at(u + i, L)];
            g.fxEnd[u + i] = g.fX[g.at(u + i, L)];
        }
        u += rows;
    }
    for (int u = pr.bwdFrom; u <= pr.bwdTo;) {
        const int rows = pr.bwdTo - u + 1 > NL ? 2 * NL : NL;
        if (rows > NL)
            backwardBand<T, V, 2>(g, L, A, H, u);
        else
            backwardBand<T, V, 1>(g, L, A, H, u);
        for (int i = 0; i < rows; ++i) g.byStart[u + i] = g.bY[g.at(u + i, L)];
        u += rows;
    }
}

} // namespace
} // namespace quiravel
