// What an allele-count model says about one site: the evidence for no
// alternate copy at all against some, with priors and posteriors, and per
// alternate allele its maximum-likelihood count and the posterior of count 0.
// All probabilities are log10 values. The caller owns the result; every
// computation overwrites it.
#pragma once

#include <vector>

namespace quiravel {

struct AlleleCountResult {
    // Likelihoods of a total alternate count of 0 and above 0, normalised
    // together.
    double log10LikelihoodOfZero = 0;
    double log10LikelihoodOfNonZero = 0;
    // Priors of the same, as given (not normalised).
    double log10PriorOfZero = 0;
    double log10PriorOfNonZero = 0;
    // Posteriors of the same, normalised together; QUAL is -10 times the
    // posterior of zero.
    double log10PosteriorOfZero = 0;
    double log10PosteriorOfNonZero = 0;
    // Per alternate allele, in order: the maximum-likelihood count and the
    // log10 posterior that its count is 0.
    std::vector<int> mleCounts;
    std::vector<double> log10PosteriorOfAlleleZero;
};

} // namespace quiravel
