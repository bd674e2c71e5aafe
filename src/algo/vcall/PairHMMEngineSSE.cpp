// The SSE4.1 engines (128-bit lanes). Compiled with -msse4.1 alone; nothing
// here may be reached on a processor without SSE4.1 except the constructors'
// check, which runs before any vector instruction.
#include <smmintrin.h>

#include "algo/vcall/PairHMMEngine.h"
#include "algo/vcall/detail/PairHMMDiagonal.h"

namespace quiravel {
namespace {

template <typename T>
struct SseLanes;

template <>
struct SseLanes<float> {
    using R = __m128;
    static constexpr int NL = 4;
    static R load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, R v) { _mm_storeu_ps(p, v); }
    static R set1(float v) { return _mm_set1_ps(v); }
    static R mul(R a, R b) { return _mm_mul_ps(a, b); }
    static R add(R a, R b) { return _mm_add_ps(a, b); }
    static R eq(R a, R b) { return _mm_cmpeq_ps(a, b); }
    static R ge(R a, R b) { return _mm_cmpge_ps(a, b); }
    static R orr(R a, R b) { return _mm_or_ps(a, b); }
    // Bitwise, not blendv: the compiler turns a blendv of two loads into
    // per-lane branches.
    static R blend(R mask, R set, R clear) {
        return _mm_or_ps(_mm_and_ps(mask, set), _mm_andnot_ps(mask, clear));
    }
    static R zero() { return _mm_setzero_ps(); }
    // The top lane (the band's last row) to *p.
    static void storeTop(float* p, R x) { _mm_store_ss(p, _mm_shuffle_ps(x, x, 0xFF)); }
    // Every bit zero (-0.0 does not count as zero; no value here is negative).
    static bool allZero(R x) { return _mm_testz_si128(_mm_castps_si128(x), _mm_castps_si128(x)); }
    static R laneIndex(int k) {
        const float f = static_cast<float>(k);
        return _mm_setr_ps(f, f + 1, f + 2, f + 3);
    }
    // Lane shift by one: lane 0 from the feed's top lane.
    static R prep(R x) { return x; }
    static R shift(R x, R feed) {
        return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(x), _mm_castps_si128(feed), 12));
    }
};

template <>
struct SseLanes<double> {
    using R = __m128d;
    static constexpr int NL = 2;
    static R load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, R v) { _mm_storeu_pd(p, v); }
    static R set1(double v) { return _mm_set1_pd(v); }
    static R mul(R a, R b) { return _mm_mul_pd(a, b); }
    static R add(R a, R b) { return _mm_add_pd(a, b); }
    static R eq(R a, R b) { return _mm_cmpeq_pd(a, b); }
    static R ge(R a, R b) { return _mm_cmpge_pd(a, b); }
    static R orr(R a, R b) { return _mm_or_pd(a, b); }
    // Bitwise, not blendv: the compiler turns a blendv of two loads into
    // per-lane branches.
    static R blend(R mask, R set, R clear) {
        return _mm_or_pd(_mm_and_pd(mask, set), _mm_andnot_pd(mask, clear));
    }
    static R zero() { return _mm_setzero_pd(); }
    static void storeTop(double* p, R x) { _mm_storeh_pd(p, x); }
    static bool allZero(R x) { return _mm_testz_si128(_mm_castpd_si128(x), _mm_castpd_si128(x)); }
    static R laneIndex(int k) {
        const double f = k;
        return _mm_setr_pd(f, f + 1);
    }
    static R prep(R x) { return x; }
    static R shift(R x, R feed) { return _mm_shuffle_pd(feed, x, 1); }
};

} // namespace

template <typename T>
EngineHRSSE<T>::EngineHRSSE() {
    if (!PairHMM::haveSse41()) throwMissingInstructions("SSE4.1 instructions are not supported");
    this->useDiagonalLayout();
}

template <typename T>
double EngineHRSSE<T>::compute(int L, const char* R, int H, const char* A, bool debug) {
    if (!this->prevHap_) this->prepareDiagonalRead(L, R);
    const int s = this->plan(H, A);
    if (this->probe_.afterEnd) this->afterEndDiagonal(L);
    diagonalSweeps<T, SseLanes<T>>(this->dg_, L, A, H, this->probe_);
    return this->finishDiagonal(L, H, s, debug);
}

template <typename T>
const char* EngineHRSSE<T>::name() const {
    return sizeof(T) == sizeof(float) ? "fhrsse" : "dhrsse";
}

template <typename T>
EngineRHSSE<T>::EngineRHSSE() {
    if (!PairHMM::haveSse41()) throwMissingInstructions("SSE4.1 instructions are not supported");
    this->useDiagonalLayout();
}

template <typename T>
double EngineRHSSE<T>::compute(int L, const char* R, int H, const char* A, bool debug) {
    if (!this->prevHap_) this->prepareDiagonalRead(L, R);
    const int s = this->plan(H, A);
    if (this->probe_.afterEnd) this->afterEndDiagonal(L);
    diagonalSweeps<T, SseLanes<T>>(this->dg_, L, A, H, this->probe_);
    return this->finishDiagonal(L, H, s, debug);
}

template <typename T>
const char* EngineRHSSE<T>::name() const {
    return sizeof(T) == sizeof(float) ? "frhsse" : "drhsse";
}

template class EngineHRSSE<float>;
template class EngineHRSSE<double>;
template class EngineRHSSE<float>;
template class EngineRHSSE<double>;

} // namespace quiravel
