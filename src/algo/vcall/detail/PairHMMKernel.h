// The sweeps of the pair-HMM engines, written once for every instruction set.
//
// Each sweep is a template over a lane type V: V::W consecutive cells of a
// row are computed as one block of vector operations, the serial chain of the
// pass (fx along the read or fy along the haplotype, and their backward
// twins) one lane after another inside the block, and the cells after the
// last full block one at a time with the plain arithmetic. Vector engines
// sweep several rows at once as a wavefront so that the rows' chains overlap.
// The plain engines use V::W == 1, which is the cell loop alone. Blocks and
// cells use the same association of sums and products, so neither the lane
// count nor the wavefront changes a value.
//
// Everything here has internal linkage and uses no library code: each file
// that includes it, compiled with its own instruction-set flags, keeps its own
// copy, and no copy compiled for AVX can be shared with plain code.
#pragma once

#include <cstddef>

#include "algo/vcall/PairHMMEngine.h"

namespace quiravel {
namespace {

template <typename T>
struct ScalarLanes {
    static constexpr int W = 1;
};

// E(r, h): match emission when the bases are equal or either is 'N'. The
// product of the three differences is zero exactly then.
// Chosen by index, not by a branch: on real data matches and mismatches
// alternate unpredictably.
template <typename T>
inline T emission(unsigned char rb, unsigned char hb, T em, T ex) {
    const int d = (rb ^ 'N') * (rb ^ hb) * (hb ^ 'N');
    const T both[2] = {em, ex};
    return both[d != 0];
}

// Vector match codes: the bases as lane values, compared exactly.
template <typename T>
inline void fillCodes(T* codes, const char* bases, int n) {
    for (int i = 0; i < n; ++i) codes[i + 1] = static_cast<T>(static_cast<unsigned char>(bases[i]));
}
template <typename T>
inline void fillReversedCodes(T* codes, const char* bases, int n) {
    for (int c = 1; c <= n; ++c) codes[c] = static_cast<T>(static_cast<unsigned char>(bases[n - c]));
}

// The match mask of a block: bases equal, or either one 'N'.
template <typename T, typename V>
inline typename V::R matchMask(typename V::R codes, typename V::R other, bool otherIsN) {
    const typename V::R eqOther = V::eq(codes, other);
    const typename V::R eqN = V::eq(codes, V::set1(static_cast<T>('N')));
    return V::orr(V::orr(eqOther, eqN), otherIsN ? V::ones() : V::zero());
}

// The blocks of up to kMaxRows rows are run as a wavefront: row i works on
// block b while row i - 1 works on block b + 1, so each iteration holds one
// block of every row, all independent of each other. The serial chain of
// each block (x = p[i] + c[i] * x over its lanes, ascending or descending)
// is then advanced for all rows step by step together, so the rows' chain
// latencies overlap instead of adding up. K supplies, for (row, block):
// pre (the vector work before the chain, leaving the chain's products),
// coef (the chain's coefficients, stride K::kCoefStride), after (where the
// chain's values go, or null) and post (the vector work that needs the
// values before each step).
constexpr int kMaxRows = 4;

template <typename T, int W, bool Desc, int NR, typename K>
inline void pipeline(K& k, int nb, T* runs) {
    alignas(32) T prod[NR][W];
    alignas(32) T before[NR][W];
    T run[NR];
    for (int i = 0; i < NR; ++i) run[i] = runs[i];
    for (int t = 0; t < nb + NR - 1; ++t) {
        const int lo = t - nb + 1 > 0 ? t - nb + 1 : 0; // first active row
        const int hi = t < NR - 1 ? t : NR - 1;         // last active row
        const T* coef[NR] = {};
        T* after[NR] = {};
        for (int i = lo; i <= hi; ++i) {
            k.pre(i, t - i, prod[i]);
            coef[i] = k.coef(i, t - i);
            after[i] = k.after(i, t - i);
        }
        if (lo == 0 && hi == NR - 1) {
            // Every row active: the chains go together.
#pragma GCC unroll 8
            for (int s = 0; s < W; ++s) {
                const int l = Desc ? W - 1 - s : s;
#pragma GCC unroll 4
                for (int i = 0; i < NR; ++i) {
                    before[i][l] = run[i];
                    run[i] = prod[i][l] + coef[i][l * K::kCoefStride] * run[i];
                    if (K::kAfter) after[i][l] = run[i];
                }
            }
        } else {
            for (int i = lo; i <= hi; ++i) {
                for (int s = 0; s < W; ++s) {
                    const int l = Desc ? W - 1 - s : s;
                    before[i][l] = run[i];
                    run[i] = prod[i][l] + coef[i][l * K::kCoefStride] * run[i];
                    if (K::kAfter) after[i][l] = run[i];
                }
            }
        }
        for (int i = lo; i <= hi; ++i) k.post(i, t - i, before[i]);
    }
    for (int i = 0; i < NR; ++i) runs[i] = run[i];
}

// pipeline for `rows` (1..kMaxRows) rows.
template <typename T, int W, bool Desc, typename K>
inline void pipelineRows(K& k, int rows, int nb, T* runs) {
    if (nb <= 0) return;
    switch (rows) {
        case 1: pipeline<T, W, Desc, 1>(k, nb, runs); break;
        case 2: pipeline<T, W, Desc, 2>(k, nb, runs); break;
        case 3: pipeline<T, W, Desc, 3>(k, nb, runs); break;
        default: pipeline<T, W, Desc, 4>(k, nb, runs); break;
    }
}

// Haplotype-major forward blocks of rows h0, h0 + 1, ...: block b covers
// read positions 1 + bW .. (b + 1)W; the chain is fx(h - 1, .) along the
// read.
template <typename T, typename V>
struct ForwardHRBlocks {
    static constexpr int kCoefStride = 1;
    static constexpr bool kAfter = false;
    PairHMMState<T>& st;
    int h0;
    unsigned char hb[kMaxRows];

    int r(int b) const { return 1 + b * V::W; }
    void pre(int i, int b, T* prod) {
        const T* pm = st.fm + (h0 + i - 1) * st.stride;
        V::store(prod, V::mul(V::load(st.mx + r(b)), V::load(pm + r(b) - 1)));
    }
    const T* coef(int, int b) const { return st.xx + r(b); }
    T* after(int, int) { return nullptr; }
    void post(int i, int b, const T* fxPrev) {
        const int h = h0 + i, rr = r(b);
        const size_t S = st.stride;
        const T* pm = st.fm + (h - 1) * S;
        const T* py = st.fy + (h - 1) * S;
        const auto mask =
            matchMask<T, V>(V::load(st.code + rr), V::set1(static_cast<T>(hb[i])), hb[i] == 'N');
        const auto e = V::blend(mask, V::load(st.em + rr), V::load(st.ex + rr));
        const auto m =
            V::mul(e, V::add(V::mul(V::load(st.mm + rr), V::load(pm + rr - 1)),
                             V::mul(V::load(st.gm + rr), V::add(V::load(fxPrev), V::load(py + rr - 1)))));
        V::store(st.fm + h * S + rr, m);
        V::store(st.fy + h * S + rr, V::add(V::mul(V::load(st.my + rr), V::load(pm + rr)),
                                            V::mul(V::load(st.yy + rr), V::load(py + rr))));
    }
};

// One forward cell of the haplotype-major order, with the plain arithmetic;
// `run` carries fx(h - 1, r - 1) in and fx(h - 1, r) out.
template <typename T>
inline void forwardHRCell(PairHMMState<T>& st, const char* R, int h, int r, unsigned char hb, T& run) {
    const size_t S = st.stride;
    const T* pm = st.fm + (h - 1) * S;
    const T* py = st.fy + (h - 1) * S;
    const T e = emission<T>(static_cast<unsigned char>(R[r - 1]), hb, st.em[r], st.ex[r]);
    st.fm[h * S + r] = e * (st.mm[r] * pm[r - 1] + st.gm[r] * (run + py[r - 1]));
    st.fy[h * S + r] = st.my[r] * pm[r] + st.yy[r] * py[r];
    const T prod = st.mx[r] * pm[r - 1];
    run = prod + st.xx[r] * run;
}

// Haplotype-major forward rows h = from..to. Vector engines sweep up to
// kMaxRows rows together as a wavefront.
template <typename T, typename V>
void forwardHR(PairHMMState<T>& st, int L, const char* R, const char* A, int from, int to) {
    if constexpr (V::W > 1) fillCodes(st.code, R, L);
    for (int h = from; h <= to;) {
        const int rows = V::W > 1 ? (to - h + 1 < kMaxRows ? to - h + 1 : kMaxRows) : 1;
        T run[kMaxRows] = {}; // fx(h - 1, r - 1) of each row
        unsigned char hb[kMaxRows] = {};
        for (int i = 0; i < rows; ++i) hb[i] = static_cast<unsigned char>(A[h - 1 + i]);
        int r = 1;
        if constexpr (V::W > 1) {
            ForwardHRBlocks<T, V> k{st, h, {hb[0], hb[1], hb[2], hb[3]}};
            const int nb = L / V::W;
            pipelineRows<T, V::W, false>(k, rows, nb, run);
            r = 1 + nb * V::W;
        }
        for (int i = 0; i < rows; ++i) {
            for (int c = r; c <= L; ++c) forwardHRCell<T>(st, R, h + i, c, hb[i], run[i]);
            st.fxv[h + i - 1] = run[i];
        }
        h += rows;
    }
}

// Haplotype-major after-end row (k = 0): the read finishes in insertions.
template <typename T>
void afterEndHR(PairHMMState<T>& st, int L) {
    T run = st.W;
    for (int r = L - 1; r >= 1; --r) {
        st.bm[r] = st.mx[r + 1] * run;
        run = st.xx[r + 1] * run;
    }
}

// Haplotype-major backward blocks of rows k0, k0 + 1 (haplotype positions
// H - k): block b covers read positions L - (b + 1)W .. L - 1 - bW, walked
// down; the chain is bx(h, .) from the read's end.
template <typename T, typename V>
struct BackwardHRBlocks {
    static constexpr int kCoefStride = 1;
    static constexpr bool kAfter = false;
    PairHMMState<T>& st;
    int k0, L;
    unsigned char hb[kMaxRows];
    alignas(32) T t[kMaxRows][V::W];

    int lo(int b) const { return L - (b + 1) * V::W; }
    void pre(int i, int b, T* prod) {
        const int l = lo(b);
        const T* pbm = st.bm + (k0 + i - 1) * st.stride;
        const auto mask =
            matchMask<T, V>(V::load(st.code + l + 1), V::set1(static_cast<T>(hb[i])), hb[i] == 'N');
        const auto e = V::blend(mask, V::load(st.em + l + 1), V::load(st.ex + l + 1));
        const auto tv = V::mul(e, V::load(pbm + l + 1));
        V::store(t[i], tv);
        V::store(prod, V::mul(V::load(st.gm + l + 1), tv));
    }
    const T* coef(int, int b) const { return st.xx + lo(b) + 1; }
    T* after(int, int) { return nullptr; }
    void post(int i, int b, const T* bxNext) {
        const int l = lo(b), k = k0 + i;
        const size_t S = st.stride;
        const T* pby = st.by + (k - 1) * S;
        const auto tv = V::load(t[i]);
        const auto p = V::mul(V::load(st.gm + l + 1), tv);
        const auto pyv = V::load(pby + l);
        const auto bmv = V::add(
            V::add(V::mul(V::load(st.mm + l + 1), tv), V::mul(V::load(st.mx + l + 1), V::load(bxNext))),
            V::mul(V::load(st.my + l), pyv));
        V::store(st.bm + k * S + l, bmv);
        V::store(st.by + k * S + l, V::add(p, V::mul(V::load(st.yy + l), pyv)));
    }
};

template <typename T>
inline void backwardHRCell(PairHMMState<T>& st, const char* R, int k, int r, unsigned char hb, T& run) {
    const size_t S = st.stride;
    const T* pbm = st.bm + (k - 1) * S;
    const T* pby = st.by + (k - 1) * S;
    const T e = emission<T>(static_cast<unsigned char>(R[r]), hb, st.em[r + 1], st.ex[r + 1]);
    const T t = e * pbm[r + 1];
    const T p = st.gm[r + 1] * t;
    st.bm[k * S + r] = (st.mm[r + 1] * t + st.mx[r + 1] * run) + st.my[r] * pby[r];
    st.by[k * S + r] = p + st.yy[r] * pby[r];
    run = p + st.xx[r + 1] * run;
}

// The deletion value at the read's start (no deletion-to-deletion term).
template <typename T>
inline void backwardHRStart(PairHMMState<T>& st, const char* R, int k, unsigned char hb) {
    const size_t S = st.stride;
    const T e = emission<T>(static_cast<unsigned char>(R[0]), hb, st.em[1], st.ex[1]);
    st.by[k * S] = st.gm[1] * (e * st.bm[(k - 1) * S + 1]);
}

// Haplotype-major backward rows k = from..to (haplotype position H - k),
// up to kMaxRows at a time in the vector engines as forward.
template <typename T, typename V>
void backwardHR(PairHMMState<T>& st, int L, const char* R, int H, const char* A, int from, int to) {
    for (int k = from; k <= to;) {
        const int rows = V::W > 1 ? (to - k + 1 < kMaxRows ? to - k + 1 : kMaxRows) : 1;
        T run[kMaxRows]; // bx(h, r + 1) of each row
        unsigned char hb[kMaxRows] = {};
        for (int i = 0; i < rows; ++i) hb[i] = static_cast<unsigned char>(A[H - k - i]);
        for (int i = 0; i < kMaxRows; ++i) run[i] = st.W;
        int r = L - 1;
        if constexpr (V::W > 1) {
            BackwardHRBlocks<T, V> blocks{st, k, L, {hb[0], hb[1], hb[2], hb[3]}, {}};
            const int nb = (L - 1) / V::W;
            pipelineRows<T, V::W, true>(blocks, rows, nb, run);
            r = L - 1 - nb * V::W;
        }
        for (int i = 0; i < rows; ++i) {
            for (int c = r; c >= 1; --c) backwardHRCell<T>(st, R, k + i, c, hb[i], run[i]);
            backwardHRStart<T>(st, R, k + i, hb[i]);
        }
        k += rows;
    }
}

// Read-major forward blocks of read rows r0, r0 + 1: block b covers
// haplotype positions from + bW ..; fm and the rewritten fx slots are
// vectors (pre), the chain is fy(., r) along the haplotype.
template <typename T, typename V>
struct ForwardRHBlocks {
    static constexpr int kCoefStride = 0;
    static constexpr bool kAfter = true;
    PairHMMState<T>& st;
    int r0, from;
    unsigned char rb[kMaxRows];

    int h(int b) const { return from + b * V::W; }
    void pre(int i, int b, T* prod) {
        const int r = r0 + i, hh = h(b);
        const size_t S = st.stride;
        const T* pm = st.fm + (r - 1) * S;
        const T* py = st.fy + (r - 1) * S;
        T* cm = st.fm + r * S;
        const auto mask =
            matchMask<T, V>(V::load(st.code + hh), V::set1(static_cast<T>(rb[i])), rb[i] == 'N');
        const auto e = V::blend(mask, V::set1(st.em[r]), V::set1(st.ex[r]));
        const auto oldFx = V::load(st.fxv + hh - 1);
        const auto pmv = V::load(pm + hh - 1);
        V::store(cm + hh, V::mul(e, V::add(V::mul(V::set1(st.mm[r]), pmv),
                                           V::mul(V::set1(st.gm[r]), V::add(oldFx, V::load(py + hh - 1))))));
        V::store(st.fxv + hh - 1, V::add(V::mul(V::set1(st.mx[r]), pmv), V::mul(V::set1(st.xx[r]), oldFx)));
        V::store(prod, V::mul(V::set1(st.my[r]), V::load(cm + hh - 1)));
    }
    const T* coef(int i, int) const { return st.yy + r0 + i; }
    T* after(int i, int b) { return st.fy + (r0 + i) * st.stride + h(b); }
    void post(int, int, const T*) {}
};

template <typename T>
inline void forwardRHCell(PairHMMState<T>& st, const char* A, int r, int h, unsigned char rb, T& run) {
    const size_t S = st.stride;
    const T* pm = st.fm + (r - 1) * S;
    const T* py = st.fy + (r - 1) * S;
    T* cm = st.fm + r * S;
    const T e = emission<T>(rb, static_cast<unsigned char>(A[h - 1]), st.em[r], st.ex[r]);
    const T oldFx = st.fxv[h - 1];
    cm[h] = e * (st.mm[r] * pm[h - 1] + st.gm[r] * (oldFx + py[h - 1]));
    const T prodX = st.mx[r] * pm[h - 1];
    st.fxv[h - 1] = prodX + st.xx[r] * oldFx;
    const T prodY = st.my[r] * cm[h - 1];
    run = prodY + st.yy[r] * run;
    st.fy[r * S + h] = run;
}

// Read-major forward: for every read row, haplotype columns from..to; vector
// engines sweep up to kMaxRows read rows together as a wavefront.
template <typename T, typename V>
void forwardRH(PairHMMState<T>& st, int L, const char* R, int H, const char* A, int from, int to) {
    if (from > to) return;
    const size_t S = st.stride;
    if constexpr (V::W > 1) fillCodes(st.code, A, H);
    // Row 1 starts every recomputed fx chain from 0.
    for (int h = from - 1; h < to; ++h) st.fxv[h] = 0;
    for (int r = 1; r <= L;) {
        const int rows = V::W > 1 ? (L - r + 1 < kMaxRows ? L - r + 1 : kMaxRows) : 1;
        T run[kMaxRows] = {}; // fy(h - 1, r) of each row
        unsigned char rb[kMaxRows] = {};
        for (int i = 0; i < rows; ++i) {
            rb[i] = static_cast<unsigned char>(R[r - 1 + i]);
            run[i] = st.fy[(r + i) * S + from - 1];
        }
        int h = from;
        if constexpr (V::W > 1) {
            ForwardRHBlocks<T, V> k{st, r, from, {rb[0], rb[1], rb[2], rb[3]}};
            const int nb = (to - from + 1) / V::W;
            pipelineRows<T, V::W, false>(k, rows, nb, run);
            h = from + nb * V::W;
        }
        for (int i = 0; i < rows; ++i)
            for (int c = h; c <= to; ++c) forwardRHCell<T>(st, A, r + i, c, rb[i], run[i]);
        r += rows;
    }
}

// Read-major backward blocks of reversed rows j0, j0 + 1 (read positions
// L - j >= 1): block b covers distances from + bW ..; the chain is
// by(j, .) along the distances, bm and the rewritten bx slots follow.
template <typename T, typename V>
struct BackwardRHBlocks {
    static constexpr int kCoefStride = 0;
    static constexpr bool kAfter = true;
    PairHMMState<T>& st;
    int j0, L, from;
    unsigned char rb[kMaxRows];
    alignas(32) T t[kMaxRows][V::W];

    int c(int b) const { return from + b * V::W; }
    void pre(int i, int b, T* prod) {
        const int j = j0 + i, r = L - j, cc = c(b);
        const T* pbm = st.bm + (j - 1) * st.stride;
        const auto mask =
            matchMask<T, V>(V::load(st.rcode + cc), V::set1(static_cast<T>(rb[i])), rb[i] == 'N');
        const auto e = V::blend(mask, V::set1(st.em[r + 1]), V::set1(st.ex[r + 1]));
        const auto tv = V::mul(e, V::load(pbm + cc - 1));
        V::store(t[i], tv);
        V::store(prod, V::mul(V::set1(st.gm[r + 1]), tv));
    }
    const T* coef(int i, int) const { return st.yy + (L - j0 - i); }
    T* after(int i, int b) { return st.by + (j0 + i) * st.stride + c(b); }
    void post(int i, int b, const T* byPrev) {
        const int j = j0 + i, r = L - j, cc = c(b);
        const auto tv = V::load(t[i]);
        const auto p = V::mul(V::set1(st.gm[r + 1]), tv);
        const auto oldBx = V::load(st.bxv + cc);
        V::store(st.bm + j * st.stride + cc,
                 V::add(V::add(V::mul(V::set1(st.mm[r + 1]), tv), V::mul(V::set1(st.mx[r + 1]), oldBx)),
                        V::mul(V::set1(st.my[r]), V::load(byPrev))));
        V::store(st.bxv + cc, V::add(p, V::mul(V::set1(st.xx[r + 1]), oldBx)));
    }
};

template <typename T>
inline void backwardRHCell(PairHMMState<T>& st, const char* A, int H, int j, int r, int c, unsigned char rb,
                           T& run) {
    const size_t S = st.stride;
    const T* pbm = st.bm + (j - 1) * S;
    const T e = emission<T>(rb, static_cast<unsigned char>(A[H - c]), st.em[r + 1], st.ex[r + 1]);
    const T t = e * pbm[c - 1];
    const T p = st.gm[r + 1] * t;
    const T oldBx = st.bxv[c];
    st.bm[j * S + c] = (st.mm[r + 1] * t + st.mx[r + 1] * oldBx) + st.my[r] * run;
    st.bxv[c] = p + st.xx[r + 1] * oldBx;
    run = p + st.yy[r] * run;
    st.by[j * S + c] = run;
}

// The after-end column of reversed row j: the read finishes in insertions.
template <typename T>
inline void backwardRHAfterEnd(PairHMMState<T>& st, int j, int r) {
    const T old = st.bxv[0];
    st.bm[j * st.stride] = st.mx[r + 1] * old;
    st.bxv[0] = st.xx[r + 1] * old;
}

// Read-major backward: for every reversed read row j = 1..L (read position
// L - j), distances from..to from the haplotype's end, and distance 0 (the
// after-end column) when afterEnd; vector engines sweep two rows together.
template <typename T, typename V>
void backwardRH(PairHMMState<T>& st, int L, const char* R, int H, const char* A, int from, int to,
                bool afterEnd) {
    const size_t S = st.stride;
    if (from > to && !afterEnd) return;
    if constexpr (V::W > 1) fillReversedCodes(st.rcode, A, H);
    for (int c = from; c <= to; ++c) st.bxv[c] = st.W;
    if (afterEnd) st.bxv[0] = st.W;
    // Rows with a read position after them (r >= 1), then the read's start.
    for (int j = 1; j < L;) {
        const int rows = V::W > 1 ? (L - j < kMaxRows ? L - j : kMaxRows) : 1;
        T run[kMaxRows] = {}; // by(j, c - 1) of each row
        unsigned char rb[kMaxRows] = {};
        for (int i = 0; i < rows; ++i) {
            rb[i] = static_cast<unsigned char>(R[L - j - i]);
            if (afterEnd) backwardRHAfterEnd<T>(st, j + i, L - j - i);
            run[i] = st.by[(j + i) * S + from - 1];
        }
        int c = from;
        if constexpr (V::W > 1) {
            if (from <= to) {
                BackwardRHBlocks<T, V> k{st, j, L, from, {rb[0], rb[1], rb[2], rb[3]}, {}};
                const int nb = (to - from + 1) / V::W;
                pipelineRows<T, V::W, false>(k, rows, nb, run);
                c = from + nb * V::W;
            }
        }
        for (int i = 0; i < rows; ++i)
            for (int d = c; d <= to; ++d) backwardRHCell<T>(st, A, H, j + i, L - j - i, d, rb[i], run[i]);
        j += rows;
    }
    // The read's start: only the deletion value is needed.
    const T* pbm = st.bm + (L - 1) * S;
    T* cby = st.by + L * S;
    const unsigned char rb = static_cast<unsigned char>(R[0]);
    for (int c = from; c <= to; ++c) {
        const T e = emission<T>(rb, static_cast<unsigned char>(A[H - c]), st.em[1], st.ex[1]);
        cby[c] = st.gm[1] * (e * pbm[c - 1]);
    }
}

// The sweeps of one compute of either loop order, as the plan says.
template <typename T, typename V, bool HR>
void sweeps(PairHMMState<T>& st, int L, const char* R, int H, const char* A, const PairHMMProbe& pr) {
    if (HR) {
        if (pr.fwdFrom <= pr.fwdTo) forwardHR<T, V>(st, L, R, A, pr.fwdFrom, pr.fwdTo);
        if (pr.afterEnd) afterEndHR<T>(st, L);
        if (pr.bwdFrom <= pr.bwdTo) {
            if constexpr (V::W > 1) fillCodes(st.code, R, L);
            backwardHR<T, V>(st, L, R, H, A, pr.bwdFrom, pr.bwdTo);
        }
    } else {
        forwardRH<T, V>(st, L, R, H, A, pr.fwdFrom, pr.fwdTo);
        backwardRH<T, V>(st, L, R, H, A, pr.bwdFrom, pr.bwdTo, pr.afterEnd);
    }
}

} // namespace
} // namespace quiravel
