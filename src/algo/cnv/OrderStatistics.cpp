/*
 * Computes the median and interpolated percentiles from a sorted array, reordering the caller's
 * values when asked to work in place.
 */
#include "algo/cnv/OrderStatistics.h"

#include "base/Check.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quiravel {

namespace {

// Sorts the values (or a copy into scratch) and returns the sorted array.
const double* sorted(double* values, size_t n, bool inPlace, std::vector<double>& scratch) {
    // At least one value is required, and NaN must not occur, since it breaks the ordering
    // std::sort needs.
    QV_CHECK(n >= 1);
    double* x = values;
    if (!inPlace) {
        scratch.assign(values, values + n);
        x = scratch.data();
    }
    std::sort(x, x + n);
    return x;
}

} // namespace

double median(double* values, size_t n, bool inPlace) {
    std::vector<double> scratch;
    const double* x = sorted(values, n, inPlace, scratch);
    if (n % 2 == 1) return x[(n - 1) / 2];
    // For 1, 3, 5, 9 this gives (3 + 5) * 0.5 = 4.
    return (x[n / 2 - 1] + x[n / 2]) * 0.5;
}

double percentile(double* values, size_t n, bool inPlace, double p) {
    std::vector<double> scratch;
    const double* x = sorted(values, n, inPlace, scratch);
    if (p <= 0) return x[0];
    if (p >= 100) return x[n - 1];
    const double pos = p * static_cast<double>(n + 1) / 100.0;
    const double c = std::floor(pos);
    const double d = pos - c;
    if (c < 1) return x[0];
    // Keeps x[lo] below inside the array.
    if (c >= static_cast<double>(n)) return x[n - 1];
    const size_t lo = static_cast<size_t>(c); // 1-based rank
    // For 1, 3, 5, 9 and p = 25, pos is 1.25, giving 1 + 0.25 * 2 = 1.5.
    return x[lo - 1] + d * (x[lo] - x[lo - 1]);
}

} // namespace quiravel
