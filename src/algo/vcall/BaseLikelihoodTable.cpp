#include "algo/vcall/BaseLikelihoodTable.h"

#include <cmath>

#include "base/LogMath.h"

namespace quiravel {

namespace {
// log10(1 - 10^-4.5), kept as a constant so every build agrees on it.
constexpr double kFixedMatch = -1.3733814532412263e-05;
} // namespace

void BaseLikelihoodTable::fillQualityRow(int P, int q, double* out) {
    const double e = std::pow(10.0, -q / 10.0);
    const double match = q == 0 ? -INFINITY : std::log10(1.0 - e);
    const double miss = -q / 10.0 - log10Int(3);
    out[0] = match;
    for (int j = 1; j < P; ++j) out[j] = log10Add(log10Int(P - j) + match, log10Int(j) + miss) - log10Int(P);
    out[P] = miss;
}

BaseLikelihoodTable::BaseLikelihoodTable(int ploidy)
    : ploidy_(ploidy < 1 ? 1 : ploidy), activityWidth_((ploidy_ < 2 ? 2 : ploidy_) + 1) {
    const int P = ploidy_;
    const size_t w = static_cast<size_t>(P + 1);
    rows_.assign(257 * w, 0.0);
    for (int q = 0; q < 256; ++q) fillQualityRow(P, q, &rows_[static_cast<size_t>(q) * w]);
    double* fixed = &rows_[256 * w];
    fixed[0] = kFixedMatch;
    for (int j = 1; j < P; ++j)
        fixed[j] = log10Add(log10Int(P - j) + kFixedMatch, log10Int(j) - 4.5) - log10Int(P);
    fixed[P] = -4.5;
    if (P < 2) {
        diploid_.assign(256 * 3, 0.0);
        for (int q = 0; q < 256; ++q) fillQualityRow(2, q, &diploid_[static_cast<size_t>(q) * 3]);
    }
}

} // namespace quiravel
