// The allele-count models for any number of alternate alleles under priors on
// the total alternate count. Both reduce the site to exact one-allele
// computations (BiAllelicACModel.h): one per alternate allele, each sample's
// likelihoods folded to "copies of this allele", and one for the reference
// against all alternate alleles together, which gives members 1 to 6. The
// folded likelihoods are quantised to whole Phred steps below their maximum.
//
// Per alternate allele the result holds its maximum-likelihood count and the
// posterior of its absence, under a prior that shrinks with the allele's rank
// (rank 0: the allele whose own computation is most certain it is present).
// With one alternate allele each model is exactly its one-allele model.
//
// Stateless; concurrent calls are independent. The shared log10 tables must
// cover the chromosome count.
#pragma once

#include <vector>

#include "algo/AlleleCountResult.h"
#include "algo/GenotypeLikelihoods.h"

namespace quiravel {

// Diploid samples: likelihoods in the diploid genotype order over REF and the
// `alts` alternate alleles.
class MultiAllelicDiploidACModel {
public:
    static void compute(int alts, const std::vector<GenotypeLikelihoods>& samples,
                        const std::vector<double>& log10Priors, AlleleCountResult& result);
};

// Samples of any ploidy (1 or more), likelihoods in genotype order.
class MultiAllelicACModel {
public:
    static void compute(int alts, const std::vector<GenotypeLikelihoods>& samples,
                        const std::vector<double>& log10Priors, AlleleCountResult& result);
};

} // namespace quiravel
