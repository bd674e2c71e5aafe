/*
 * Fills a table of detection power per depth through compute, which getPower also calls for depths
 * past the table, so both routes agree.
 */
#include "algo/onco/TumorPowerTable.h"

#include <cmath>

#include "algo/onco/PowerCalculator.h"

namespace quiravel {

void TumorPowerTable::init(int32_t n, double e, double c, double T, double f, double flag) {
    e_ = e;
    c_ = c;
    T_ = T;
    f_ = f;
    flag_ = !(flag == 0);
    power_.assign(n < 1 ? 0 : static_cast<size_t>(n), 0.0);
    for (size_t i = 0; i < power_.size(); ++i) power_[i] = compute(i);
}

double TumorPowerTable::compute(uint64_t n) const {
    int32_t k = -1;
    double frac = 0;
    calcMinAltCount(n, k, frac, e_, c_, T_);
    if (k == -1) return 0;
    // With e_ 0.001 and f_ 0.1, p is 0.1008 with the flag set and 0.0999 without.
    const double p = (flag_ ? 1.0 : 0.0) * (1 - f_) * e_ + (1 - e_) * f_;
    return interpolatedBinomialTail(n, k, frac, std::log10(p));
}

double TumorPowerTable::getPower(int32_t n) const {
    const size_t depth = static_cast<size_t>(n < 0 ? 0 : n);
    if (depth < power_.size()) return power_[depth];
    return compute(depth);
}

} // namespace quiravel
