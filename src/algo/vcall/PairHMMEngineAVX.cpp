// The AVX engines (256-bit lanes, first-generation AVX: no FMA). Compiled with -mavx; nothing
// here may be reached on a processor without AVX except the constructors'
// check, which runs before any vector instruction.
#include <immintrin.h>

#include "algo/vcall/PairHMMEngine.h"
#include "algo/vcall/detail/PairHMMKernel.h"

namespace quiravel {
namespace {

template <typename T>
struct AvxLanes;

template <>
struct AvxLanes<float> {
    using R = __m256;
    static constexpr int W = 8;
    static R load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, R v) { _mm256_storeu_ps(p, v); }
    static R set1(float v) { return _mm256_set1_ps(v); }
    static R mul(R a, R b) { return _mm256_mul_ps(a, b); }
    static R add(R a, R b) { return _mm256_add_ps(a, b); }
    static R eq(R a, R b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static R orr(R a, R b) { return _mm256_or_ps(a, b); }
    static R blend(R mask, R set, R clear) { return _mm256_blendv_ps(clear, set, mask); }
    static R zero() { return _mm256_setzero_ps(); }
    static R ones() { return _mm256_cmp_ps(_mm256_setzero_ps(), _mm256_setzero_ps(), _CMP_EQ_OQ); }
};

template <>
struct AvxLanes<double> {
    using R = __m256d;
    static constexpr int W = 4;
    static R load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, R v) { _mm256_storeu_pd(p, v); }
    static R set1(double v) { return _mm256_set1_pd(v); }
    static R mul(R a, R b) { return _mm256_mul_pd(a, b); }
    static R add(R a, R b) { return _mm256_add_pd(a, b); }
    static R eq(R a, R b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static R orr(R a, R b) { return _mm256_or_pd(a, b); }
    static R blend(R mask, R set, R clear) { return _mm256_blendv_pd(clear, set, mask); }
    static R zero() { return _mm256_setzero_pd(); }
    static R ones() { return _mm256_cmp_pd(_mm256_setzero_pd(), _mm256_setzero_pd(), _CMP_EQ_OQ); }
};

} // namespace

template <typename T>
EngineHRAVX<T>::EngineHRAVX() {
    if (!PairHMM::haveAvx()) throwMissingInstructions("AVX instructions are not supported");
}

template <typename T>
double EngineHRAVX<T>::compute(int L, const char* R, int H, const char* A, bool debug) {
    const int s = this->plan(H, A);
    sweeps<T, AvxLanes<T>, true>(this->st_, L, R, H, A, this->probe_);
    return this->finish(L, H, s, debug);
}

template <typename T>
const char* EngineHRAVX<T>::name() const {
    return sizeof(T) == sizeof(float) ? "fhravx" : "dhravx";
}

template <typename T>
EngineRHAVX<T>::EngineRHAVX() {
    if (!PairHMM::haveAvx()) throwMissingInstructions("AVX instructions are not supported");
}

template <typename T>
double EngineRHAVX<T>::compute(int L, const char* R, int H, const char* A, bool debug) {
    const int s = this->plan(H, A);
    sweeps<T, AvxLanes<T>, false>(this->st_, L, R, H, A, this->probe_);
    return this->finish(L, H, s, debug);
}

template <typename T>
const char* EngineRHAVX<T>::name() const {
    return sizeof(T) == sizeof(float) ? "frhavx" : "drhavx";
}

template class EngineHRAVX<float>;
template class EngineHRAVX<double>;
template class EngineRHAVX<float>;
template class EngineRHAVX<double>;

} // namespace quiravel
