// The fitting operations of SomaticClustering: learn, the one-time search
// for binomial clusters and the expectation-maximisation passes.
#include "algo/onco/SomaticClustering.h"

#include "base/Check.h"
#include "base/LogMath.h"

#include <boost/math/special_functions/digamma.hpp>

#include <algorithm>
#include <cmath>

namespace quiravel {

namespace {

// Double precision throughout: the fit calls it six times per datum and
// step, and the default promotion to long double triples its cost.
using DoublePolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

double digamma(double x) {
    return boost::math::digamma(x, DoublePolicy());
}

} // namespace

template <class F>
void SomaticClustering::forEachDatum(F f) const {
    for (const std::string& contig : contigs) {
        auto it = data.find(contig);
        if (it == data.end()) continue;
        for (const auto& at : it->second)
            for (const Datum& d : at.second) f(d);
    }
}

void SomaticClustering::learn(const std::vector<Contig>& contigList) {
    contigs.clear();
    for (const Contig& c : contigList) contigs.emplace_back(c.name);
    if (data.empty()) return;
    if (!fitted) discover_clusters();
    for (int32_t i = 0; i < em_iterations; ++i) em_step(true);
    artifact_count = 0;
    data.clear();
}

std::vector<double> SomaticClustering::compute_af_quantiles(int32_t q) {
    std::vector<std::pair<double, double>> pairs;
    forEachDatum([&](const Datum& d) {
        pairs.emplace_back(static_cast<double>(d.alt_count) / d.depth, somatic_weight(d));
    });
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const std::pair<double, double>& a, const std::pair<double, double>& b) {
                         return a.first < b.first;
                     });
    std::vector<double> out;
    if (pairs.empty()) return out;
    double W = 0;
    for (const auto& p : pairs) W += p.second;
    const double step = W / q;
    double t = step, c = 0;
    auto append = [&](double af) {
        if (!out.empty() && std::fabs(af - out.back()) <= 1e-10) return;
        out.push_back(af);
    };
    for (const auto& p : pairs) {
        c += p.second;
        if (t < c) {
            append(p.first);
            while (t < c) t += step;
        }
    }
    append(pairs.back().first);
    if (out.back() >= 1) out.back() = 0.9999999999;
    return out;
}

std::vector<std::pair<double, double>> SomaticClustering::identify_peaks(const std::vector<double>& x,
                                                                         const std::vector<double>& y) {
    QV_CHECK(x.size() == y.size());
    std::vector<std::pair<double, double>> result;
    if (x.empty()) return result;
    double area = 0, peak_x = 0, peak_y = 0;
    area += x[0] * (0 + y[0]) / 2;
    if (y[0] > peak_y) {
        peak_x = x[0];
        peak_y = y[0];
    }
    const size_t last = x.size() - 1;
    for (size_t i = 1; i < x.size(); ++i) {
        area += (x[i] - x[i - 1]) * (y[i] + y[i - 1]) / 2;
        if (y[i] > peak_y) {
            peak_x = x[i];
            peak_y = y[i];
        }
        const bool boundary =
            i == last || (y[i - 1] >= y[i] && (y[i + 1] > y[i] || (y[i - 1] > y[i] && y[i + 1] == y[i])));
        if (boundary) {
            result.emplace_back(peak_x, area);
            peak_x = x[i];
            peak_y = y[i];
            area = 0;
        }
    }
    return result;
}

void SomaticClustering::discover_clusters() {
    std::vector<const Datum*> list;
    forEachDatum([&](const Datum& d) { list.push_back(&d); });
    std::vector<double> z;
    z.reserve(list.size());
    double W = 0;
    for (const Datum* d : list) {
        z.push_back(somatic_weight(*d));
        W += z.back();
    }
    double previous = -1e10;
    for (int32_t attempt = 0; attempt < cluster_attempts; ++attempt) {
        const std::vector<double> q = compute_af_quantiles(quantile_count);
        // No datum to place a cluster by: the search ends here.
        if (q.empty()) break;
        std::vector<double> saved;
        for (const Cluster& c : clusters) saved.push_back(c.log_weight);
        std::vector<double> b(q.size(), 0.0);
        // log10 q and log10(1 - q) per quantile, computed once as
        // log10BinomialProb computes them, so each term is the same number.
        std::vector<double> lq(q.size()), l1q(q.size());
        for (size_t j = 0; j < q.size(); ++j) {
            lq[j] = std::log10(q[j]);
            l1q[j] = lq[j] > 0 ? 0.0 : std::log10(1.0 - std::pow(10.0, lq[j]));
        }
        for (size_t i = 0; i < list.size(); ++i) {
            const Datum& d = *list[i];
            const double r0 = cluster_posteriors(d.alt_count, d.depth)[0];
            const double binom = log10Binomial(d.depth, d.alt_count);
            const int32_t k = d.alt_count, n = d.depth;
            for (size_t j = 0; j < q.size(); ++j) {
                const double failures = n - k == 0 ? 0.0 : (n - k) * l1q[j];
                const double successes = k == 0 ? 0.0 : k * lq[j];
                b[j] += z[i] * r0 * (d.depth + 1) * std::pow(10.0, failures + (successes + binom));
            }
        }
        const auto peaks = identify_peaks(q, b);
        if (peaks.empty()) break;
        size_t best = 0;
        double A = 0;
        for (size_t i = 0; i < peaks.size(); ++i) {
            A += peaks[i].second;
            if (peaks[i].second > peaks[best].second) best = i;
        }
        const size_t index =
            std::min(static_cast<size_t>(std::floor(quantile_count * peak_quantile_fraction)), q.size() - 1);
        if (peaks[best].first < q[index]) break;
        // A density with no area gives no weight to a new cluster.
        if (!(A > 0)) break;
        const double w = std::min(peaks[best].second / A, max_new_cluster_weight);
        clusters.push_back(Cluster::binomial(peaks[best].first, std::log(w) + clusters[0].log_weight));
        clusters[0].log_weight += std::log(1 + w);
        for (int32_t i = 0; i < em_iterations; ++i) em_step(false);
        double score = 0;
        for (size_t i = 0; i < list.size(); ++i)
            score += z[i] * log_likelihood(list[i]->alt_count, list[i]->depth);
        score -= 2.0 * clusters.size() * std::log(W);
        if (previous > score) {
            clusters.pop_back();
            for (size_t c = 0; c < clusters.size(); ++c) clusters[c].log_weight = saved[c];
            break;
        }
        previous = score;
    }
    fitted = true;
}

void SomaticClustering::em_step(bool update_priors) {
    std::vector<const Datum*> list;
    forEachDatum([&](const Datum& d) { list.push_back(&d); });
    const size_t nc = clusters.size();
    std::vector<double> T(nc, 1.0);
    std::vector<std::vector<double>> R(nc);
    std::map<int32_t, double> M;
    for (int32_t k = -max_indel_length; k <= max_indel_length; ++k) M[k] = 0;
    double A = artifact_count;
    for (const Datum* d : list) {
        const double z = somatic_weight(*d);
        M[d->indel_length] += z;
        const std::vector<double> r = cluster_posteriors(d->alt_count, d->depth);
        for (size_t c = 0; c < nc; ++c) {
            T[c] += z * r[c];
            R[c].push_back(z * r[c]);
        }
        A += d->artifact_prob;
    }
    double total = 0;
    for (double t : T) total += t;
    for (size_t c = 0; c < nc; ++c) {
        Cluster& cl = clusters[c];
        cl.log_weight = std::log(T[c] / total);
        if (cl.kind == 0) {
            for (uint64_t it = 0; it < cl.iterations; ++it) {
                for (size_t i = 0; i < list.size(); ++i) {
                    const double k = list[i]->alt_count, n = list[i]->depth, r = R[c][i];
                    const double a = cl.alpha, b = cl.beta;
                    const double D = digamma(a + b + n) - digamma(a + b);
                    const double ga = digamma(k + a) - digamma(a) - D;
                    const double gb = digamma(n - k + b) - digamma(b) - D;
                    cl.alpha = std::max(1.0, a + cl.learning_rate * r * ga);
                    cl.beta = b + cl.learning_rate * r * gb;
                    if (cl.beta < 0.5) cl.beta = 0.5;
                }
            }
            cl.updateNormalizer();
        } else {
            double rk = 0, rn = 0;
            for (size_t i = 0; i < list.size(); ++i) {
                rk += R[c][i] * list[i]->alt_count;
                rn += R[c][i] * list[i]->depth;
            }
            cl.setMean(list.empty() ? 1.0 : (1e-4 + rk) / (1e-4 + rn));
        }
    }
    if (!update_priors) return;
    double S = 0;
    for (const auto& m : M) S += m.second;
    log_real_prior_ = std::log((S + 1) / (S + A + 2));
    if (callable_sites != 0) {
        for (int32_t k = -max_indel_length; k <= max_indel_length; ++k) {
            const double floor = k == 0 ? 1e-8 : 1e-9;
            log_priors[k] = std::log(std::max(floor, M[k] / callable_sites));
        }
    }
}

} // namespace quiravel
