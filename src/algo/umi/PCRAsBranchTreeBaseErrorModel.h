// Branch-tree base model: the PCR copies of one molecule form a tree, so an
// error made in one cycle is carried by every read descending from that
// copy. mu[c - 1] is the rate of an error carried by exactly c reads; the
// model judges all reads of a family at one position together instead of
// treating them as independent. Built once at set-up (two base models with
// pair tables, about 67 MB), then read concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algo/umi/ErrorModel.h"

namespace quiravel {
namespace UMI_MODEL {

class PCRAsBranchTreeBaseErrorModel : public BaseErrorModel {
public:
    PCRAsBranchTreeBaseErrorModel() = default;

    // Copies the rates (count >= 1) and builds the per-read models and the
    // two quality tables of read pairs.
    void init(int base_qual_floor, const double* mu, int count);
    // The per-read model of rate `rate` and the sequencing-only model.
    virtual void initModels(int base_qual_floor, bool with_pair_table, double rate);

    const double* lookupOne(int base, int qual) const override { return model->lookupOne(base, qual); }
    const double* lookupPair(int b1, int q1, int b2, int q2) const override {
        return model->lookupPair(b1, q1, b2, q2);
    }
    void accumSingles(const std::vector<Obs1>& obs, double* L) const override;
    void accumPairs(const std::vector<Obs2>& obs, double* L) const override;
    void accumObservations(const std::vector<Obs1>* singles, const std::vector<Obs2>* pairs,
                           double* L) const override;
    // Record: the rate count and the rates.
    bool write(std::ostream& out) const override;
    bool read(std::istream& in) override;

    // The single observation standing for an agreeing or disagreeing pair.
    Obs1 pairToSingle(const Obs2& p) const;

    std::unique_ptr<SimpleBaseErrorModelWithLookupTable> model;
    std::unique_ptr<SimpleBaseErrorModelWithLookupTable> seq_model;
    std::vector<uint8_t> agree_qual;    // [q1 * 256 + q2]
    std::vector<uint8_t> disagree_qual; // [q1 * 256 + q2]
    std::vector<double> mu;
    std::vector<double> err_prob; // 10^(-q/10), q = 0..99
    // By quality byte q, with e = err_prob[min(q, 99)]: 1 - e, e / 3 and
    // (e / 3) / (1 - e).
    double ok_q[256] = {}, err3_q[256] = {}, ratio_q[256] = {};
    // intPow(1 - mu[0], n) for n below kKeepPowers.
    std::vector<double> keep_pow;
    static constexpr int kKeepPowers = 1024;

    // Longest rate list a model file may give.
    static constexpr int kMaxRates = 1024;
};

} // namespace UMI_MODEL
} // namespace quiravel
