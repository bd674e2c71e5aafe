#include "algo/vcall/BiAllelicACModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/Algo.h"
#include "base/LogMath.h"

namespace quiravel {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
// The log10 value standing for "no such count".
constexpr double kImpossible = -1000000.0;
// How far below the best L(k) the recursion goes on.
constexpr double kStopBelowBest = 6.0;
// A sample whose likelihoods sum to this or more says nothing.
constexpr double kUninformative = -0.1;

#define AC_REQUIRE(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) algoContractFailed(#cond, __FILE__, __LINE__);                                          \
    } while (0)

double sumOf(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

// Tracks L(k) over k and finishes the result (the steps shared by both
// recursions).
class CountTracker {
public:
    CountTracker(const std::vector<double>& priors) : priors_(priors) {}

    // Records L(k); false when the recursion is to stop after it.
    bool add(int k, double l) {
        ls_.push_back(l);
        if (mle_ < 0 || l > maxL_) {
            maxL_ = l;
            mle_ = k;
        }
        const double post = l + priors_[(size_t)k];
        if (map_ < 0 || post > maxPost_) {
            maxPost_ = post;
            map_ = k;
        }
        return !(l < maxL_ - kStopBelowBest);
    }

    void finish(AlleleCountResult& r) const {
        r.log10LikelihoodOfZero = ls_[0];
        r.log10LikelihoodOfNonZero =
            ls_.size() > 1 ? log10SumLog10(ls_.data() + 1, ls_.data() + ls_.size()) : kImpossible;
        r.log10PriorOfZero = priors_[0];
        r.log10PriorOfNonZero = log10SumLog10(priors_.data() + 1, priors_.data() + priors_.size());
        r.log10PosteriorOfZero = r.log10LikelihoodOfZero + r.log10PriorOfZero;
        r.log10PosteriorOfNonZero = r.log10LikelihoodOfNonZero + r.log10PriorOfNonZero;
        double l[2] = {r.log10LikelihoodOfZero, r.log10LikelihoodOfNonZero};
        normalizeFromLog10(l, l + 2, true, false);
        r.log10LikelihoodOfZero = l[0];
        r.log10LikelihoodOfNonZero = l[1];
        double p[2] = {r.log10PosteriorOfZero, r.log10PosteriorOfNonZero};
        normalizeFromLog10(p, p + 2, true, false);
        r.log10PosteriorOfZero = p[0];
        r.log10PosteriorOfNonZero = p[1];
        r.log10PosteriorOfAlleleZero.push_back(map_ < 1 ? 0.0 : kImpossible);
        r.mleCounts.push_back(mle_);
    }

private:
    const std::vector<double>& priors_;
    std::vector<double> ls_;
    double maxL_ = kNegInf, maxPost_ = kNegInf;
    int mle_ = -1, map_ = -1;
};

} // namespace

void biallelic_diploid_compute(const std::vector<GenotypeLikelihoods>& samples,
                               const std::vector<double>& log10Priors, AlleleCountResult& result,
                               bool filter) {
    result.mleCounts.clear();
    result.log10PosteriorOfAlleleZero.clear();
    std::vector<const std::vector<double>*> taking;
    for (const GenotypeLikelihoods& g : samples) {
        if (g.log10Likelihoods.empty()) continue;
        if (filter && !(sumOf(g.log10Likelihoods) < kUninformative)) continue;
        AC_REQUIRE(g.log10Likelihoods.size() >= 3);
        taking.push_back(&g.log10Likelihoods);
    }
    const int n = (int)taking.size();
    const int numChr = 2 * n;
    AC_REQUIRE((int)log10Priors.size() >= numChr + 1);
    AC_REQUIRE(log10Priors.size() >= 2);
    // Rows k - 2, k - 1 and k of S_j(k), j = 0..n.
    std::vector<double> prev2((size_t)n + 1, kNegInf), prev1((size_t)n + 1, kNegInf), cur((size_t)n + 1, 0.0);
    for (int j = 1; j <= n; ++j) cur[(size_t)j] = cur[(size_t)j - 1] + (*taking[(size_t)j - 1])[0];
    CountTracker tracker(log10Priors);
    bool go = tracker.add(0, cur[(size_t)n]);
    for (int k = 1; go && k <= numChr; ++k) {
        std::swap(prev2, prev1);
        std::swap(prev1, cur);
        cur[0] = 0.0;
        for (int j = 1; j <= n; ++j) {
            const std::vector<double>& l = *taking[(size_t)j - 1];
            const int twoJ = 2 * j;
            const double aa =
                k < twoJ - 1 ? log10Int((twoJ - k) * (twoJ - k - 1)) + cur[(size_t)j - 1] + l[0] : kNegInf;
            const double ab =
                k < twoJ ? std::log10(2.0) + log10Int(k) + log10Int(twoJ - k) + prev1[(size_t)j - 1] + l[1]
                         : kNegInf;
            double sum;
            if (k == 1) {
                sum = log10Add(aa, ab);
            } else {
                const double bb = log10Int(k) + log10Int(k - 1) + prev2[(size_t)j - 1] + l[2];
                sum = log10Add(aa, log10Add(ab, bb));
            }
            cur[(size_t)j] = sum - log10Int(twoJ * (twoJ - 1));
        }
        go = tracker.add(k, cur[(size_t)n]);
    }
    tracker.finish(result);
}

void biallelic_omniploid_compute(const std::vector<GenotypeLikelihoods>& samples,
                                 const std::vector<double>& log10Priors, AlleleCountResult& result) {
    result.mleCounts.clear();
    result.log10PosteriorOfAlleleZero.clear();
    std::vector<const GenotypeLikelihoods*> taking;
    int numChr = 0, maxPloidy = 0;
    for (const GenotypeLikelihoods& g : samples) {
        if (g.log10Likelihoods.empty() || !(sumOf(g.log10Likelihoods) < kUninformative)) continue;
        AC_REQUIRE((int)g.log10Likelihoods.size() == g.ploidy + 1);
        taking.push_back(&g);
        numChr += g.ploidy;
        maxPloidy = std::max(maxPloidy, g.ploidy);
    }
    AC_REQUIRE((int)log10Priors.size() >= numChr + 1);
    AC_REQUIRE(log10Priors.size() >= 2);
    const size_t n = taking.size();
    // A ring of rows R(k - maxPloidy) .. R(k), each over j = 0..n.
    const int ringSize = maxPloidy + 1;
    std::vector<std::vector<double>> ring((size_t)ringSize, std::vector<double>(n + 1, kNegInf));
    auto row = [&](int k) -> std::vector<double>& { return ring[(size_t)(k % ringSize)]; };
    {
        std::vector<double>& r0 = row(0);
        r0[0] = 0.0;
        for (size_t j = 1; j <= n; ++j) r0[j] = r0[j - 1] + taking[j - 1]->log10Likelihoods[0];
    }
    CountTracker tracker(log10Priors);
    bool go = tracker.add(0, row(0)[n]);
    for (int k = 1; go && k <= numChr; ++k) {
        std::vector<double>& rk = row(k);
        rk[0] = kNegInf;
        int f = 0;
        for (size_t j = 1; j <= n; ++j) {
            const GenotypeLikelihoods& g = *taking[j - 1];
            const int gp = g.ploidy;
            double sum = kNegInf;
            for (int i = std::max(0, k - f); i <= std::min(k, gp); ++i)
                sum = log10Add(sum, row(k - i)[j - 1] + g.log10Likelihoods[(size_t)i] + log10Binomial(k, i) +
                                        log10Binomial(f + gp - k, gp - i));
            rk[j] = sum == kNegInf ? kNegInf : sum - log10Binomial(f + gp, gp);
            f += gp;
        }
        go = tracker.add(k, rk[n]);
    }
    tracker.finish(result);
}

void BiAllelicDiploidACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& samples,
                                      const std::vector<double>& log10Priors, AlleleCountResult& result) {
    AC_REQUIRE(alts == 1);
    biallelic_diploid_compute(samples, log10Priors, result, true);
}

void BiAllelicACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& samples,
                               const std::vector<double>& log10Priors, AlleleCountResult& result) {
    AC_REQUIRE(alts == 1);
    biallelic_omniploid_compute(samples, log10Priors, result);
}

} // namespace quiravel
