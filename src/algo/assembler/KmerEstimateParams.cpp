#include "algo/assembler/KmerEstimateParams.h"

#include <algorithm>
#include <cmath>

#include "base/Exception.h"
#include "base/LogMath.h"

namespace quiravel {

namespace {

// Log10 probability that fewer than `atLeast` of n reads carry a k-mer that
// each read carries with log10 probability lp.
double log10FewerThan(int n, int atLeast, double lp) {
    double f = log10BinomialProb(n, 0, lp);
    for (int i = 1; i < atLeast; ++i) f = log10Add(f, log10BinomialProb(n, i, lp));
    return f;
}

// Past these the searches have no answer for any figures the argument checks
// let through; they are a second guard, not a limit a real caller meets.
constexpr int kMaxDepthSearched = 10000000;
constexpr double kMaxZScore = 40.0;

} // namespace

void initKmerEstimateParams(KmerEstimateParams& params) {
    params = KmerEstimateParams();
}

void calcActiveRegionThresholds(int kmerSize, int pruneFactor, KmerEstimateParams& params, double af,
                                double missingRate, double readLength) {
    if (!(kmerSize >= 1 && kmerSize < readLength))
        throw InvalidArgument(
            err_msg("k-mer size %d is not between 1 and the read length %g", kmerSize, readLength));
    if (!(af > 0 && af <= 1)) throw InvalidArgument(err_msg("allele fraction %g is not in (0, 1]", af));
    // 1 - missingRate must differ from 1, or no quantile of the normal
    // distribution lies above it.
    if (!(missingRate > 0 && missingRate < 1) || 1.0 - missingRate >= 1.0)
        throw InvalidArgument(err_msg("k-mer missing rate %g is not in (5.6e-17, 1)", missingRate));

    params.af = af;
    params.kmerMissingRate = missingRate;
    params.log10KmerMissingRate = std::log10(missingRate);

    const double lp = std::log10(af * (readLength - kmerSize) / readLength);
    for (int d = 10;; d += 5) {
        params.minDepth = d;
        if (log10FewerThan(d, pruneFactor, lp) < params.log10KmerMissingRate) break;
        if (d >= kMaxDepthSearched)
            throw InvalidArgument(err_msg(
                "no read depth keeps k-mers of allele fraction %g at missing rate %g", af, missingRate));
    }
    // The stored value accumulates the steps, so 3.0 + 15 steps is the
    // sum of fifteen additions of 0.2.
    for (params.zScore = 3.0;; params.zScore += 0.2) {
        if (0.5 * std::erfc(-params.zScore / std::sqrt(2.0)) > 1.0 - missingRate) break;
        if (params.zScore > kMaxZScore)
            throw InvalidArgument(err_msg("k-mer missing rate %g is not in (5.6e-17, 1)", missingRate));
    }
}

void estimateKmerParameters(const KmerEstimateParams& params, int minDp, int avgReadLen, int maxPruneFactor,
                            int& minKmerSize, int& pruneFactor) {
    if (avgReadLen <= 0) return;
    const double L = avgReadLen;
    const double limit = 0.6 * L;
    while (limit > minKmerSize) {
        const double lp = std::log10(params.af * (avgReadLen - minKmerSize - 5) / L);
        if (log10FewerThan(minDp, pruneFactor, lp) > params.log10KmerMissingRate) return;
        minKmerSize += 5;
    }
    // The k-mer size reached its limit: make up with a larger prune factor
    // where enough reads are expected to carry a variant k-mer.
    const double e = (avgReadLen - minKmerSize) * params.af / L;
    const double lambda = minDp * e;
    if (!(lambda > 0)) return;
    int candidate;
    if (lambda < 100) {
        // The smallest i with P(X <= i) >= rate for X ~ Poisson(lambda),
        // summed unnormalised against rate * e^lambda.
        const double target = params.kmerMissingRate * std::exp(lambda);
        double term = 1.0, sum = 1.0;
        candidate = 0;
        while (sum < target && candidate < 1000) { // bounded against a rate of 1 or more
            ++candidate;
            term *= lambda / candidate;
            sum += term;
        }
    } else {
        candidate = static_cast<int>(lambda - params.zScore * std::sqrt((1 - e) * lambda));
    }
    pruneFactor = std::max(pruneFactor, std::min(candidate, maxPruneFactor));
}

} // namespace quiravel
