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
// values, into band buffer entries nobody reads. Rows past the last one
// needed are computed too (past the haplotype's end with a base that matches
// nothing); they lie outside the prefix and suffix the engine keeps for reuse.
//
// A band writes into small buffers that stay in the nearest cache; only its
// last row (the next band's row above and a restart point for the next
// haplotype) and the split row leave it. Bands whose values have all
// underflowed to zero stop early: with flush-to-zero, a read against a
// haplotype it does not come from reaches zero after a few dozen bases, and
// every later cell of the band would be zero too.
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

// Steps between two checks for a band that holds only zeros.
constexpr int kStopCheck = 8;

// Forward rows u0 .. u0 + NS * NL - 1 (row u0 - 1 already stored, zero
// from column upZero on). Returns the last step computed: when every value
// the band carries into the next step is zero and so is the row above from
// then on, every later cell is zero too (sums of products with zero), and
// the band stops there; its buffers hold only the steps computed.
template <typename T, typename V, int NS>
inline int forwardBand(const PairHMMDiagState<T>& g, int L, const char* A, int H, int u0, int upZero) {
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
    // Row u0 - 1 at column v: lane 0's upper neighbour.
    const T* upM = g.row(g.fRM, u0 - 1);
    const T* upX = g.row(g.fRX, u0 - 1);
    const T* upY = g.row(g.fRY, u0 - 1);
    // Lane 0 of step t is stored at NW * t, the other lanes after it; the
    // last lane also goes straight to its stored row (column t - NW + 1).
    T* outM = g.bandM;
    T* outX = g.bandX;
    T* outY = g.bandY;
    T* const topM = g.row(g.fRM, u0 + NW - 1) - (NW - 1);
    T* const topX = g.row(g.fRX, u0 + NW - 1) - (NW - 1);
    T* const topY = g.row(g.fRY, u0 + NW - 1) - (NW - 1);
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
        const R m1 = V::set1(upM[1]), x1 = V::set1(upX[1]), y1 = V::set1(upY[1]);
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
    for (int t = 1; t <= steps;) {
        const int end = t + kStopCheck - 1 < steps ? t + kStopCheck - 1 : steps;
        for (; t <= end; ++t) {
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
            const size_t o = static_cast<size_t>(NW) * static_cast<size_t>(t);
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
            if (t >= NW - 1) {
                V::storeTop(topM + t, Mt[NS - 1]);
                V::storeTop(topX + t, Xt[NS - 1]);
                V::storeTop(topY + t, Yt[NS - 1]);
            }
            const size_t up = static_cast<size_t>(t + 1);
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
        // Every lane is past column 0 (no boundary value enters again) and
        // the row above feeds zeros from here on: if all the band carries
        // into the next step is zero, every later cell is zero.
        if (end >= NW && end + 1 >= upZero) {
            R any = V::orr(V::orr(M1[0], X1[0]), V::orr(V::orr(sM1[0], sY1[0]), V::orr(PA[0], PB[0])));
#pragma GCC unroll 4
            for (int s = 1; s < NS; ++s)
                any = V::orr(
                    any, V::orr(V::orr(M1[s], X1[s]), V::orr(V::orr(sM1[s], sY1[s]), V::orr(PA[s], PB[s]))));
            if (V::allZero(any)) return end;
        }
    }
    return steps;
}

// Backward rows (distances) u0 .. u0 + NS * NL - 1 (row u0 - 1 stored, zero
// from column upZero on); returns the last step computed, as forwardBand.
template <typename T, typename V, int NS>
inline int backwardBand(const PairHMMDiagState<T>& g, int L, const char* A, int H, int u0, int upZero) {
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
    const T* upM = g.row(g.bRM, u0 - 1);
    const T* upY = g.row(g.bRY, u0 - 1);
    T* outM = g.bandM;
    T* outY = g.bandY;
    T* const topM = g.row(g.bRM, u0 + NW - 1) - (NW - 1);
    T* const topY = g.row(g.bRY, u0 + NW - 1) - (NW - 1);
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
        const R m0 = V::set1(upM[0]), m1 = V::set1(upM[1]), y1 = V::set1(upY[1]);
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
    for (int t = 1; t <= steps;) {
        const int end = t + kStopCheck - 1 < steps ? t + kStopCheck - 1 : steps;
        for (; t <= end; ++t) {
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
            const size_t o = static_cast<size_t>(NW) * static_cast<size_t>(t);
            R rM[NS], rY[NS];
#pragma GCC unroll 4
            for (int s = 0; s < NS; ++s) {
                V::store(outM + o + s * NL, Mt[s]);
                V::store(outY + o + s * NL, Yt[s]);
                rM[s] = V::prep(Mt[s]);
                rY[s] = V::prep(Yt[s]);
            }
            if (t >= NW - 1) {
                V::storeTop(topM + t, Mt[NS - 1]);
                V::storeTop(topY + t, Yt[NS - 1]);
            }
            const size_t up = static_cast<size_t>(t + 1);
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
        if (end >= NW && end + 1 >= upZero) {
            R any = V::orr(V::orr(X1[0], sY1[0]), V::orr(TA[0], TB[0]));
#pragma GCC unroll 4
            for (int s = 1; s < NS; ++s)
                any = V::orr(any, V::orr(V::orr(X1[s], sY1[s]), V::orr(TA[s], TB[s])));
            if (V::allZero(any)) return end;
        }
    }
    return steps;
}

// Lane i of a band that stopped after step `last` as row-major row u:
// columns 0..L from the band buffer (zero after the stop), zeros beyond (only
// lanes past the read's end read them).
template <typename T>
inline void storeBandRow(T* row, const T* band, int NW, int i, int L, int last) {
    const int known = last - i < L ? last - i : L;
    int v = 0;
    for (; v <= known; ++v) row[v] = band[(v + i) * NW + i];
    for (; v <= L + NW + 1; ++v) row[v] = 0;
}

// One pass up to row `to`, whose rows up to `reuse` hold the current
// haplotype's values already (the previous haplotype's, on a shared prefix or
// suffix): restarts from the nearest stored row at or before both and
// computes the rest in bands of two vectors of rows, or one when that covers
// the rest. Each band's last row and row `to` are stored and flagged, with
// the column from which they are zero, and every row's value at the read's
// end recorded.
template <typename T, typename V, bool Forward>
void diagonalPass(PairHMMDiagState<T>& g, int L, const char* A, int H, int reuse, int to) {
    constexpr int NL = V::NL;
    unsigned char* valid = Forward ? g.fValid : g.bValid;
    int* zeroFrom = Forward ? g.fZero : g.bZero;
    int& top = Forward ? g.fTop : g.bTop;
    // Rows past the reused part hold an earlier haplotype's values.
    for (int u = reuse + 1; u <= top; ++u) valid[u] = 0;
    if (top > reuse) top = reuse;
    if (valid[to]) return;
    int b = to < reuse ? to : reuse;
    while (b > 0 && !valid[b]) --b;
    const int keep = to;
    for (int u = b + 1; u <= to;) {
        const int rows = to - u + 1 > NL ? 2 * NL : NL;
        const int upZero = zeroFrom[u - 1];
        int last;
        if (Forward) {
            if (rows > NL)
                last = forwardBand<T, V, 2>(g, L, A, H, u, upZero);
            else
                last = forwardBand<T, V, 1>(g, L, A, H, u, upZero);
            for (int i = 0; i < rows; ++i) {
                const bool known = L + i <= last;
                g.fmEnd[u + i] = known ? g.bandM[(L + i) * rows + i] : 0;
                g.fxEnd[u + i] = known ? g.bandX[(L + i) * rows + i] : 0;
            }
        } else {
            if (rows > NL)
                last = backwardBand<T, V, 2>(g, L, A, H, u, upZero);
            else
                last = backwardBand<T, V, 1>(g, L, A, H, u, upZero);
            for (int i = 0; i < rows; ++i) g.byStart[u + i] = L + i <= last ? g.bandY[(L + i) * rows + i] : 0;
        }
        const bool stopped = last < L + rows - 1;
        auto store = [&](int r) {
            const int i = r - u;
            if (Forward) {
                storeBandRow(g.row(g.fRM, r), g.bandM, rows, i, L, last);
                storeBandRow(g.row(g.fRX, r), g.bandX, rows, i, L, last);
                storeBandRow(g.row(g.fRY, r), g.bandY, rows, i, L, last);
            } else {
                storeBandRow(g.row(g.bRM, r), g.bandM, rows, i, L, last);
                storeBandRow(g.row(g.bRY, r), g.bandY, rows, i, L, last);
            }
            valid[r] = 1;
            zeroFrom[r] = stopped ? last - i + 1 : L + kDiagPad;
            if (r > top) top = r;
        };
        const int lastRow = u + rows - 1;
        if (keep >= u && keep < lastRow) store(keep);
        // The band wrote its last row itself, up to the step it stopped at.
        const int from = last - rows + 2 > 0 ? last - rows + 2 : 0;
        auto zeroTail = [&](T* m) {
            T* row = g.row(m, lastRow);
            for (int v = from; v <= L + rows + 1; ++v) row[v] = 0;
        };
        if (Forward) {
            zeroTail(g.fRM);
            zeroTail(g.fRX);
            zeroTail(g.fRY);
        } else {
            zeroTail(g.bRM);
            zeroTail(g.bRY);
        }
        valid[lastRow] = 1;
        zeroFrom[lastRow] = stopped ? last - rows + 2 : L + kDiagPad;
        if (lastRow > top) top = lastRow;
        u += rows;
    }
}

// The rows the plan asks for: forward up to the split, backward up to
// H - split.
template <typename T, typename V>
void diagonalSweeps(PairHMMDiagState<T>& g, int L, const char* A, int H, const PairHMMProbe& pr) {
    diagonalPass<T, V, true>(g, L, A, H, pr.fwdFrom - 1, pr.split);
    diagonalPass<T, V, false>(g, L, A, H, pr.bwdFrom - 1, H - pr.split);
}

} // namespace
} // namespace quiravel
