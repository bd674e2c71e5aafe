// Detection power of somatic callers: how likely a variant at a given allele
// fraction would have been called at a given depth. A base-10 LOD test decides
// a call; for depth n the smallest supporting count k* whose LOD reaches the
// threshold is found by scanning k = 0..n, and the power is the binomial
// probability of at least k* supporting reads plus an interpolated share of
// the probability of exactly k* - 1, so that power grows smoothly with depth.
//
// Objects are filled once by their owner and read-only afterwards: any number
// of threads may query one instance without locks (queries keep their
// intermediates on the stack).
#pragma once

#include <cstdint>
#include <vector>

namespace quiravel {

// The smallest k in 0..n whose LOD of "allele at fraction k/n" against "at
// most the contamination c" reaches T, with error rate e. On success sets k
// and frac (the interpolation fraction); otherwise leaves k at -1 and frac
// untouched. A depth of 0 never succeeds.
void calcMinAltCount(uint64_t n, int32_t& k, double& frac, double e, double c, double T);

class PowerCalculator {
public:
    // Precomputes k* and the interpolation fraction for depths 0..n-1 (none
    // when n < 1). w is the share of the misread probability of
    // non-supporting reads that counts as support when the power is
    // evaluated. May be called again; the tables are then refilled.
    void init(int32_t n, double e, double c, double T, double w);

    // Power in [0, 1] to detect fraction f at depth n (n >= 0); depths past
    // the table are computed on demand with the same formulas.
    double calcPower(int32_t n, double f) const;

private:
    double e_ = 0;
    double c_ = 0;
    double T_ = 0;
    double w_ = 0;
    std::vector<int32_t> minAltCount_;
    std::vector<double> fraction_;
};

// Tail of the binomial from k* plus the interpolated share of k* - 1, with
// per-read success probability 10^lp. Shared by the power tables.
double interpolatedBinomialTail(uint64_t n, int32_t k, double frac, double lp);

} // namespace quiravel
