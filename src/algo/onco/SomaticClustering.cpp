#include "algo/onco/SomaticClustering.h"

#include "algo/VariantGetter.h"
#include "algo/onco/RecordValues.h"
#include "base/Check.h"
#include "base/LogMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quiravel {

namespace {

constexpr double kLog10E = 0.4342944819032518;
// The background, the high-allele-fraction cluster and at most five found
// by the search.
constexpr size_t kMaxClusters = 8;

double lnGamma(double x) {
    return log10_detail::lgammaPositive(x);
}

double lnBeta(double a, double b) {
    return lnGamma(a) + lnGamma(b) - lnGamma(a + b);
}

bool isSymbolic(const Allele& a) {
    return a.length == 1 && static_cast<unsigned char>(a.bases[0]) < 0x20;
}

} // namespace

// ---- clusters ----------------------------------------------------------------

SomaticClustering::Cluster SomaticClustering::Cluster::betaBinomial(double alpha, double beta,
                                                                    double logWeight) {
    Cluster c;
    c.alpha = alpha;
    c.beta = beta;
    c.log_weight = logWeight;
    c.kind = 0;
    c.updateNormalizer();
    return c;
}

SomaticClustering::Cluster SomaticClustering::Cluster::binomial(double mean, double logWeight) {
    Cluster c;
    c.kind = 1;
    c.log_weight = logWeight;
    c.setMean(mean);
    return c;
}

void SomaticClustering::Cluster::setMean(double m) {
    if (m > 1 - std_ratio) m = 1 - std_ratio;
    mean = m;
    const double total = (1 - m) / (m * std_ratio * std_ratio) - 1;
    alpha = m * total;
    beta = total - alpha;
    updateNormalizer();
}

void SomaticClustering::Cluster::updateNormalizer() {
    log_normalizer = lnGamma(alpha + beta) - lnGamma(alpha) - lnGamma(beta);
}

double SomaticClustering::Cluster::logLikelihood(int32_t k, int32_t n) const {
    const double lnBinom = log10Binomial(n, k) / kLog10E;
    return log_weight + lnBinom + lnGamma(k + alpha) + lnGamma(n - k + beta) - lnGamma(n + alpha + beta) +
           log_normalizer;
}

// ---- model -------------------------------------------------------------------

SomaticClustering::SomaticClustering(double callable) : callable_sites(callable) {
    for (int32_t k = -max_indel_length; k <= max_indel_length; ++k) log_priors[k] = std::log(1e-7);
    log_priors[0] = std::log(1e-6);
    log_real_prior_ = std::log(0.1);
    clusters.push_back(Cluster::betaBinomial(1, 1, std::log(1 + initial_high_af_weight)));
    clusters.push_back(Cluster::betaBinomial(high_af_alpha, high_af_beta, std::log(initial_high_af_weight)));
}

void SomaticClustering::accumulate(const VariantGetter& record, const std::string& sample,
                                   const std::vector<double>& artifact_probs,
                                   const std::vector<double>& non_somatic_probs) {
    const VariantContext& vc = record.record();
    const std::vector<int32_t> ad = formatInts(record, sample, "AD");
    const std::vector<double> tlods = infoDoubles(record, "TLOD");
    if (ad.empty() || tlods.empty()) return;
    if (ad.size() != tlods.size() + 1) throwInconsistentFields(vc, "AD");
    if (tlods.size() != vc.alts.size()) throwInconsistentFields(vc, "TLOD");
    QV_CHECK(artifact_probs.size() == vc.alts.size() && non_somatic_probs.size() == vc.alts.size());
    int32_t depth = ad[0];
    for (size_t j = 0; j < vc.alts.size(); ++j)
        if (!isSymbolic(vc.alts[j])) depth += ad[j + 1];
    for (size_t j = 0; j < vc.alts.size(); ++j) {
        if (isSymbolic(vc.alts[j])) continue;
        if (artifact_probs[j] > prob_threshold) {
            ++artifact_count;
            continue;
        }
        if (non_somatic_probs[j] > prob_threshold) continue;
        Datum d;
        d.tlod = tlods[j] / kLog10E;
        d.alt_count = ad[j + 1];
        d.depth = depth;
        d.artifact_prob = artifact_probs[j];
        d.indel_length = vc.alts[j].length - vc.ref.length;
        d.non_somatic_prob = 1 - (1 - artifact_probs[j]) * (1 - non_somatic_probs[j]);
        data[vc.chrom][static_cast<uint32_t>(vc.pos)].push_back(d);
    }
}

void SomaticClustering::merge(const SomaticClustering& other) {
    for (const auto& contig : other.data) {
        auto& mine = data[contig.first];
        for (const auto& at : contig.second) {
            auto& list = mine[at.first];
            list.insert(list.end(), at.second.begin(), at.second.end());
        }
    }
    merge_priors(other);
    artifact_count += other.artifact_count;
}

void SomaticClustering::merge_priors(const SomaticClustering& other) {
    for (const auto& p : other.log_priors) log_priors[p.first] = p.second;
}

void SomaticClustering::write_metadata(FILE* out) const {
    for (int32_t k = -max_indel_length; k <= max_indel_length; ++k) {
        auto it = log_priors.find(k);
        const double v = it == log_priors.end() ? 0.0 : it->second;
        if (k < 0)
            fprintf(out, "#<METADATA>Ln prior of deletion of length %d=%.10g\n", k, v);
        else if (k == 0)
            fprintf(out, "#<METADATA>Ln prior of SNV=%.10g\n", v);
        else
            fprintf(out, "#<METADATA>Ln prior of insertion of length %d=%.10g\n", k, v);
    }
    for (size_t i = 0; i < clusters.size(); ++i) {
        const Cluster& c = clusters[i];
        const double w = std::exp(c.log_weight);
        if (i == 0)
            fprintf(out,
                    "#<METADATA>Background beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f\n",
                    w, c.alpha, c.beta);
        else if (i == 1)
            fprintf(out,
                    "#<METADATA>High-AF beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f\n", w,
                    c.alpha, c.beta);
        else
            fprintf(out, "#<METADATA>Binomial cluster=weight = %.4f, mean = %.3f\n", w, c.mean);
    }
}

std::vector<double> SomaticClustering::cluster_log_likelihoods(int32_t k, int32_t n, bool normalize,
                                                               bool log10) const {
    std::vector<double> v;
    v.reserve(clusters.size());
    for (const Cluster& c : clusters) v.push_back(c.logLikelihood(k, n));
    if (normalize || log10)
        for (double& x : v) x *= kLog10E;
    if (normalize) normalizeFromLog10(v, false, false);
    return v;
}

std::vector<double> SomaticClustering::cluster_posteriors(int32_t k, int32_t n) const {
    return cluster_log_likelihoods(k, n, true, false);
}

double SomaticClustering::log_likelihood(int32_t k, int32_t n) const {
    return log10SumLog10(cluster_log_likelihoods(k, n, false, true)) / kLog10E;
}

double SomaticClustering::log_variant_prior(int32_t len) {
    double p;
    auto it = log_priors.find(len);
    if (it != log_priors.end()) {
        p = it->second;
    } else {
        p = 1;
        for (const auto& e : log_priors) p = std::min(p, e.second);
        if (storePriors) log_priors[len] = p;
    }
    return len == 0 ? p - std::log(3.0) : p;
}

double SomaticClustering::posterior_error_prob(double L, double q) {
    double v[2] = {(L + q) * kLog10E, std::log10(1 - std::exp(q))};
    normalizeFromLog10(v, v + 2, false, false);
    return v[1];
}

double SomaticClustering::errorProb(const double* rescore, double flat, double tlod, double log_prior) const {
    double s[kMaxClusters];
    const size_t nc = clusters.size();
    QV_CHECK(nc <= kMaxClusters);
    for (size_t c = 0; c < nc; ++c) s[c] = (clusters[c].log_weight + tlod + rescore[c] - flat) * kLog10E;
    const double S = log10SumLog10(s, s + nc) / kLog10E;
    return posterior_error_prob(S, log_prior);
}

double SomaticClustering::error_prob(const Datum& d) {
    double rescore[kMaxClusters];
    const int32_t k = d.alt_count, n = d.depth;
    QV_CHECK(clusters.size() <= kMaxClusters);
    // The flat prior's term is the same for every cluster, and ln B(alpha,
    // beta) is the cluster's normaliser negated.
    const double flat = lnBeta(k + 1, n - k + 1) - lnBeta(1, 1);
    for (size_t c = 0; c < clusters.size(); ++c)
        rescore[c] = lnBeta(k + clusters[c].alpha, n - k + clusters[c].beta) + clusters[c].log_normalizer;
    return errorProb(rescore, flat, d.tlod, log_variant_prior(d.indel_length));
}

double SomaticClustering::somatic_weight(const Datum& d) {
    return (1 - d.artifact_prob) * (1 - d.non_somatic_prob) * (1 - error_prob(d));
}

} // namespace quiravel
