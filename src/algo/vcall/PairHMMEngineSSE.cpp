// The SSE4.1 engines (128-bit lanes). Compiled with -msse4.1 alone; nothing
// here may be reached on a processor without SSE4.1 except the constructors'
// check, which runs before any vector instruction.
#include <smmintrin.h>

#include "algo/vcall/PairHMMEngine.h"
#include "algo/vcall/detail/PairHMMKernel.h"

namespace quiravel {
namespace {

template <typename T>
struct SseLanes;

template <>
struct SseLanes<float> {
    using R = __m128;
    static constexpr int W = 4;
    static R load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, R v) { _mm_storeu_ps(p, v); }
    static R set1(float v) { return _mm_set1_ps(v); }
    static R mul(R a, R b) { return _mm_mul_ps(a, b); }
    static R add(R a, R b) { return _mm_add_ps(a, b); }
    static R eq(R a, R b) { return _mm_cmpeq_ps(a, b); }
    static R orr(R a, R b) { return _mm_or_ps(a, b); }
    static R blend(R mask, R set, R clear) { return _mm_blendv_ps(clear, set, mask); }
    static R zero() { return _mm_setzero_ps(); }
    static R ones() { return _mm_cmpeq_ps(_mm_setzero_ps(), _mm_setzero_ps()); }
};

template <>
struct SseLanes<double> {
    using R = __m128d;
    static constexpr int W = 2;
    static R load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, R v) { _mm_storeu_pd(p, v); }
    static R set1(double v) { return _mm_set1_pd(v); }
    static R mul(R a, R b) { return _mm_mul_pd(a, b); }
    static R add(R a, R b) { return _mm_add_pd(a, b); }
    static R eq(R a, R b) { return _mm_cmpeq_pd(a, b); }
    static R orr(R a, R b) { return _mm_or_pd(a, b); }
    static R blend(R mask, R set, R clear) { return _mm_blendv_pd(clear, set, mask); }
    static R zero() { return _mm_setzero_pd(); }
    static R ones() { return _mm_cmpeq_pd(_mm_setzero_pd(), _mm_setzero_pd()); }
};

} // namespace

template <typename T>
EngineHRSSE<T>::EngineHRSSE() {
    if (!PairHMM::haveSse41()) throwMissingInstructions("SSE4.1 instructions are not supported");
}

template <typename T>
double EngineHRSSE<T>::compute(int L, const char* R, int H, const char* A, bool debug) {
    const int s = this->plan(H, A);
    sweeps<T, SseLanes<T>, true>(this->st_, L, R, H, A, this->probe_);
    return this->finish(L, H, s, debug);
}

template <typename T>
const char* EngineHRSSE<T>::name() const {
    return sizeof(T) == sizeof(float) ? "fhrsse" : "dhrsse";
}

template <typename T>
EngineRHSSE<T>::EngineRHSSE() {
    if (!PairHMM::haveSse41()) throwMissingInstructions("SSE4.1 instructions are not supported");
}

template <typename T>
double EngineRHSSE<T>::compute(int L, const char* R, int H, const char* A, bool debug) {
    const int s = this->plan(H, A);
    sweeps<T, SseLanes<T>, false>(this->st_, L, R, H, A, this->probe_);
    return this->finish(L, H, s, debug);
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
