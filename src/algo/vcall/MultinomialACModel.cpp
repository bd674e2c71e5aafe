/*
 * Expectation maximisation over log10 allele frequencies. compute() alternates two steps:
 * multinomialGenotypeTerms turns each sample's likelihoods into genotype posteriors under the
 * current frequencies, and the expected allele counts taken from those posteriors, plus the
 * weights, give the next frequencies. Once the counts settle, one more pass over the samples with
 * the final frequencies yields the absence probabilities and the all-REF product. Nothing is kept
 * between calls.
 */
#include "algo/vcall/MultinomialACModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/Algo.h"
#include "base/LogMath.h"

namespace quiravel {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
// Iterations stop once no expected count moves by more than this.
constexpr double kConverged = 0.1;
// The flat log10 prior of both pairs of the result.
constexpr double kFlatPrior = -1e-10;

} // namespace

// The multinomial coefficient is ploidy! over the product of count!. For ploidy 2, counts {1, 1}
// gain log10(2) = 0.301, for the two orders of the alleles, while {2, 0} gains log10(2) - log10(2)
// = 0.
void multinomialGenotypeTerms(std::vector<double>& out, const std::vector<double>& freqs,
                              const std::vector<double>& likelihoods, int ploidy, GenotypeIndex& walk) {
    walk = GenotypeIndex(freqs.size(), ploidy);
    out.assign((size_t)GenotypeIndex::count((int)freqs.size(), ploidy), kNegInf);
    if (ploidy <= 0) return;
    do {
        const size_t g = (size_t)walk.index;
        if (g >= likelihoods.size() || g >= out.size())
            contractFailed("genotype < likelihoods.size()", __FILE__, __LINE__, __func__);
        double v = likelihoods[g] + log10Factorial(ploidy);
        for (size_t a = 0; a < walk.counts.size(); ++a) {
            const int c = walk.counts[a];
            // Zero counts must be skipped: a frequency of 0 is minus infinity in log10, and 0
            // times that is NaN.
            if (c > 0) v += c * freqs[a] - log10Factorial(c);
        }
        out[g] = v;
    } while (walk.next());
    normalizeFromLog10(out, true, false);
}

void MultinomialACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& samples,
                                 const std::vector<double>& weights, AlleleCountResult& result) {
    if (alts < 1) contractFailed("alts >= 1", __FILE__, __LINE__, __func__);
    if ((int)weights.size() < alts + 1)
        contractFailed("weights.size() >= alts + 1", __FILE__, __LINE__, __func__);
    result.mleCounts.clear();
    result.log10PosteriorOfAlleleZero.clear();
    const size_t n = (size_t)alts + 1;
    std::vector<double> freqs(n, -std::log10((double)n)), expected(n, 0.0), previous(n, 0.0), acc(n);
    std::vector<double> post;
    GenotypeIndex walk(n, 0);
    for (;;) {
        std::fill(acc.begin(), acc.end(), kNegInf);
        for (const GenotypeLikelihoods& s : samples) {
            if (s.log10Likelihoods.empty()) continue;
            multinomialGenotypeTerms(post, freqs, s.log10Likelihoods, s.ploidy, walk);
            GenotypeIndex g(n, s.ploidy);
            do {
                for (size_t a = 0; a < n; ++a)
                    if (g.counts[a] > 0)
                        acc[a] = log10Add(acc[a], std::log10((double)g.counts[a]) + post[(size_t)g.index]);
            } while (g.next());
        }
        double d = 0;
        for (size_t a = 0; a < n; ++a) {
            expected[a] = std::pow(10.0, acc[a]);
            d = std::max(d, std::fabs(expected[a] - previous[a]));
        }
        previous = expected;
        double total = 0;
        for (size_t a = 0; a < n; ++a) total += expected[a] + weights[a];
        // Updated before the convergence test, so the final pass uses frequencies that belong to
        // the last counts. With no usable sample d is 0, and the first round ends with frequencies
        // from the weights alone.
        for (size_t a = 0; a < n; ++a) freqs[a] = std::log10(expected[a] + weights[a]) - std::log10(total);
        if (d <= kConverged) break;
    }
    for (size_t a = 1; a < n; ++a) result.mleCounts.push_back((int)std::lround(expected[a]));
    std::vector<double> absent(n, 0.0);
    double homRef = 0;
    for (const GenotypeLikelihoods& s : samples) {
        if (s.log10Likelihoods.empty()) continue;
        multinomialGenotypeTerms(post, freqs, s.log10Likelihoods, s.ploidy, walk);
        for (size_t a = 1; a < n; ++a) {
            double carrier = kNegInf;
            GenotypeIndex g(n, s.ploidy);
            do {
                if (g.counts[a] > 0) carrier = log10Add(carrier, post[(size_t)g.index]);
            } while (g.next());
            // The allele is absent only if every sample lacks it, so the factors 1 - P(carrier)
            // add up as logs: a carrier probability of 0.9 adds -1. Rounding can bring the carrier
            // sum to 1 or above, where the logarithm has no finite value, so that case is set to
            // minus infinity directly.
            absent[a] = carrier >= 0 ? kNegInf : absent[a] + std::log10(1.0 - std::pow(10.0, carrier));
        }
        homRef += post[0];
    }
    for (size_t a = 1; a < n; ++a) result.log10PosteriorOfAlleleZero.push_back(absent[a]);
    double l[2] = {homRef, std::log10(1.0 - std::pow(10.0, homRef))};
    result.log10PriorOfZero = kFlatPrior;
    result.log10PriorOfNonZero = kFlatPrior;
    // Equal priors shift both terms alike, so normalising gives the same pair as the likelihoods,
    // apart from rounding.
    double p[2] = {l[0] + kFlatPrior, l[1] + kFlatPrior};
    normalizeFromLog10(l, l + 2, true, false);
    normalizeFromLog10(p, p + 2, true, false);
    result.log10LikelihoodOfZero = l[0];
    result.log10LikelihoodOfNonZero = l[1];
    result.log10PosteriorOfZero = p[0];
    result.log10PosteriorOfNonZero = p[1];
}

} // namespace quiravel
