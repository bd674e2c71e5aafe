// Branch-tree indel model: as the base model, an indel made in one PCR
// cycle is carried by every read descending from that copy. The rate list
// holds deletion rates for clades of 1 to h - 1 reads and the deletion
// extension rate, then the same for insertions; the clade tables give, for
// a clade of t reads, the probability of each length shift.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/umi/ErrorModel.h"

namespace quiravel {
namespace UMI_MODEL {

class PCRAsBranchTreeIndelErrorModel : public IndelErrorModel {
public:
    // count even and at least 2.
    void initBranch(int n, const double* mu, int count);

    void accumSingles(const std::vector<Obs1>& obs, double* L) const override;
    void accumPairs(const std::vector<Obs2>& obs, double* L) const override;
    void accumObservations(const std::vector<Obs1>* singles, const std::vector<Obs2>* pairs,
                           double* L) const override;
    // out[x] *= the chance that a clade of k reads shows no indel at x.
    void statePriorsPow(int k, double* out) const override;
    // Record: n, the rate count and the rates.
    bool write(std::ostream& out) const override;
    bool read(std::istream& in) override;

    // Entry of clade table t - 1 for the shift d = s - x, index clamped.
    double clade(int t, int d) const;

    std::vector<double> mu;
    double del_rate_sum = 0, ins_rate_sum = 0, indel_rate_sum = 0;
    const double* del_mu = nullptr;
    const double* ins_mu = nullptr;
    int32_t half = 10;
    std::vector<std::vector<double>> clade_tables;
    std::vector<std::vector<double>> log_clade_tables;

    static constexpr int kMaxRates = 1024;
};

} // namespace UMI_MODEL
} // namespace quiravel
