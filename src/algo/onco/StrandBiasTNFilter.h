// The strand filters of TNfilter: strand_bias, a three-state mixture
// (artifact on the forward strand, on the reverse strand, none) whose
// artifact prior and allele-fraction shape it learns in the learning
// passes, and strict_strand, a hard rule that is off by default. Both read
// INFO AS_SB_TABLE. The classes register themselves
// (addStrandBiasFilters); this header gives the table parser and the
// model filter, for its tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/onco/TNFilter.h"
#include "base/BetaBinomial.h"

namespace quiravel {

// Splits "20,15|3,4" into groups of numbers: "[" and "]" are dropped, ","
// ends a number, "|" a number and a group; empty numbers and empty groups
// are not added, nor a group cut off by a final separator. False when a
// number is not an integer (`groups` then holds what was read before it).
bool parseAsSbTable(const std::string& text, std::vector<std::vector<int32_t>>& groups);

// One ALT allele's strand counts and artifact posteriors, with where it
// came from so that the M-step sums in genome order.
struct StrandEvidence {
    int32_t total_fwd = 0, total_rev = 0, alt_fwd = 0, alt_rev = 0;
    double p_fwd = 0, p_rev = 0;
    int32_t contig = 0;
    std::string contigName;
    uint32_t pos = 0;
    uint32_t alt = 0;
};

class StrandBiasTNFilter : public BasicTNFilter {
public:
    StrandBiasTNFilter(const FilterOptions& options, const FilterContext& context, const std::string& name);
    TNFilter* clone() const override { return new StrandBiasTNFilter(*this); }
    bool learns() const override { return true; }
    bool merges() const override { return true; }
    // The E-step: one entry per ALT allele, or none.
    std::vector<StrandEvidence> strandEvidence(const VariantGetter& record) const;
    std::vector<double> predict(const VariantGetter& record, const std::vector<unsigned char>& ref,
                                Locus refStart) const override;
    void learn(const VariantGetter& record, const std::vector<double>& combined,
               const std::vector<std::vector<double>>& perCategory, const ProbMap& probabilities) override;
    void merge(const TNFilter& copy) override;
    // The M-step over the records of the pass, summed in genome order.
    void finishLearning() override;
    static double alphaLogLikelihood(double alpha, double mean,
                                     const std::vector<const StrandEvidence*>& selected);

    std::string tumor_sample;
    const std::map<std::string, int>* contigOrder;
    std::vector<StrandEvidence> records;
    std::vector<BetaBinomial> error_dists;
    int32_t max_indel_diff = 4;
    int32_t short_indel_diff = 3;
    double artifact_prior = 0.001;
    double artifact_alpha = 1.0;
    double artifact_beta = 20.0;
    double min_artifact_weight = 0.1;
    double prior_pseudo_artifact = 1.0;
    double prior_pseudo_clean = 1000.0;
    double alpha0 = 1.0;
    double beta0 = 20.0;
};

} // namespace quiravel
