// MeanQualityByCycle, the algorithm registered under that name: the mean
// base quality at every sequencing cycle, first-of-pair and unpaired reads
// in one block, then second-of-pair reads with cycles numbered on.
//
//     driver -i input.bam -r reference.fasta --algo MeanQualityByCycle mq_metrics.txt
//
// The file holds two tables: the qualities, then the one for original
// qualities, which stays empty (an empty title and no rows) so that the
// layout matches the tables other tools write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/ReadMetricsAlgo.h"

namespace quiravel {

// Which reads and bases the quality metrics take; fixed per factory.
struct QualityMetricSettings {
    bool alignedOnly = false;    // skip unmapped reads
    bool pfOnly = true;          // skip QC-failed reads
    bool includeNoCalls = false; // count N bases in the quality distribution
    bool oq = false;             // the original-quality table: counts nothing

    // True when the read is left out altogether.
    bool skips(const Read& read) const;
};

// True when the read stores no qualities (0xFF in place of each).
bool qualitiesAbsent(const Read& read);

class MeanQualityByCycleMetric : public ReadMetrics {
public:
    explicit MeanQualityByCycleMetric(const QualityMetricSettings* settings) : settings_(settings) {}

    void handleRead(const Read& read, const char* ref, int64_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override {}
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t getCount() const override { return reads_; }

private:
    void grow(size_t cycles);

    const QualityMetricSettings* settings_;
    std::vector<double> sums1_, sums2_;    // quality sums per cycle: block 1, block 2
    std::vector<int64_t> bases1_, bases2_; // bases with a quality per cycle
    int64_t reads_ = 0;
};

using MeanQualityByCycleMetricBuilder =
    SettingsMetricsFactory<MeanQualityByCycleMetric, QualityMetricSettings>;

class MeanQualityByCycle : public ReadMetricsAlgo {
public:
    MeanQualityByCycle(const AlgoContext& ctx, int argc, char** argv);
};

} // namespace quiravel
