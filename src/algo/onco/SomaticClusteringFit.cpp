// The fitting operations of SomaticClustering: learn, the one-time search
// for binomial clusters and the expectation-maximisation passes.
#include "algo/onco/SomaticClustering.h"

#include "base/Check.h"
#include "base/LogMath.h"
#include "base/thread_coop.h"

#include <boost/math/special_functions/digamma.hpp>

#include <algorithm>
#include <cmath>
#include <future>
#include <numeric>
#include <unordered_map>

namespace quiravel {

namespace {

// Double precision throughout: the fit calls it six times per datum and
// step, and the default promotion to long double triples its cost.
using DoublePolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

double digamma(double x) {
    return boost::math::digamma(x, DoublePolicy());
}

double lnBeta(double a, double b) {
    return log10_detail::lgammaPositive(a) + log10_detail::lgammaPositive(b) -
           log10_detail::lgammaPositive(a + b);
}

// Runs f(begin, end) over [0, n) in blocks, as tasks of the pool when there
// is one with more than one thread. Each block writes only its own
// elements; the callers sum them afterwards in order.
template <class F>
void forBlocks(thread_coop* coop, size_t n, size_t block, const F& f) {
    if (coop == nullptr || coop->numThreads() <= 1 || n <= block) {
        f(size_t(0), n);
        return;
    }
    std::vector<std::future<void>> parts;
    for (size_t b = 0; b < n; b += block) {
        const size_t e = std::min(n, b + block);
        parts.push_back(coop->submit([&f, b, e] { f(b, e); }));
    }
    for (auto& p : parts) coop->wait(p);
    for (auto& p : parts) p.get();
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

// The data of one learn, in visiting order, with the distinct (alt count,
// depth) pairs among them: the clusters score a datum by its pair alone,
// and there are far fewer pairs than data.
struct SomaticClustering::Fit {
    thread_coop* coop = nullptr;
    size_t block, pairBlock; // data and count pairs per task
    std::vector<const Datum*> list;
    std::vector<uint32_t> pairOf;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    std::vector<double> alt, depth; // per datum, as doubles
    std::vector<double> flat;       // per pair: the flat prior's term of error_prob
    // Per pair and cluster (pair-major), as of the last refreshPairs.
    std::vector<double> posteriors, rescore;
    std::vector<double> z;      // per datum, as of the last fitWeights
    std::vector<uint32_t> byAf; // data ordered by allele fraction, stable

    Fit(const SomaticClustering& m, thread_coop* pool)
        : coop(pool), block(std::max<size_t>(1, m.fit_block)), pairBlock(std::max<size_t>(1, block / 32)) {
        m.forEachDatum([&](const Datum& d) { list.push_back(&d); });
        std::unordered_map<uint64_t, uint32_t> index;
        pairOf.reserve(list.size());
        for (const Datum* d : list) {
            const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(d->alt_count)) << 32) |
                                 static_cast<uint32_t>(d->depth);
            auto it = index.emplace(key, static_cast<uint32_t>(pairs.size())).first;
            if (it->second == pairs.size()) pairs.emplace_back(d->alt_count, d->depth);
            pairOf.push_back(it->second);
            alt.push_back(d->alt_count);
            depth.push_back(d->depth);
        }
        flat.resize(pairs.size());
        for (size_t p = 0; p < pairs.size(); ++p) {
            const int32_t k = pairs[p].first, n = pairs[p].second;
            flat[p] = lnBeta(k + 1, n - k + 1) - lnBeta(1, 1);
        }
    }
};

void SomaticClustering::refreshPairs(Fit& fit) const {
    const size_t nc = clusters.size();
    fit.posteriors.resize(fit.pairs.size() * nc);
    fit.rescore.resize(fit.pairs.size() * nc);
    forBlocks(fit.coop, fit.pairs.size(), fit.pairBlock, [&](size_t b, size_t e) {
        for (size_t p = b; p < e; ++p) {
            const int32_t k = fit.pairs[p].first, n = fit.pairs[p].second;
            const std::vector<double> r = cluster_posteriors(k, n);
            std::copy(r.begin(), r.end(), fit.posteriors.begin() + static_cast<std::ptrdiff_t>(p * nc));
            for (size_t c = 0; c < nc; ++c)
                fit.rescore[p * nc + c] =
                    lnBeta(k + clusters[c].alpha, n - k + clusters[c].beta) + clusters[c].log_normalizer;
        }
    });
}

void SomaticClustering::fitWeights(Fit& fit, std::vector<double>& z) {
    refreshPairs(fit);
    // A length's prior is the same for every datum of a pass; asking once
    // per length stores a new length's fallback as asking per datum would.
    std::map<int32_t, double> prior;
    for (const Datum* d : fit.list)
        if (prior.find(d->indel_length) == prior.end())
            prior.emplace(d->indel_length, log_variant_prior(d->indel_length));
    const size_t nc = clusters.size();
    z.resize(fit.list.size());
    forBlocks(fit.coop, fit.list.size(), fit.block, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const Datum& d = *fit.list[i];
            const uint32_t p = fit.pairOf[i];
            const double err = errorProb(&fit.rescore[p * nc], fit.flat[p], d.tlod, prior.at(d.indel_length));
            z[i] = (1 - d.artifact_prob) * (1 - d.non_somatic_prob) * (1 - err);
        }
    });
}

void SomaticClustering::learn(const std::vector<Contig>& contigList, thread_coop* coop) {
    contigs.clear();
    for (const Contig& c : contigList) contigs.emplace_back(c.name);
    if (data.empty()) return;
    Fit fit(*this, coop);
    if (!fitted) discover_clusters(fit);
    for (int32_t i = 0; i < em_iterations; ++i) em_step(fit, true);
    artifact_count = 0;
    data.clear();
}

std::vector<double> SomaticClustering::compute_af_quantiles(int32_t q) {
    Fit fit(*this, nullptr);
    return compute_af_quantiles(fit, q);
}

std::vector<double> SomaticClustering::compute_af_quantiles(Fit& fit, int32_t q) {
    std::vector<double> out;
    if (fit.list.empty()) return out;
    auto af = [&](uint32_t i) { return static_cast<double>(fit.list[i]->alt_count) / fit.list[i]->depth; };
    if (fit.byAf.empty()) {
        fit.byAf.resize(fit.list.size());
        std::iota(fit.byAf.begin(), fit.byAf.end(), 0u);
        std::stable_sort(fit.byAf.begin(), fit.byAf.end(),
                         [&](uint32_t a, uint32_t b) { return af(a) < af(b); });
    }
    std::vector<double> weight;
    fitWeights(fit, weight);
    double W = 0;
    for (uint32_t i : fit.byAf) W += weight[i];
    const double step = W / q;
    double t = step, c = 0;
    auto append = [&](double f) {
        if (!out.empty() && std::fabs(f - out.back()) <= 1e-10) return;
        out.push_back(f);
    };
    for (uint32_t i : fit.byAf) {
        c += weight[i];
        if (t < c) {
            append(af(i));
            while (t < c) t += step;
        }
    }
    append(af(fit.byAf.back()));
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
    Fit fit(*this, nullptr);
    discover_clusters(fit);
}

void SomaticClustering::discover_clusters(Fit& fit) {
    const size_t N = fit.list.size(), P = fit.pairs.size();
    std::vector<double> z;
    fitWeights(fit, z);
    double W = 0;
    for (double x : z) W += x;
    double previous = -1e10;
    std::vector<double> pairValue(P);
    for (int32_t attempt = 0; attempt < cluster_attempts; ++attempt) {
        // Leaves the pair terms refreshed under the current model.
        const std::vector<double> q = compute_af_quantiles(fit, quantile_count);
        // No datum to place a cluster by: the search ends here.
        if (q.empty()) break;
        const size_t nc = clusters.size();
        std::vector<double> saved;
        for (const Cluster& c : clusters) saved.push_back(c.log_weight);
        // log10 q and log10(1 - q) per quantile, computed once as
        // log10BinomialProb computes them, so each term is the same number.
        const size_t nq = q.size();
        std::vector<double> lq(nq), l1q(nq);
        for (size_t j = 0; j < nq; ++j) {
            lq[j] = std::log10(q[j]);
            l1q[j] = lq[j] > 0 ? 0.0 : std::log10(1.0 - std::pow(10.0, lq[j]));
        }
        // The binomial density of each pair at each quantile, then the
        // background density summed over the data in visiting order.
        std::vector<double> density(P * nq);
        forBlocks(fit.coop, P, fit.pairBlock, [&](size_t b, size_t e) {
            for (size_t p = b; p < e; ++p) {
                const int32_t k = fit.pairs[p].first, n = fit.pairs[p].second;
                const double binom = log10Binomial(n, k);
                for (size_t j = 0; j < nq; ++j) {
                    const double failures = n - k == 0 ? 0.0 : (n - k) * l1q[j];
                    const double successes = k == 0 ? 0.0 : k * lq[j];
                    density[p * nq + j] = std::pow(10.0, failures + (successes + binom));
                }
            }
        });
        std::vector<double> b(nq, 0.0);
        for (size_t i = 0; i < N; ++i) {
            const uint32_t p = fit.pairOf[i];
            const double r0 = fit.posteriors[p * nc];
            const double scale = z[i] * r0 * (fit.list[i]->depth + 1);
            const double* dens = &density[p * nq];
            for (size_t j = 0; j < nq; ++j) b[j] += scale * dens[j];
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
        for (int32_t i = 0; i < em_iterations; ++i) em_step(fit, false);
        forBlocks(fit.coop, P, fit.pairBlock, [&](size_t b0, size_t e) {
            for (size_t p = b0; p < e; ++p)
                pairValue[p] = log_likelihood(fit.pairs[p].first, fit.pairs[p].second);
        });
        double score = 0;
        for (size_t i = 0; i < N; ++i) score += z[i] * pairValue[fit.pairOf[i]];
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
    Fit fit(*this, nullptr);
    em_step(fit, update_priors);
}

void SomaticClustering::betaBinomialStep(Cluster& cl, const Fit& fit, const std::vector<double>& R) const {
    const size_t N = fit.list.size();
    double a = cl.alpha, b = cl.beta;
    for (uint64_t it = 0; it < cl.iterations; ++it) {
        for (size_t i = 0; i < N; ++i) {
            const double k = fit.alt[i], n = fit.depth[i], r = R[i];
            const double D = digamma(a + b + n) - digamma(a + b);
            const double ga = digamma(k + a) - digamma(a) - D;
            const double gb = digamma(n - k + b) - digamma(b) - D;
            a = std::max(1.0, a + cl.learning_rate * r * ga);
            b = b + cl.learning_rate * r * gb;
            if (b < 0.5) b = 0.5;
        }
    }
    cl.alpha = a;
    cl.beta = b;
    cl.updateNormalizer();
}

void SomaticClustering::em_step(Fit& fit, bool update_priors) {
    const size_t N = fit.list.size();
    std::vector<double>& z = fit.z;
    fitWeights(fit, z);
    const size_t nc = clusters.size();
    std::vector<double> T(nc, 1.0);
    std::vector<std::vector<double>> R(nc, std::vector<double>(N));
    // Lengths -10 ... 10 in a table, others in a map; summed in key order.
    const int32_t L = max_indel_length;
    std::vector<double> near(static_cast<size_t>(2 * L + 1), 0.0);
    std::map<int32_t, double> far;
    double A = artifact_count;
    for (size_t i = 0; i < N; ++i) {
        const Datum& d = *fit.list[i];
        const double w = z[i];
        if (d.indel_length >= -L && d.indel_length <= L)
            near[static_cast<size_t>(d.indel_length + L)] += w;
        else
            far[d.indel_length] += w;
        const double* r = &fit.posteriors[fit.pairOf[i] * nc];
        for (size_t c = 0; c < nc; ++c) {
            T[c] += w * r[c];
            R[c][i] = w * r[c];
        }
        A += d.artifact_prob;
    }
    double total = 0;
    for (double t : T) total += t;
    std::vector<size_t> shaped;
    for (size_t c = 0; c < nc; ++c) {
        Cluster& cl = clusters[c];
        cl.log_weight = std::log(T[c] / total);
        if (cl.kind == 0) {
            shaped.push_back(c);
        } else {
            double rk = 0, rn = 0;
            for (size_t i = 0; i < N; ++i) {
                rk += R[c][i] * fit.list[i]->alt_count;
                rn += R[c][i] * fit.list[i]->depth;
            }
            cl.setMean(N == 0 ? 1.0 : (1e-4 + rk) / (1e-4 + rn));
        }
    }
    // The gradient ascents of the beta-binomial clusters are independent
    // of each other: one task each.
    forBlocks(fit.coop, shaped.size(), 1, [&](size_t b, size_t e) {
        for (size_t s = b; s < e; ++s) betaBinomialStep(clusters[shaped[s]], fit, R[shaped[s]]);
    });
    if (!update_priors) return;
    double S = 0;
    for (auto it = far.begin(); it != far.end() && it->first < -L; ++it) S += it->second;
    for (double m : near) S += m;
    for (auto it = far.upper_bound(L); it != far.end(); ++it) S += it->second;
    log_real_prior_ = std::log((S + 1) / (S + A + 2));
    if (callable_sites != 0) {
        for (int32_t k = -L; k <= L; ++k) {
            const double floor = k == 0 ? 1e-8 : 1e-9;
            log_priors[k] = std::log(std::max(floor, near[static_cast<size_t>(k + L)] / callable_sites));
        }
    }
}

} // namespace quiravel
