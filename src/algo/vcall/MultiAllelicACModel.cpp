#include "algo/vcall/MultiAllelicACModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "algo/Algo.h"
#include "algo/vcall/BiAllelicACModel.h"
#include "algo/vcall/GenotypeIndex.h"
#include "base/LogMath.h"

namespace quiravel {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kUninformative = -0.1;

double sumOf(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

// Whole Phred steps below the maximum.
void quantise(std::vector<double>& v) {
    const double m = *std::max_element(v.begin(), v.end());
    if (!std::isfinite(m)) return;
    for (double& x : v) x = std::isfinite(x) ? -0.1 * std::round(-10.0 * (x - m)) : x;
}

double sumLog10(const std::vector<double>& v) {
    return v.empty() ? kNegInf : log10SumLog10(v);
}

// Steps shared by both models once every allele's own computation is done:
// rank the alleles by their sort keys and give each the posterior of its
// absence under its rank's prior.
void rankAlleles(const std::vector<double>& log10Priors,
                 const std::vector<std::pair<double, double>>& likelihoods, AlleleCountResult& r) {
    // The same priors come with every site of a run: the sum is kept per
    // thread beside the priors it was formed from.
    thread_local std::vector<double> seen;
    thread_local double m = 0;
    if (seen.size() != log10Priors.size() ||
        (!seen.empty() && memcmp(seen.data(), log10Priors.data(), seen.size() * sizeof(double)) != 0)) {
        seen = log10Priors;
        m = log10SumLog10(log10Priors.data() + 1, log10Priors.data() + log10Priors.size());
    }
    std::vector<size_t> order(likelihoods.size());
    std::iota(order.begin(), order.end(), 0);
    const std::vector<double> keys = r.log10PosteriorOfAlleleZero;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    for (size_t rank = 0; rank < order.size(); ++rank) {
        const size_t a = order[rank];
        const double pm = (double)(rank + 1) * m;
        double prior[2] = {std::log10(1.0 - std::pow(10.0, pm)), pm};
        normalizeFromLog10(prior, prior + 2, true, false);
        double post[2] = {likelihoods[a].first + prior[0], likelihoods[a].second + prior[1]};
        normalizeFromLog10(post, post + 2, true, false);
        r.log10PosteriorOfAlleleZero[a] = post[0];
    }
}

void copyMembers(const AlleleCountResult& from, AlleleCountResult& to) {
    to.log10LikelihoodOfZero = from.log10LikelihoodOfZero;
    to.log10LikelihoodOfNonZero = from.log10LikelihoodOfNonZero;
    to.log10PriorOfZero = from.log10PriorOfZero;
    to.log10PriorOfNonZero = from.log10PriorOfNonZero;
    to.log10PosteriorOfZero = from.log10PosteriorOfZero;
    to.log10PosteriorOfNonZero = from.log10PosteriorOfNonZero;
}

} // namespace

void MultiAllelicDiploidACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& samples,
                                         const std::vector<double>& log10Priors, AlleleCountResult& result) {
    QV_CHECK(alts >= 1);
    if (alts == 1) {
        BiAllelicDiploidACModel::compute(alts, samples, log10Priors, result);
        return;
    }
    result.mleCounts.clear();
    result.log10PosteriorOfAlleleZero.clear();
    const size_t genotypes = (size_t)(alts + 1) * (size_t)(alts + 2) / 2;
    // Per-thread scratch, kept between sites; every entry used is cleared
    // or assigned below before it is read.
    thread_local std::vector<GenotypeLikelihoods> collapsed;
    if (collapsed.size() < samples.size()) collapsed.resize(samples.size());
    for (size_t s = samples.size(); s < collapsed.size(); ++s) collapsed[s].log10Likelihoods.clear();
    std::vector<std::pair<double, double>> likelihoods;
    AlleleCountResult one;
    thread_local std::vector<double> bucket[3];
    for (int a = 1; a <= alts; ++a) {
        for (size_t s = 0; s < samples.size(); ++s) {
            const std::vector<double>& ll = samples[s].log10Likelihoods;
            collapsed[s].log10Likelihoods.clear();
            if (ll.empty() || !(sumOf(ll) < kUninformative)) continue;
            QV_CHECK(ll.size() >= genotypes);
            for (auto& b : bucket) b.clear();
            for (int i = 0; i <= alts; ++i)
                for (int j = 0; j <= i; ++j) {
                    const int copies = (i == a) + (j == a);
                    bucket[copies].push_back(ll[(size_t)(i * (i + 1) / 2 + j)]);
                }
            std::vector<double>& c = collapsed[s].log10Likelihoods;
            c = {sumLog10(bucket[0]), sumLog10(bucket[1]), sumLog10(bucket[2])};
            quantise(c);
        }
        biallelic_diploid_compute(collapsed, log10Priors, one, false);
        result.mleCounts.push_back(one.mleCounts[0]);
        result.log10PosteriorOfAlleleZero.push_back(-one.log10PosteriorOfNonZero);
        likelihoods.emplace_back(one.log10LikelihoodOfZero, one.log10LikelihoodOfNonZero);
    }
    rankAlleles(log10Priors, likelihoods, result);
    // The reference against every alternate allele together.
    for (size_t s = 0; s < samples.size(); ++s) {
        const std::vector<double>& ll = samples[s].log10Likelihoods;
        std::vector<double>& c = collapsed[s].log10Likelihoods;
        c.clear();
        if (ll.empty()) continue;
        if (!(sumOf(ll) < kUninformative)) {
            c.assign(3, 0.0);
            continue;
        }
        for (auto& b : bucket) b.clear();
        for (int i = 0; i <= alts; ++i)
            for (int j = 0; j <= i; ++j)
                bucket[(i > 0) + (j > 0)].push_back(ll[(size_t)(i * (i + 1) / 2 + j)]);
        c = {sumLog10(bucket[0]), sumLog10(bucket[1]), sumLog10(bucket[2])};
        quantise(c);
    }
    biallelic_diploid_compute(collapsed, log10Priors, one, false);
    copyMembers(one, result);
}

void MultiAllelicACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& samples,
                                  const std::vector<double>& log10Priors, AlleleCountResult& result) {
    QV_CHECK(alts >= 1);
    if (alts == 1) {
        BiAllelicACModel::compute(alts, samples, log10Priors, result);
        return;
    }
    result.mleCounts.clear();
    result.log10PosteriorOfAlleleZero.clear();
    std::vector<GenotypeLikelihoods> collapsed(samples.size());
    std::vector<std::pair<double, double>> likelihoods;
    AlleleCountResult one;
    // Folds every sample's genotypes into the value at bin(counts); all 0
    // for a sample without information.
    auto fold = [&](auto bin) {
        for (size_t s = 0; s < samples.size(); ++s) {
            const GenotypeLikelihoods& g = samples[s];
            GenotypeLikelihoods& c = collapsed[s];
            c.log10Likelihoods.clear();
            c.ploidy = g.ploidy;
            if (g.log10Likelihoods.empty()) continue;
            QV_CHECK(g.ploidy >= 1);
            if (!(sumOf(g.log10Likelihoods) < kUninformative)) {
                c.log10Likelihoods.assign((size_t)g.ploidy + 1, 0.0);
                continue;
            }
            c.log10Likelihoods.assign((size_t)g.ploidy + 1, kNegInf);
            GenotypeIndex gi((size_t)alts + 1, g.ploidy);
            do {
                QV_CHECK((size_t)gi.index < g.log10Likelihoods.size());
                double& v = c.log10Likelihoods[(size_t)bin(gi.counts, g.ploidy)];
                v = log10Add(v, g.log10Likelihoods[(size_t)gi.index]);
            } while (gi.next());
            quantise(c.log10Likelihoods);
        }
    };
    for (int a = 1; a <= alts; ++a) {
        fold([a](const std::vector<int>& counts, int) { return counts[(size_t)a]; });
        biallelic_omniploid_compute(collapsed, log10Priors, one);
        result.mleCounts.push_back(one.mleCounts[0]);
        result.log10PosteriorOfAlleleZero.push_back(-one.log10PosteriorOfNonZero);
        likelihoods.emplace_back(one.log10LikelihoodOfZero, one.log10LikelihoodOfNonZero);
    }
    rankAlleles(log10Priors, likelihoods, result);
    fold([](const std::vector<int>& counts, int ploidy) { return ploidy - counts[0]; });
    biallelic_omniploid_compute(collapsed, log10Priors, one);
    copyMembers(one, result);
}

} // namespace quiravel
