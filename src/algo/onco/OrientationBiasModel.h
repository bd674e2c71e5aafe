// OrientationBiasModel: explains the alt reads of a position by one of
// twelve hidden states, an artifact of library preparation that put a given
// alt base on reads of one pair orientation only (F1R2 or F2R1, per alt
// base) or a genotype of the tumor (hom_ref, germline_het, somatic_het,
// hom_var), and holds per reference context the prior of each state.
//
// Learning (one caller; the contexts may learn side by side on the task
// pool): constructor, initLearning, learnContext, writePriorTable. An expectation-maximisation loop per
// canonical context over three kinds of evidence: reference-only sites and single-alt-read sites as depth
// histograms, sites with two or more alt reads one by one. Prediction: constructor, readPriorTable,
// initStates, then stateLogLikelihoods per site from any number of threads (it only reads).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/onco/DepthHistogramSet.h"
#include "algo/onco/SiteCounts.h"
#include "base/BetaBinomial.h"

namespace quiravel {

class thread_coop;

class OrientationBiasModel {
public:
    static constexpr int kStates = 12;
    static constexpr int kHomRef = 8, kGermlineHet = 9, kSomaticHet = 10, kHomVar = 11;
    static constexpr int kNoState = 13;
    typedef std::array<double, kStates> StateValues;
    // Canonical context -> its sites with two or more alt reads.
    typedef std::map<std::string, std::vector<SiteCounts>> AltSites;

    OrientationBiasModel() = default;

    void initStates();
    void initPriors();
    void initLearning();
    // Counts the examples, then learns until every context converged or
    // max_iterations passed. Contexts still learning then keep their last
    // priors; their messages are returned (and the caller logs them).
    // With a task pool the contexts learn side by side (same result).
    std::vector<std::string> learnContext(const DepthHistogramSet& refHist, const DepthHistogramSet& altHist,
                                          const AltSites& altSites, thread_coop* coop = nullptr);

    std::map<std::string, StateValues> refSitePosteriors(const DepthHistogramSet& refHist) const;
    std::map<std::string, StateValues> altHistogramPosteriors(const DepthHistogramSet& altHist) const;
    std::map<std::string, StateValues> altSitePosteriors(const AltSites& altSites) const;

    // Posterior of each state for one site, summing to 1. RuntimeError
    // "Un-recognized reference encountered." for a context without priors.
    StateValues stateLogLikelihoods(const std::string& context, char altBase, int32_t altCount,
                                    int32_t altF1r2, int32_t depth, bool excludeHomRef) const;

    static int f1r2State(char base);
    static int f2r1State(char base);

    // The 64-row table; a failed write or close is a RuntimeError naming the
    // file, and nothing appears under `path` unless the whole table did.
    void writePriorTable(const std::string& path, const std::string& sample,
                         const std::string& algoName) const;
    // The table's lines to an open stream; false when a write failed.
    bool writePriorRows(FILE* f, const std::string& sample) const;
    // Replaces the priors with the table's: the "SAMPLE=" line must name
    // `sample`, and each of the 64 contexts has exactly one row of context,
    // reverse complement, twelve probabilities and, optionally, two whole
    // example counts. Anything else, or a file cut inside a line, is
    // refused, naming the file and the line.
    void readPriorTable(const std::string& path, const std::string& sample);

    int32_t max_iterations = 20;
    double convergence_threshold = 0.0001;
    double artifact_af_alpha = 1.0;
    double artifact_af_beta = 9.0;
    double hom_ref_af_alpha = 3.0;
    double hom_ref_af_beta = 10000.0;
    double germline_het_af = 5.0;
    double balanced_f1r2 = 10.0;
    double somatic_het_af_alpha = 2.0;
    double somatic_het_af_beta = 5.0;
    double artifact_f1r2_alpha = 100.0;
    double artifact_f1r2_beta = 1.0;

    std::vector<std::string> active_contexts;
    std::map<std::string, StateValues> pseudo_counts;
    std::map<std::string, StateValues> priors;
    std::map<std::string, StateValues> log_priors;
    std::map<std::string, int32_t> ref_examples;
    std::map<std::string, int32_t> alt_examples;
    std::map<std::string, int32_t> examples;
    std::vector<BetaBinomial> af_dists;
    std::vector<BetaBinomial> f1r2_dists;

private:
    // One observation's likelihood terms for its six possible states (the
    // two artifacts of its alt base, then the four genotypes).
    struct CachedObservation {
        double weight;
        int altBase;
        double af[6];
        double f1r2[6];
    };
    CachedObservation cacheObservation(int refBase, int altBase, int32_t depth, int32_t altCount,
                                       int32_t altF1r2, double weight) const;
    void cachedPosterior(const StateValues& logPrior, int refBase, const CachedObservation& o,
                         StateValues& out) const;
    // Posteriors of one observation added, `weight` times, into `sum`.
    void addPosterior(const StateValues& logPrior, int refBase, int altBase, int32_t depth, int32_t altCount,
                      int32_t altF1r2, bool excludeHomRef, double weight, StateValues& sum) const;
    void posterior(const StateValues& logPrior, int refBase, int altBase, int32_t depth, int32_t altCount,
                   int32_t altF1r2, bool excludeHomRef, StateValues& out) const;
};

} // namespace quiravel
