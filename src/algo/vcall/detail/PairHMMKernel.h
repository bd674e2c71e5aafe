// The sweeps of the plain pair-HMM engines, one cell at a time in the order
// the plain loop orders fix. The vector engines compute the same cells with
// the same operations in detail/PairHMMDiagonal.h.
//
// Everything here has internal linkage and uses no library code, so no copy
// compiled with another instruction set can be shared with plain code.
#pragma once

#include <cstddef>

#include "algo/vcall/PairHMMEngine.h"

namespace quiravel {
namespace {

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

// Haplotype-major forward rows h = from..to.
template <typename T>
void forwardHR(PairHMMState<T>& st, int L, const char* R, const char* A, int from, int to) {
    for (int h = from; h <= to; ++h) {
        T run = 0; // fx(h - 1, r - 1)
        const unsigned char hb = static_cast<unsigned char>(A[h - 1]);
        for (int c = 1; c <= L; ++c) forwardHRCell<T>(st, R, h, c, hb, run);
        st.fxv[h - 1] = run;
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

// Haplotype-major backward rows k = from..to (haplotype position H - k).
template <typename T>
void backwardHR(PairHMMState<T>& st, int L, const char* R, int H, const char* A, int from, int to) {
    for (int k = from; k <= to; ++k) {
        T run = st.W; // bx(h, r + 1)
        const unsigned char hb = static_cast<unsigned char>(A[H - k]);
        for (int c = L - 1; c >= 1; --c) backwardHRCell<T>(st, R, k, c, hb, run);
        backwardHRStart<T>(st, R, k, hb);
    }
}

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

// Read-major forward: for every read row, haplotype columns from..to.
template <typename T>
void forwardRH(PairHMMState<T>& st, int L, const char* R, const char* A, int from, int to) {
    if (from > to) return;
    const size_t S = st.stride;
    // Row 1 starts every recomputed fx chain from 0.
    for (int h = from - 1; h < to; ++h) st.fxv[h] = 0;
    for (int r = 1; r <= L; ++r) {
        T run = st.fy[r * S + from - 1]; // fy(h - 1, r)
        const unsigned char rb = static_cast<unsigned char>(R[r - 1]);
        for (int c = from; c <= to; ++c) forwardRHCell<T>(st, A, r, c, rb, run);
    }
}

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
// after-end column) when afterEnd.
template <typename T>
void backwardRH(PairHMMState<T>& st, int L, const char* R, int H, const char* A, int from, int to,
                bool afterEnd) {
    const size_t S = st.stride;
    if (from > to && !afterEnd) return;
    for (int c = from; c <= to; ++c) st.bxv[c] = st.W;
    if (afterEnd) st.bxv[0] = st.W;
    // Rows with a read position after them (r >= 1), then the read's start.
    for (int j = 1; j < L; ++j) {
        const unsigned char rb = static_cast<unsigned char>(R[L - j]);
        if (afterEnd) backwardRHAfterEnd<T>(st, j, L - j);
        T run = st.by[j * S + from - 1]; // by(j, c - 1)
        for (int d = from; d <= to; ++d) backwardRHCell<T>(st, A, H, j, L - j, d, rb, run);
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
template <typename T, bool HR>
void sweeps(PairHMMState<T>& st, int L, const char* R, int H, const char* A, const PairHMMProbe& pr) {
    if (HR) {
        if (pr.fwdFrom <= pr.fwdTo) forwardHR<T>(st, L, R, A, pr.fwdFrom, pr.fwdTo);
        if (pr.afterEnd) afterEndHR<T>(st, L);
        if (pr.bwdFrom <= pr.bwdTo) backwardHR<T>(st, L, R, H, A, pr.bwdFrom, pr.bwdTo);
    } else {
        forwardRH<T>(st, L, R, A, pr.fwdFrom, pr.fwdTo);
        backwardRH<T>(st, L, R, H, A, pr.bwdFrom, pr.bwdTo, pr.afterEnd);
    }
}

} // namespace
} // namespace quiravel
