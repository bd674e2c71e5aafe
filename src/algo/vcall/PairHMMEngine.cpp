#include "algo/vcall/PairHMMEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "algo/vcall/detail/PairHMMKernel.h"
#include "base/Exception.h"
#include "base/LogMath.h"

namespace quiravel {

namespace {

// log10(2^120), the scale every value carries; the float engines take it
// rounded to float like the rest of their arithmetic.
const double kLog10Scale = 120.0 * std::log10(2.0);

template <typename T>
double log10Scale() {
    return static_cast<double>(static_cast<T>(kLog10Scale));
}

template <typename T>
const T* errorTable();
template <>
const float* errorTable<float>() {
    return qualToErrorProbF;
}
template <>
const double* errorTable<double>() {
    return qualToErrorProb;
}
template <typename T>
const T* matchTable();
template <>
const float* matchTable<float>() {
    return matchToMatchProbF;
}
template <>
const double* matchTable<double>() {
    return matchToMatchProb;
}

// Room after each array, so a vector load at the last cell stays inside.
constexpr size_t kPad = 8;

} // namespace

void throwMissingInstructions(const char* message) {
    throw RuntimeError(err_msg("%s", message));
}

template <typename T>
PairHMMEngineBase<T>::PairHMMEngineBase(bool haplotypeMajor) : hr_(haplotypeMajor) {}

template <typename T>
PairHMMEngineBase<T>::~PairHMMEngineBase() = default;

template <typename T>
void PairHMMEngineBase<T>::resize(int maxReadLen, int maxHapLen, size_t scratchSize) {
    PairHMM::Engine::resize(maxReadLen, maxHapLen, scratchSize);
    const size_t mr = static_cast<size_t>(std::max(maxReadLen, 0));
    const size_t mh = static_cast<size_t>(std::max(maxHapLen, 0));
    const size_t cells = (mr + 1) * (mh + 1);
    const size_t posLen = mr + 2 + kPad;
    const size_t hapLen = mh + 2 + kPad;
    auto bytesFor = [](size_t r, size_t h) {
        return (4 * (r + 1) * (h + 1) + 8 * (r + 2 + kPad) + 3 * (h + 2 + kPad) + std::max(r, h) + 2 + kPad) *
                   sizeof(T) +
               32;
    };
    // A buffer that has to grow is sized for the next round lengths (and
    // half again its old size at least), so batches of varying sizes settle
    // on one allocation.
    if (buf_.size() < bytesFor(mr, mh))
        buf_.resize(std::max(bytesFor((mr + 32) & ~size_t(31), (mh + 128) & ~size_t(127)),
                             buf_.size() + buf_.size() / 2));
    uintptr_t addr = reinterpret_cast<uintptr_t>(buf_.data());
    T* p = reinterpret_cast<T*>(buf_.data() + ((32 - (addr & 31)) & 31));
    PairHMMState<T>& s = st_;
    T** arrays[] = {&s.mm, &s.gm, &s.mx, &s.xx, &s.my, &s.yy, &s.em, &s.ex};
    s.fm = p;
    s.fy = p + cells;
    s.bm = p + 2 * cells;
    s.by = p + 3 * cells;
    p += 4 * cells;
    for (T** a : arrays) {
        *a = p;
        p += posLen;
    }
    s.fxv = p;
    s.bxv = p + hapLen;
    s.rcode = p + 2 * hapLen;
    s.code = p + 3 * hapLen;
    s.stride = hr_ ? mr + 1 : mh + 1;
    s.W = static_cast<T>(static_cast<T>(std::ldexp(1.0, 120)) / static_cast<T>(maxHapLen));

    // Boundary cells, valid for every read and haplotype of the batch.
    const T W = s.W;
    if (hr_) {
        for (size_t h = 0; h <= mh; ++h) {
            s.fm[h * s.stride] = 0;
            s.fy[h * s.stride] = W;
        }
        for (size_t r = 1; r <= mr; ++r) s.fm[r] = s.fy[r] = 0;
        for (size_t r = 0; r <= mr; ++r) s.by[r] = 0; // after-end row: no deletion past the end
    } else {
        for (size_t h = 0; h <= mh; ++h) {
            s.fm[h] = 0;
            s.fy[h] = W;
            s.bm[h] = W; // backward row 0 is the read's end for every read
            s.by[h] = 0;
        }
        for (size_t r = 1; r <= mr; ++r) {
            s.fm[r * s.stride] = s.fy[r * s.stride] = 0;
            s.by[r * s.stride] = 0;
        }
    }
}

template <typename T>
void PairHMMEngineBase<T>::setReadPosition(int readLen, int pos, uint8_t baseQual, uint8_t insGOP,
                                           uint8_t delGOP, uint8_t gcp) {
    (void)readLen;
    const T* err = errorTable<T>();
    const int hi = std::max(insGOP, delGOP) & 127, lo = std::min(insGOP, delGOP) & 127;
    const int r = pos + 1;
    PairHMMState<T>& s = st_;
    s.mm[r] = matchTable<T>()[matchToMatchIndex(hi, lo)];
    s.gm[r] = static_cast<T>(1) - err[gcp & 127];
    s.mx[r] = err[insGOP & 127];
    s.xx[r] = err[gcp & 127];
    s.my[r] = err[delGOP & 127];
    s.yy[r] = err[gcp & 127];
    s.em[r] = static_cast<T>(1) - err[baseQual & 127];
    s.ex[r] = err[baseQual & 127] / static_cast<T>(3);
    if (pos == 0) prevHap_ = nullptr;
}

template <typename T>
size_t PairHMMEngineBase<T>::fIdx(int h, int r) const {
    return hr_ ? static_cast<size_t>(h) * st_.stride + r : static_cast<size_t>(r) * st_.stride + h;
}

template <typename T>
size_t PairHMMEngineBase<T>::bIdx(int k, int r, int readLen) const {
    return hr_ ? static_cast<size_t>(k) * st_.stride + r : static_cast<size_t>(readLen - r) * st_.stride + k;
}

template <typename T>
int PairHMMEngineBase<T>::plan(int H, const char* A) {
    int p = 0, q = 0;
    if (prevHap_) {
        const int pcap = std::min(H, fwdLen_);
        while (p < pcap && A[p] == prevHap_[p]) ++p;
        const int qcap = std::min(H, bwdLen_);
        while (q < qcap && A[H - 1 - q] == prevHap_[prevHapLen_ - 1 - q]) ++q;
    }
    int s, bwd;
    if (p + q < H) {
        s = p + (H - p - q + 1) / 2;
        bwd = H - s;
    } else {
        s = p;
        bwd = q;
    }
    prevHap_ = A;
    prevHapLen_ = H;
    fwdLen_ = s;
    bwdLen_ = bwd;
    PairHMMProbe& pr = probe_;
    pr.p = p;
    pr.q = q;
    pr.split = s;
    pr.bwdLen = bwd;
    pr.fwdFrom = p + 1;
    pr.fwdTo = s;
    pr.bwdFrom = q + 1;
    pr.bwdTo = H - s;
    pr.afterEnd = q == 0;
    return s;
}

template <typename T>
double PairHMMEngineBase<T>::finish(int L, int H, int s, bool debug) {
    const PairHMMState<T>& st = st_;
    const int k = H - s;
    double sum = 0;
    for (int h = 1; h <= s; ++h) {
        const T end = st.fm[fIdx(h, L)] + st.fxv[h - 1];
        sum += static_cast<double>(end);
    }
    double mid = 0;
    for (int r = 1; r < L; ++r) {
        mid += static_cast<double>(st.fm[fIdx(s, r)]) * static_cast<double>(st.bm[bIdx(k, r, L)]) +
               static_cast<double>(st.fy[fIdx(s, r)]) * static_cast<double>(st.by[bIdx(k, r, L)]);
    }
    sum += mid / static_cast<double>(st.W);
    for (int h = s; h < H; ++h) sum += static_cast<double>(st.by[bIdx(H - h, 0, L)]);
    if (debug) {
        for (int h = 1; h <= s; ++h) {
            fprintf(stderr, "fx[%d,%d] = %f\n", L, h - 1, static_cast<double>(st.fxv[h - 1]));
            fprintf(stderr, "fm[%d,%d] = %f\n", L, h, static_cast<double>(st.fm[fIdx(h, L)]));
        }
        for (int r = L - 1; r >= 1; --r) {
            fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", r, s, static_cast<double>(st.fm[fIdx(s, r)]),
                    L - r, k, static_cast<double>(st.bm[bIdx(k, r, L)]));
            fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", r, s, static_cast<double>(st.fy[fIdx(s, r)]),
                    L - r, k, static_cast<double>(st.by[bIdx(k, r, L)]));
        }
        for (int d = 1; d <= k; ++d)
            fprintf(stderr, "by[%d,%d] = %f\n", L, d, static_cast<double>(st.by[bIdx(d, 0, L)]));
        fprintf(stderr, "sum = %f\n", sum);
    }
    return std::log10(static_cast<double>(this->maxHapLen_) * (sum / H)) - log10Scale<T>();
}

template <typename T>
EngineHR<T>::EngineHR() : PairHMMEngineBase<T>(true) {}

template <typename T>
EngineHR<T>::~EngineHR() = default;

template <typename T>
void EngineHR<T>::setReadPosition(int readLen, int pos, uint8_t baseQual, uint8_t insGOP, uint8_t delGOP,
                                  uint8_t gcp) {
    PairHMMEngineBase<T>::setReadPosition(readLen, pos, baseQual, insGOP, delGOP, gcp);
    if (pos != 0) return;
    // The backward start column of the new read: every path may end at the
    // read's last base, in match or insertion.
    PairHMMState<T>& s = this->st_;
    for (int k = 0; k <= this->maxHapLen_; ++k) {
        s.bm[static_cast<size_t>(k) * s.stride + readLen] = s.W;
        s.by[static_cast<size_t>(k) * s.stride + readLen] = 0;
    }
}

template <typename T>
double EngineHR<T>::compute(int L, const char* R, int H, const char* A, bool debug) {
    const int s = this->plan(H, A);
    sweeps<T, ScalarLanes<T>, true>(this->st_, L, R, H, A, this->probe_);
    return this->finish(L, H, s, debug);
}

template <typename T>
const char* EngineHR<T>::name() const {
    return sizeof(T) == sizeof(float) ? "fhr" : "dhr";
}

template <typename T>
EngineRH<T>::EngineRH() : PairHMMEngineBase<T>(false) {}

template <typename T>
EngineRH<T>::~EngineRH() = default;

template <typename T>
double EngineRH<T>::compute(int L, const char* R, int H, const char* A, bool debug) {
    const int s = this->plan(H, A);
    sweeps<T, ScalarLanes<T>, false>(this->st_, L, R, H, A, this->probe_);
    return this->finish(L, H, s, debug);
}

template <typename T>
const char* EngineRH<T>::name() const {
    return sizeof(T) == sizeof(float) ? "frh" : "drh";
}

template class PairHMMEngineBase<float>;
template class PairHMMEngineBase<double>;
template class EngineHR<float>;
template class EngineHR<double>;
template class EngineRH<float>;
template class EngineRH<double>;

} // namespace quiravel
