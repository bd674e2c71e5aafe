// The multinomial allele-count model: allele frequencies estimated by
// expectation maximisation over the samples' genotype posteriors, starting
// from equal frequencies and with linear pseudo-counts as the prior, until no
// expected allele count moves by more than 0.1. It fills an
// AlleleCountResult: member 7 the rounded expected counts, member 8 each
// alternate allele's log10 probability of being absent from every sample,
// and the pair "no alternate copy anywhere" against the rest with flat
// priors.
//
// Stateless; concurrent calls are independent.
#pragma once

#include <vector>

#include "algo/AlleleCountResult.h"
#include "algo/GenotypeLikelihoods.h"
#include "algo/vcall/GenotypeIndex.h"

namespace quiravel {

// One sample's log10 genotype posteriors under the log10 allele frequencies
// `freqs` (REF first): for each genotype of `ploidy` in genotype order, its
// likelihood plus the log10 multinomial probability of its allele counts,
// normalised to sum to 1. `out` receives one value per genotype; `walk` is
// reused for the walk.
void multinomialGenotypeTerms(std::vector<double>& out, const std::vector<double>& freqs,
                              const std::vector<double>& likelihoods, int ploidy, GenotypeIndex& walk);

class MultinomialACModel {
public:
    // `weights`: alts + 1 linear pseudo-counts, REF first.
    static void compute(int alts, const std::vector<GenotypeLikelihoods>& samples,
                        const std::vector<double>& weights, AlleleCountResult& result);
};

} // namespace quiravel
