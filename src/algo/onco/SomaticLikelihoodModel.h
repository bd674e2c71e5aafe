// The Dirichlet allele-fraction model of the somatic haplotype caller: the
// reads of one sample at one site, each with a likelihood per allele, are
// scored with the sample's allele fractions treated as random under a
// Dirichlet prior whose posterior is approximated by another Dirichlet
// (a mean-field fixed point).
//
// Read-by-allele matrices are flat, read by read: entry (r, a) is at
// r * nAllele + a; allele 0 is the reference. `log10Likelihoods` holds log10
// probabilities, `likelihoods` the same values as plain probabilities.
//
// Every function is pure and may be called from any thread at once.
#pragma once

#include <cstddef>
#include <vector>

namespace quiravel {

class SomaticLikelihoodModel {
public:
    // psi(x) for x > 0: the small-argument form below 1e-5, the asymptotic
    // series from 49, the recurrence between.
    static double digamma(double x);

    // exp(E[ln f_a]) under Dirichlet(alpha), per allele.
    static void fractionWeights(const std::vector<double>& alpha, std::vector<double>& weights);

    // Each read's responsibilities under the weights of `alpha`, summed per
    // allele; every read adds exactly 1 in total.
    static void expectedAlleleCounts(size_t nRead, size_t nAllele, const std::vector<double>& likelihoods,
                                     const std::vector<double>& alpha, std::vector<double>& counts);

    // The posterior pseudocounts, started from 1.0 per allele and iterated
    // until the summed change is below 0.001 of the total. Each read's plain
    // likelihoods are divided by its largest (which leaves every result
    // unchanged) and a read whose likelihoods are all zero takes no part, so
    // an underflowing read cannot stall the iteration; at most 1,000 passes.
    static void getAlleleFractionsPosterior(size_t nRead, size_t nAllele,
                                            const std::vector<double>& likelihoods,
                                            const std::vector<double>& priorPseudocounts,
                                            std::vector<double>& posterior);

    // log10 of the reads' evidence under the prior (variational bound).
    static double log10Evidence(size_t nRead, size_t nAllele, const std::vector<double>& log10Likelihoods,
                                const std::vector<double>& likelihoods,
                                const std::vector<double>& priorPseudocounts);

    // Per alternate allele a (1 .. nAllele - 1, stored at a - 1): the
    // evidence with every allele minus the evidence without allele a, both
    // under a flat prior of 1.0.
    static void alleleLogOdds(size_t nRead, size_t nAllele, const std::vector<double>& log10Likelihoods,
                              std::vector<double>& logOdds);

    static constexpr int kMaxPasses = 1000;
};

} // namespace quiravel
