#include "algo/vcall/BiAllelicACModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

double sumOf(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

// log10 of the summed priors of every non-zero count. Sites of one run share
// their priors, so the sum is kept per thread beside a copy of the priors
// it was formed from.
double priorOfNonZero(const std::vector<double>& priors) {
    thread_local std::vector<double> seen;
    thread_local double sum = 0;
    if (seen.size() != priors.size() ||
        (!priors.empty() && memcmp(seen.data(), priors.data(), priors.size() * sizeof(double)) != 0)) {
        seen = priors;
        sum = log10SumLog10(priors.data() + 1, priors.data() + priors.size());
    }
    return sum;
}

// log10Int(i) and log10Int(i * (i - 1)) for i = 0..n, kept per thread: the
// recursion asks for them at every step and sample, and above the shared
// table each would be a log10 call.
struct Log10Cache {
    std::vector<double> one, pair;
    void ensure(int n) {
        for (int i = (int)one.size(); i <= n; ++i) {
            one.push_back(log10Int(i));
            pair.push_back(i >= 1 ? log10Int(i * (i - 1)) : log10Int(0));
        }
    }
};

// One cell S_j(k) of the diploid recursion from row k at j - 1 and rows
// k - 1 and k - 2 at j - 1 (l: each sample's three likelihoods in a row).
struct Cell {
    const double* l;
    const double* l10;
    const double* l10pair;
    double log10Two;

    template <bool kFirst>
    double at(int k, int j, const double* cur, const double* prev1, const double* prev2) const {
        const double* lj = l + 3 * (size_t)(j - 1);
        const int twoJ = 2 * j;
        const double aa = k < twoJ - 1 ? l10pair[twoJ - k] + cur[j - 1] + lj[0] : kNegInf;
        const double ab = k < twoJ ? log10Two + l10[k] + l10[twoJ - k] + prev1[j - 1] + lj[1] : kNegInf;
        double sum;
        if (kFirst) {
            sum = log10Add(aa, ab);
        } else {
            const double bb = l10[k] + l10[k - 1] + prev2[j - 1] + lj[2];
            sum = log10Add(aa, log10Add(ab, bb));
        }
        return sum - l10pair[twoJ];
    }
};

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
        r.log10PriorOfNonZero = priorOfNonZero(priors_);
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
    // Per-thread scratch: this runs once per site and allele.
    thread_local std::vector<const std::vector<double>*> taking;
    thread_local std::vector<double> ring[4], gl3;
    thread_local Log10Cache lg;
    taking.clear();
    for (const GenotypeLikelihoods& g : samples) {
        if (g.log10Likelihoods.empty()) continue;
        if (filter && !(sumOf(g.log10Likelihoods) < kUninformative)) continue;
        QV_CHECK(g.log10Likelihoods.size() >= 3);
        taking.push_back(&g.log10Likelihoods);
    }
    const int n = (int)taking.size();
    const int numChr = 2 * n;
    QV_CHECK((int)log10Priors.size() >= numChr + 1);
    QV_CHECK(log10Priors.size() >= 2);
    // Rows of S_j(k), j = 0..n, in a ring of four: rows k - 2 .. k + 1.
    for (auto& r : ring) r.resize((size_t)n + 1);
    std::fill(ring[2].begin(), ring[2].end(), kNegInf); // row -2
    std::fill(ring[3].begin(), ring[3].end(), kNegInf); // row -1
    // The samples' three likelihoods side by side.
    gl3.resize(3 * (size_t)n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < 3; ++i) gl3[3 * (size_t)j + (size_t)i] = (*taking[(size_t)j])[(size_t)i];
    lg.ensure(numChr);
    const Cell cell{gl3.data(), lg.one.data(), lg.pair.data(), std::log10(2.0)};
    auto row = [&](int k) -> double* { return ring[(size_t)((k + 4) & 3)].data(); };
    double* r0 = row(0);
    r0[0] = 0.0;
    for (int j = 1; j <= n; ++j) r0[j] = r0[j - 1] + gl3[3 * (size_t)j - 3];
    CountTracker tracker(log10Priors);
    bool go = tracker.add(0, r0[n]);
    // Rows k and k + 1 are filled together: cell (k + 1, j) needs row k
    // only at j - 1, so the two rows are two independent chains. Row k + 1
    // is added only when row k lets the recursion go on.
    for (int k = 1; go && k <= numChr; k += 2) {
        double* c0 = row(k);
        double* p1 = row(k - 1);
        double* p2 = row(k - 2);
        double* c1 = row(k + 1);
        const bool two = k + 1 <= numChr;
        c0[0] = 0.0;
        c1[0] = 0.0;
        // Fewer than k / 2 samples cannot hold k copies: those cells are
        // never read by the ones that can (each term's guard or its row
        // keeps k within reach), so they are left unfilled.
        const int j0 = std::max(1, (k + 1) / 2);
        if (k == 1) {
            for (int j = j0; j <= n; ++j) {
                c0[j] = cell.at<true>(k, j, c0, p1, p2);
                if (two) c1[j] = cell.at<false>(k + 1, j, c1, c0, p1);
            }
        } else if (two) {
            for (int j = j0; j <= n; ++j) {
                c0[j] = cell.at<false>(k, j, c0, p1, p2);
                c1[j] = cell.at<false>(k + 1, j, c1, c0, p1);
            }
        } else {
            for (int j = j0; j <= n; ++j) c0[j] = cell.at<false>(k, j, c0, p1, p2);
        }
        go = tracker.add(k, c0[n]);
        if (go && two) go = tracker.add(k + 1, c1[n]);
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
        QV_CHECK((int)g.log10Likelihoods.size() == g.ploidy + 1);
        taking.push_back(&g);
        numChr += g.ploidy;
        maxPloidy = std::max(maxPloidy, g.ploidy);
    }
    QV_CHECK((int)log10Priors.size() >= numChr + 1);
    QV_CHECK(log10Priors.size() >= 2);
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
    QV_CHECK(alts == 1);
    biallelic_diploid_compute(samples, log10Priors, result, true);
}

void BiAllelicACModel::compute(int alts, const std::vector<GenotypeLikelihoods>& samples,
                               const std::vector<double>& log10Priors, AlleleCountResult& result) {
    QV_CHECK(alts == 1);
    biallelic_omniploid_compute(samples, log10Priors, result);
}

} // namespace quiravel
