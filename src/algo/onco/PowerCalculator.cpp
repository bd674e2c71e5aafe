#include "algo/onco/PowerCalculator.h"

#include <cmath>

#include "base/LogMath.h"

namespace quiravel {

void calcMinAltCount(uint64_t n, int32_t& k, double& frac, double e, double c, double T) {
    k = -1;
    double prev = 0;
    const double nd = static_cast<double>(n);
    for (uint64_t i = 0; i <= n; ++i) {
        const double id = static_cast<double>(i);
        const double f = id / nd; // NaN at depth 0: no count qualifies there
        const double A = e * f + (1 - e) * (1 - f);
        const double B = (1 - e) * f + (1 - f) * e;
        const double L1 = (nd - id) * std::log10(A) + id * std::log10(B);
        double A0 = A, B0 = B;
        if (f > c) {
            A0 = c * e + (1 - e) * (1 - c);
            B0 = (1 - e) * c + (1 - c) * e;
        }
        const double L0 = (nd - id) * std::log10(A0) + id * std::log10(B0);
        const double lod = L1 - L0;
        if (lod >= T) {
            k = static_cast<int32_t>(i);
            frac = 1 - (T - prev) / (lod - prev);
            return;
        }
        prev = lod;
    }
}

double interpolatedBinomialTail(uint64_t n, int32_t k, double frac, double lp) {
    const int ni = static_cast<int>(n);
    double power = 0;
    for (int j = k; j <= ni; ++j) power += std::pow(10.0, log10BinomialProb(ni, j, lp));
    if (k > 0) power += frac * std::pow(10.0, log10BinomialProb(ni, k - 1, lp));
    return power;
}

void PowerCalculator::init(int32_t n, double e, double c, double T, double w) {
    e_ = e;
    c_ = c;
    T_ = T;
    w_ = w;
    const size_t size = n < 1 ? 0 : static_cast<size_t>(n);
    minAltCount_.assign(size, -1);
    fraction_.assign(size, 0.0);
    for (size_t i = 0; i < size; ++i) calcMinAltCount(i, minAltCount_[i], fraction_[i], e_, c_, T_);
}

double PowerCalculator::calcPower(int32_t n, double f) const {
    int32_t k = -1;
    double frac = 0;
    const size_t depth = static_cast<size_t>(n < 0 ? 0 : n);
    if (depth < minAltCount_.size()) {
        k = minAltCount_[depth];
        frac = fraction_[depth];
    } else {
        calcMinAltCount(depth, k, frac, e_, c_, T_);
    }
    if (k == -1) return 0;
    const double p = (1 - e_) * f + (1 - f) * e_ * w_;
    return interpolatedBinomialTail(depth, k, frac, std::log10(p));
}

} // namespace quiravel
