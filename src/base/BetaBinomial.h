// BetaBinomial: the probability of k successes among n trials when the
// success fraction itself follows a beta distribution with shapes alpha and
// beta. The somatic models score read counts with it (alt reads among all
// reads, F1R2 reads among the alt reads).
//
// A value type: usable once init() has run, copied freely, and read by any
// number of threads at once (every call is const and uses the reentrant
// ln Gamma).
#pragma once

namespace quiravel {

struct BetaBinomial {
    double alpha = 1;
    double beta = 1;
    double log_beta = 0; // ln B(alpha, beta), cached by init()

    void init(double a, double b);
    // Natural log of P(k successes | n trials); NaN when k < 0 or k > n.
    double logPmf(int n, int k) const;
    // The same for k = 0 (reference-only sites).
    double logPmfZero(int n) const;
};

} // namespace quiravel
