/*
 * Computes the digamma function and the log-odds score built on it, with which pruning weighs one
 * branch against its rivals; both depend on their arguments alone.
 */
#include "algo/assembler/SeqBaseGraphUtil.h"

#include <cmath>

#include "base/Check.h"
#include "base/LogMath.h"

namespace quiravel {
namespace GRAPH {

double graphDigamma(double x) {
    QV_CHECK(x > 0.);
    // digamma(x) = digamma(x + 1) - 1/x up to 49, unrolled; the terms are
    // subtracted innermost first, as the recurrence evaluates them.
    double steps[64];
    int n = 0;
    // Starting just above 1e-5, the loop takes at most 49 steps, so the 64 slots suffice.
    while (x > 1e-5 && x < 49) {
        steps[n++] = x;
        x += 1.0;
    }
    double r;
    if (x <= 1e-5) {
        r = -0.5772156649015329 - 1.0 / x;
    } else {
        const double d = 1.0 / (x * x);
        r = std::log(x) - 0.5 / x - d * (1.0 / 12 - d * (1.0 / 120 - d / 252));
    }
    while (n > 0) r -= 1.0 / steps[--n];
    return r;
}

// With e = 0 and own > 0, g is 1 and the score is +infinity.
double graphBranchLogOdds(int others, int own, double e) {
    using log10_detail::lgammaPositive;
    const double r = std::exp(graphDigamma(others + 1.0) - graphDigamma(own + 1.0));
    const double g = (1 - e) / (1 - (1 - r) * e);
    const double t = g * (1 - g);
    return 0.4342944819032518 * (own * g * (std::log1p(-e) - std::log(e)) + lgammaPositive(others + 1.0) +
                                 lgammaPositive(own + 1.0) - lgammaPositive(others + own + 2.0) +
                                 own * t * (11 + 33 * t) / (2 + 20 * t));
}

} // namespace GRAPH
} // namespace quiravel
