#include "algo/onco/SomaticLikelihoodModel.h"

#include <algorithm>
#include <cmath>

#include "base/Check.h"

namespace quiravel {

namespace {

constexpr double kLog10E = 0.4342944819032518;

// log10 of the Dirichlet normalising constant of v.
double dirichletLog10Norm(const std::vector<double>& v) {
    double sum = 0, lg = 0;
    for (double x : v) {
        sum += x;
        lg += std::lgamma(x);
    }
    return (std::lgamma(sum) - lg) * kLog10E;
}

// The likelihoods divided row by row by their largest entry; an all-zero
// row stays zero and is skipped by the callers.
void normalisedRows(size_t nRead, size_t nAllele, const std::vector<double>& in, std::vector<double>& out) {
    out.resize(in.size());
    for (size_t r = 0; r < nRead; ++r) {
        const double* row = &in[r * nAllele];
        double mx = 0;
        for (size_t a = 0; a < nAllele; ++a) mx = std::max(mx, row[a]);
        for (size_t a = 0; a < nAllele; ++a) out[r * nAllele + a] = mx > 0 ? row[a] / mx : 0.0;
    }
}

} // namespace

double SomaticLikelihoodModel::digamma(double x) {
    if (!(x > 0)) contractFailed("x > 0.", __FILE__, __LINE__, __func__);
    if (x <= 1e-5) return -0.5772156649015329 - 1.0 / x;
    double shift = 0;
    while (x < 49) {
        shift += 1.0 / x;
        x += 1.0;
    }
    const double d = 1.0 / (x * x);
    // The asymptotic series ln x - 1/(2x) - d/12 + d^2/120 - d^3/252: its
    // second term is added; subtracting it would leave an error of 3e-9.
    return std::log(x) - 0.5 / x - d * (0.08333333333333333 - d * (0.008333333333333333 - d / 252.0)) - shift;
}

void SomaticLikelihoodModel::fractionWeights(const std::vector<double>& alpha, std::vector<double>& weights) {
    double s = 0;
    for (double a : alpha) s += a;
    const double psiS = digamma(s);
    weights.resize(alpha.size());
    for (size_t a = 0; a < alpha.size(); ++a) weights[a] = std::exp(digamma(alpha[a]) - psiS);
}

void SomaticLikelihoodModel::expectedAlleleCounts(size_t nRead, size_t nAllele,
                                                  const std::vector<double>& likelihoods,
                                                  const std::vector<double>& alpha,
                                                  std::vector<double>& counts) {
    counts.assign(nAllele, 0.0);
    std::vector<double> w, q(nAllele);
    fractionWeights(alpha, w);
    for (size_t r = 0; r < nRead; ++r) {
        const double* row = &likelihoods[r * nAllele];
        double s = 0;
        for (size_t a = 0; a < nAllele; ++a) s += (q[a] = w[a] * row[a]);
        if (!(s > 0)) continue; // no allele explains the read at all
        for (size_t a = 0; a < nAllele; ++a) counts[a] += q[a] / s;
    }
}

void SomaticLikelihoodModel::getAlleleFractionsPosterior(size_t nRead, size_t nAllele,
                                                         const std::vector<double>& likelihoods,
                                                         const std::vector<double>& prior,
                                                         std::vector<double>& posterior) {
    if (likelihoods.size() != nRead * nAllele)
        contractFailed("likelihoods.size() == nRead * nAllele", __FILE__, __LINE__, __func__);
    if (prior.size() != nAllele)
        contractFailed("priorPseudocounts.size() == nAllele", __FILE__, __LINE__, __func__);
    std::vector<double> scaled, counts;
    normalisedRows(nRead, nAllele, likelihoods, scaled);
    posterior.assign(nAllele, 1.0);
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        expectedAlleleCounts(nRead, nAllele, scaled, posterior, counts);
        double total = 0, change = 0;
        for (size_t a = 0; a < nAllele; ++a) {
            const double v = counts[a] + prior[a];
            total += v;
            change += std::fabs(v - posterior[a]);
            posterior[a] = v;
        }
        if (change < 0.001 * total) break;
    }
}

double SomaticLikelihoodModel::log10Evidence(size_t nRead, size_t nAllele,
                                             const std::vector<double>& log10Likelihoods,
                                             const std::vector<double>& likelihoods,
                                             const std::vector<double>& prior) {
    if (log10Likelihoods.size() != nRead * nAllele)
        contractFailed("log10Likelihoods.size() == nRead*nAllele", __FILE__, __LINE__, __func__);
    if (likelihoods.size() != log10Likelihoods.size())
        contractFailed("likelihoods.size() == log10Likelihoods.size()", __FILE__, __LINE__, __func__);
    if (prior.size() != nAllele)
        contractFailed("priorPseudocounts.size() == nAllele", __FILE__, __LINE__, __func__);
    std::vector<double> alpha, w, scaled, z(nAllele);
    getAlleleFractionsPosterior(nRead, nAllele, likelihoods, prior, alpha);
    fractionWeights(alpha, w);
    normalisedRows(nRead, nAllele, likelihoods, scaled);
    double sum = dirichletLog10Norm(prior) - dirichletLog10Norm(alpha);
    for (size_t r = 0; r < nRead; ++r) {
        const double* row = &scaled[r * nAllele];
        const double* lrow = &log10Likelihoods[r * nAllele];
        double s = 0;
        for (size_t a = 0; a < nAllele; ++a) s += (z[a] = w[a] * row[a]);
        if (!(s > 0)) continue;
        double term = 0;
        for (size_t a = 0; a < nAllele; ++a) {
            z[a] /= s;
            // A zero responsibility adds nothing, also against a -inf entry.
            if (z[a] > 0) term += z[a] * lrow[a];
            if (z[a] >= 1e-8) term -= z[a] * std::log10(z[a]);
        }
        sum += term;
    }
    return sum;
}

void SomaticLikelihoodModel::alleleLogOdds(size_t nRead, size_t nAllele, const std::vector<double>& log10L,
                                           std::vector<double>& logOdds) {
    logOdds.assign(nAllele > 0 ? nAllele - 1 : 0, 0.0);
    if (nAllele < 2) return;
    std::vector<double> plain(log10L.size());
    for (size_t i = 0; i < log10L.size(); ++i) plain[i] = std::pow(10.0, log10L[i]);
    const double full = log10Evidence(nRead, nAllele, log10L, plain, std::vector<double>(nAllele, 1.0));
    const size_t m = nAllele - 1;
    std::vector<double> rl(nRead * m), rp(nRead * m);
    for (size_t drop = 1; drop < nAllele; ++drop) {
        for (size_t r = 0; r < nRead; ++r)
            for (size_t a = 0, k = 0; a < nAllele; ++a) {
                if (a == drop) continue;
                rl[r * m + k] = log10L[r * nAllele + a];
                rp[r * m + k] = plain[r * nAllele + a];
                ++k;
            }
        logOdds[drop - 1] = full - log10Evidence(nRead, m, rl, rp, std::vector<double>(m, 1.0));
    }
}

} // namespace quiravel
