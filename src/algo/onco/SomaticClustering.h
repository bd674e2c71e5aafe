// SomaticClustering: TNfilter's model of the tumor's allele-fraction
// spectrum and of the prior rate of somatic variants.
//
// In each learning pass every engine records, per alternate allele, its
// counts, its tumor log odds and the artifact and non-somatic
// probabilities the filters gave it (accumulate); the copies are merged
// into the algorithm's instance, which learn() fits: a flat background
// beta-binomial cluster, a high-allele-fraction cluster and binomial
// clusters found once at peaks of the density the background explains,
// then expectation-maximisation passes that also re-estimate the priors of
// SNVs and indels by length. The filters then ask for the probability of
// counts under the spectrum, for variant priors and for error posteriors.
//
// Threading: no locks. Engines and filter clones of a learning pass own
// their copies. On the instance the output pass shares, the queries only
// read: storePriors is switched off there, so a length met for the first
// time gets the fallback prior computed without storing it (the value a
// one-thread run would return).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "readdata/io/Locus.h"

namespace quiravel {

class VariantGetter;
class thread_coop;

class SomaticClustering {
public:
    struct Datum {
        double tlod = 0; // natural-log units
        int32_t alt_count = 0;
        int32_t depth = 0;
        double artifact_prob = 0;
        int32_t indel_length = 0;
        double non_somatic_prob = 0;
    };

    struct Cluster {
        double alpha = 1;
        double beta = 1;
        double log_weight = 0;
        double mean = 0;
        double learning_rate = 0.01;
        uint64_t iterations = 10;
        double log_normalizer = 0;
        double std_ratio = 0.01;
        int32_t kind = 0; // 0 beta-binomial, 1 binomial

        static Cluster betaBinomial(double alpha, double beta, double logWeight);
        static Cluster binomial(double mean, double logWeight);
        // Shapes of a binomial cluster from its (clamped) mean.
        void setMean(double m);
        void updateNormalizer();
        double logLikelihood(int32_t k, int32_t n) const; // with log_weight
    };

    explicit SomaticClustering(double callable_sites);

    void accumulate(const VariantGetter& record, const std::string& sample,
                    const std::vector<double>& artifact_probs, const std::vector<double>& non_somatic_probs);
    void merge(const SomaticClustering& other);
    void merge_priors(const SomaticClustering& other);
    // With a task pool the per-datum work of the fit runs on its threads;
    // every sum still runs in visiting order, so the result is the same.
    void learn(const std::vector<Contig>& contigs, thread_coop* coop = nullptr);
    void write_metadata(FILE* out) const;

    double log_likelihood(int32_t k, int32_t n) const;
    std::vector<double> cluster_log_likelihoods(int32_t k, int32_t n, bool normalize, bool log10) const;
    std::vector<double> cluster_posteriors(int32_t k, int32_t n) const;
    double log_variant_prior(int32_t indel_length);
    double error_prob(const Datum& d);
    static double posterior_error_prob(double log_likelihood, double log_prior);
    double somatic_weight(const Datum& d);
    double log_real_prior() const { return log_real_prior_; }

    // Fitting steps, public for their tests.
    std::vector<double> compute_af_quantiles(int32_t count);
    static std::vector<std::pair<double, double>>
    identify_peaks(const std::vector<double>& af_quantiles, const std::vector<double>& background_quantiles);
    void discover_clusters();
    void em_step(bool update_priors);

    // Settings.
    int32_t max_indel_length = 10;
    int32_t cluster_attempts = 5;
    int32_t em_iterations = 5;
    double peak_quantile_fraction = 0.1;
    int32_t quantile_count = 50;
    double max_new_cluster_weight = 0.9;
    double callable_sites;
    double high_af_alpha = 10.0;
    double high_af_beta = 1.0;
    double initial_high_af_weight = 0.01;
    double prob_threshold = 0.9;
    // Data per task of the fit when it runs on a pool (count pairs: 1/32 of it).
    size_t fit_block = 16384;
    // Whether a prior met for the first time is stored (learning copies) or
    // only computed (the instance the output pass shares).
    bool storePriors = true;

    // State.
    std::map<int32_t, double> log_priors;
    double log_real_prior_;
    std::vector<Cluster> clusters;
    int32_t artifact_count = 0;
    std::map<std::string, std::map<uint64_t, std::vector<Datum>>> data;
    bool fitted = false;
    std::vector<std::string> contigs;

private:
    struct Fit;
    // Calls f(datum) over the data of the listed contigs in visiting order.
    template <class F>
    void forEachDatum(F f) const;
    std::vector<double> compute_af_quantiles(Fit& fit, int32_t count);
    void discover_clusters(Fit& fit);
    void em_step(Fit& fit, bool update_priors);
    void betaBinomialStep(Cluster& cl, const Fit& fit, const std::vector<double>& r) const;
    // Refreshes the fit's per-count-pair terms under the current clusters.
    void refreshPairs(Fit& fit) const;
    // somatic_weight of every datum of the fit, from its per-pair terms.
    void fitWeights(Fit& fit, std::vector<double>& z);
    // error_prob from the rescoring terms of each cluster (ln B(k + alpha,
    // n - k + beta) + the cluster's normaliser) and the flat prior's term.
    double errorProb(const double* rescore, double flat, double tlod, double log_prior) const;
};

} // namespace quiravel
