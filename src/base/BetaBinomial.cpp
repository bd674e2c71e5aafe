/*
 * Scores counts in natural logs. init() stores the shapes with ln B(alpha, beta), and both mass
 * functions subtract that cached term, so shapes must change through init().
 */
#include "base/BetaBinomial.h"

#include "base/LogMath.h"

namespace quiravel {

namespace {
// The binomial coefficient comes as a log10 value; dividing by log10(e)
// turns it into a natural logarithm.
constexpr double kLog10E = 0.4342944819032518;
} // namespace

void BetaBinomial::init(double a, double b) {
    alpha = a;
    beta = b;
    log_beta = log10_detail::lgammaPositive(a) + log10_detail::lgammaPositive(b) -
               log10_detail::lgammaPositive(a + b);
}

double BetaBinomial::logPmf(int n, int k) const {
    const double dn = n, dk = k;
    const double e = log10_detail::lgammaPositive(dk + alpha) + log10_detail::lgammaPositive(dn - dk + beta) -
                     log10_detail::lgammaPositive(dn + alpha + beta);
    const double f = log10Binomial(n, k);
    // This is ln C(n, k) + ln B(k + alpha, n - k + beta) - ln B(alpha, beta). With both shapes 1,
    // n = 1 and k = 0 it gives 0 - ln 2 - 0, a probability of 1/2.
    return f / kLog10E + e - log_beta;
}

double BetaBinomial::logPmfZero(int n) const {
    const double dn = n;
    const double e = log10_detail::lgammaPositive(0 + alpha) + log10_detail::lgammaPositive(dn + beta) -
                     log10_detail::lgammaPositive(beta + (dn + alpha));
    const double f = log10Binomial(n, 0);
    return f / kLog10E + e - log_beta;
}

} // namespace quiravel
