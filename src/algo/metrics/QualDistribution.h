// QualDistribution, the algorithm registered under that name: how many bases
// carry each base quality, no-calls left out.
//
//     driver -i input.bam -r reference.fasta --algo QualDistribution qd_metrics.txt
//
// Like MeanQualityByCycle it writes an empty original-quality table after
// the quality table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/MeanQualityByCycle.h"
#include "algo/metrics/ReadMetricsAlgo.h"

namespace quiravel {

class QualityDistributionMetric : public ReadMetrics {
public:
    explicit QualityDistributionMetric(const QualityMetricSettings* settings) : settings_(settings) {}

    void handleRead(const Read& read, const char* ref, int64_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override {}
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t getCount() const override { return reads_; }

private:
    const QualityMetricSettings* settings_;
    // Every byte value has a bin, so no stored quality falls outside; rows
    // are written only for the qualities present.
    std::array<int64_t, 256> histogram_{};
    int64_t reads_ = 0;
};

using QualityDistributionMetricBuilder =
    SettingsMetricsFactory<QualityDistributionMetric, QualityMetricSettings>;

class QualDistribution : public ReadMetricsAlgo {
public:
    QualDistribution(const AlgoContext& ctx, int argc, char** argv);
};

} // namespace quiravel
