/*
 * Finds how often a sample with no variant passes the reference test: it scans for the first
 * reference-read count whose log odds reach T, then sums the binomial chances of that count or
 * more. The table keeps the results by depth, and deeper queries repeat the calculation with the e
 * and T stored by init, which must therefore run first.
 */
#include "algo/onco/NormalPowerTable.h"

#include <cmath>

#include "base/LogMath.h"

namespace quiravel {

double calcNormalPower(uint64_t n, double e, double T) {
    const double H = 0.5 * e + 0.5 * (1 - e);
    const double nd = static_cast<double>(n);
    double prev = 0;
    int64_t kStar = -1;
    double frac = 0;
    for (uint64_t k = 0; k <= n; ++k) {
        const double kd = static_cast<double>(k);
        // k reads show the reference.
        const double L = kd * std::log10(1 - e) + (nd - kd) * std::log10(e) -
                         (kd * std::log10(H) + (nd - kd) * std::log10(H));
        if (L >= T) {
            kStar = static_cast<int64_t>(k);
            // With n = 10, e = 0.001 and T = 2.2, nine reference reads give 0.006 and ten give
            // 3.006, so nine count with weight 0.27.
            frac = 1 - (T - prev) / (L - prev);
            break;
        }
        prev = L;
    }
    if (kStar < 0) return 0;
    const int ni = static_cast<int>(n);
    const int ks = static_cast<int>(kStar);
    const double le = std::log10(e);
    double power = 0;
    for (int j = ks; j <= ni; ++j) power += std::pow(10.0, log10BinomialProb(ni, ni - j, le));
    if (ks > 0) power += frac * std::pow(10.0, log10BinomialProb(ni, ni - ks + 1, le));
    return power;
}

void NormalPowerTable::init(int32_t n, double e, double T) {
    e_ = e;
    T_ = T;
    power_.assign(n < 1 ? 0 : static_cast<size_t>(n), 0.0);
    for (size_t i = 0; i < power_.size(); ++i) power_[i] = calcNormalPower(i, e_, T_);
}

double NormalPowerTable::getPower(int32_t n) const {
    const size_t depth = static_cast<size_t>(n < 0 ? 0 : n);
    if (depth < power_.size()) return power_[depth];
    return calcNormalPower(depth, e_, T_);
}

} // namespace quiravel
