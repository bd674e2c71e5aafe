// The exact allele-count models for one alternate allele: the likelihood
// L(k) that exactly k of the samples' chromosomes carry the allele, by a
// recursion over the samples, combined with a prior on k into an
// AlleleCountResult.
//
// Samples come as GenotypeLikelihoods with ploidy + 1 log10 likelihoods (the
// i-th for i alternate copies); a sample with none is ignored. With the
// sample filter on, a sample whose likelihoods sum to -0.1 or more carries no
// information and is left out. log10Priors holds the log10 prior of each
// total alternate count 0, 1, 2, ...: at least numChr + 1 entries (numChr the
// chromosomes of the samples that take part) and at least 2. The recursion
// stops once L(k) falls more than 6 below the best L so far.
//
// The functions keep no state and may run on any thread at once; the shared
// log10 tables must cover numChr (ensureLog10Tables) before the first call.
#pragma once

#include <vector>

#include "algo/AlleleCountResult.h"
#include "algo/GenotypeLikelihoods.h"

namespace quiravel {

// Diploid samples; likelihoods read as hom-ref, het, hom-alt.
void biallelic_diploid_compute(const std::vector<GenotypeLikelihoods>& samples,
                               const std::vector<double>& log10Priors, AlleleCountResult& result,
                               bool filter);
// Samples of any ploidy, the filter always on.
void biallelic_omniploid_compute(const std::vector<GenotypeLikelihoods>& samples,
                                 const std::vector<double>& log10Priors, AlleleCountResult& result);

class BiAllelicDiploidACModel {
public:
    // alts must be 1.
    static void compute(int alts, const std::vector<GenotypeLikelihoods>& samples,
                        const std::vector<double>& log10Priors, AlleleCountResult& result);
};

class BiAllelicACModel {
public:
    static void compute(int alts, const std::vector<GenotypeLikelihoods>& samples,
                        const std::vector<double>& log10Priors, AlleleCountResult& result);
};

} // namespace quiravel
