// The AVX engines (256-bit lanes, first-generation AVX: no FMA, no 256-bit
// integer work). Compiled with -mavx; nothing here may be reached on a
// processor without AVX except the constructors' check, which runs before any
// vector instruction.
#include <immintrin.h>

#include "algo/vcall/PairHMMEngine.h"
#include "algo/vcall/detail/PairHMMDiagonal.h"

namespace quiravel {
namespace {

template <typename T>
struct AvxLanes;

template <>
struct AvxLanes<float> {
    using R = __m256;
    static constexpr int NL = 8;
    static R load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, R v) { _mm256_storeu_ps(p, v); }
    static R set1(float v) { return _mm256_set1_ps(v); }
    static R mul(R a, R b) { return _mm256_mul_ps(a, b); }
    static R add(R a, R b) { return _mm256_add_ps(a, b); }
    static R eq(R a, R b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static R ge(R a, R b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static R orr(R a, R b) { return _mm256_or_ps(a, b); }
    // Bitwise, not blendv: the compiler turns a blendv of two loads into
    // per-lane branches.
    static R blend(R mask, R set, R clear) {
        return _mm256_or_ps(_mm256_and_ps(mask, set), _mm256_andnot_ps(mask, clear));
    }
    static R zero() { return _mm256_setzero_ps(); }
    // The top lane (the band's last row) to *p.
    static void storeTop(float* p, R x) {
        const __m128 h = _mm256_extractf128_ps(x, 1);
        _mm_store_ss(p, _mm_permute_ps(h, 0xFF));
    }
    // Every bit zero (-0.0 does not count as zero; no value here is negative).
    static bool allZero(R x) { return _mm256_testz_si256(_mm256_castps_si256(x), _mm256_castps_si256(x)); }
    static R laneIndex(int k) {
        const float f = static_cast<float>(k);
        return _mm256_setr_ps(f, f + 1, f + 2, f + 3, f + 4, f + 5, f + 6, f + 7);
    }
    // Lane shift by one across the whole register, in two parts so that the
    // rotated form of a vector also serves as the next vector's feed:
    // prep rotates each 128-bit half by one lane; shift then takes lane 0
    // from the feed's top lane (a broadcast feeds its own value).
    static R prep(R x) { return _mm256_permute_ps(x, _MM_SHUFFLE(2, 1, 0, 3)); }
    static R shift(R xr, R feed) { return _mm256_blend_ps(xr, _mm256_permute2f128_ps(xr, feed, 0x03), 0x11); }
};

template <>
struct AvxLanes<double> {
    using R = __m256d;
    static constexpr int NL = 4;
    static R load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, R v) { _mm256_storeu_pd(p, v); }
    static R set1(double v) { return _mm256_set1_pd(v); }
    static R mul(R a, R b) { return _mm256_mul_pd(a, b); }
    static R add(R a, R b) { return _mm256_add_pd(a, b); }
    static R eq(R a, R b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static R ge(R a, R b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static R orr(R a, R b) { return _mm256_or_pd(a, b); }
    // Bitwise, not blendv: the compiler turns a blendv of two loads into
    // per-lane branches.
    static R blend(R mask, R set, R clear) {
        return _mm256_or_pd(_mm256_and_pd(mask, set), _mm256_andnot_pd(mask, clear));
    }
    static R zero() { return _mm256_setzero_pd(); }
    static void storeTop(double* p, R x) { _mm_storeh_pd(p, _mm256_extractf128_pd(x, 1)); }
    static bool allZero(R x) { return _mm256_testz_si256(_mm256_castpd_si256(x), _mm256_castpd_si256(x)); }
    static R laneIndex(int k) {
        const double f = k;
        return _mm256_setr_pd(f, f + 1, f + 2, f + 3);
    }
    static R prep(R x) { return _mm256_permute_pd(x, 0x5); }
    static R shift(R xr, R feed) { return _mm256_blend_pd(xr, _mm256_permute2f128_pd(xr, feed, 0x03), 0x5); }
};

} // namespace

template <typename T>
EngineHRAVX<T>::EngineHRAVX() {
    if (!PairHMM::haveAvx()) throwMissingInstructions("AVX instructions are not supported");
    this->useDiagonalLayout();
}

template <typename T>
double EngineHRAVX<T>::compute(int L, const char* R, int H, const char* A, bool debug) {
    if (!this->prevHap_) this->prepareDiagonalRead(L, R);
    const int s = this->plan(H, A);
    if (this->probe_.afterEnd) this->afterEndDiagonal(L);
    diagonalSweeps<T, AvxLanes<T>>(this->dg_, L, A, H, this->probe_);
    return this->finishDiagonal(L, H, s, debug);
}

template <typename T>
const char* EngineHRAVX<T>::name() const {
    return sizeof(T) == sizeof(float) ? "fhravx" : "dhravx";
}

template <typename T>
EngineRHAVX<T>::EngineRHAVX() {
    if (!PairHMM::haveAvx()) throwMissingInstructions("AVX instructions are not supported");
    this->useDiagonalLayout();
}

template <typename T>
double EngineRHAVX<T>::compute(int L, const char* R, int H, const char* A, bool debug) {
    if (!this->prevHap_) this->prepareDiagonalRead(L, R);
    const int s = this->plan(H, A);
    if (this->probe_.afterEnd) this->afterEndDiagonal(L);
    diagonalSweeps<T, AvxLanes<T>>(this->dg_, L, A, H, this->probe_);
    return this->finishDiagonal(L, H, s, debug);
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
