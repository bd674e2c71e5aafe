// BaseDistributionByCycle, the algorithm registered under that name: the
// share of A, C, G, T and N at every sequencing cycle, for the first and the
// second read of a pair (cycles of the second numbered on after the first).
//
//     driver -i input.bam -r reference.fasta --algo BaseDistributionByCycle bd_metrics.txt
//
// Bases are counted as stored: a reverse-strand read is walked backwards but
// not complemented. A cycle without bases shows 0 in every column.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoOptionTable.h"
#include "algo/metrics/ReadMetricsAlgo.h"

namespace quiravel {

struct BaseDistributionSettings {
    bool alignedReadsOnly = false;
    bool pfReadsOnly = false;
};

class BaseDistributionByCycleMetrics : public ReadMetrics {
public:
    explicit BaseDistributionByCycleMetrics(const BaseDistributionSettings* s) : settings_(s) {}
    void handleRead(const Read& read, const char* ref, int64_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override {}
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t getCount() const override { return reads_; }

private:
    void grow(size_t n);

    const BaseDistributionSettings* settings_;
    std::array<std::array<std::vector<double>, 5>, 2> counts_; // [end][A C G T N][cycle]
    std::array<std::vector<int64_t>, 2> totals_;               // [end][cycle]
    int64_t reads_ = 0;
};

using BaseDistributionByCycleMetricsBuilder =
    SettingsMetricsFactory<BaseDistributionByCycleMetrics, BaseDistributionSettings>;

class BaseDistributionByCycle : public ReadMetricsAlgo {
public:
    BaseDistributionByCycle(const AlgoContext& ctx, int argc, char** argv);
    // The options, read into `settings`.
    static const AlgoOptionTable& optionTable();
    BaseDistributionSettings settings;
};

} // namespace quiravel
