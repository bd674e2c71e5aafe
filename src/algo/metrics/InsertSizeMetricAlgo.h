// InsertSizeMetricAlgo, the algorithm registered under that name: the
// insert-size distribution of the pairs by orientation (FR, TANDEM, RF):
// median, median absolute deviation, extremes, the widths of the central 10
// to 99 percent, a mean and standard deviation over the histogram trimmed of
// its long tail, and the histogram itself.
//
//     driver -i input.bam -r reference.fasta --algo InsertSizeMetricAlgo is_metrics
//
// Each pair counts once, through its read that is not first of pair.
// Insert sizes are 64-bit: the absolute value of a TLEN of -2^31 does not fit
// in 32 bits.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoOptionTable.h"
#include "algo/metrics/ReadMetricsAlgo.h"

namespace quiravel {

struct InsertSizeSettings {
    double deviation = 10.0;    // the tail is cut this many MADs past the median
    double minReadRatio = 0.05; // orientations with fewer pairs are left out
    int32_t histWidth = 0;      // a fixed cut; 0: from the deviation
};

struct InsertSizeStats {
    int64_t readPairs = 0;
    int64_t maxInsertSize = 0, minInsertSize = 0;
    double median = 0, medianAbsoluteDeviation = 0, mean = 0, standardDeviation = 0;
    std::array<int64_t, 10> widthOf{}; // 10 % ... 90 %, then 99 %
};

class InsertSizeMetric : public ReadMetrics {
public:
    enum Orientation { FR = 0, TANDEM = 1, RF = 2 };
    using Histogram = std::map<int64_t, int64_t>;

    explicit InsertSizeMetric(const InsertSizeSettings& s) : settings_(s) {}

    void handleRead(const Read& read, const char* ref, int64_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override;
    int numTypes() const override { return 2; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t getCount() const override { return totalCount_; }

    // The statistics of one histogram; trims it at the cut.
    static void computeStats(Histogram& h, const InsertSizeSettings& s, InsertSizeStats& stats);

    std::array<Histogram, 3> histograms; // by Orientation

private:
    bool written(int o) const;

    InsertSizeSettings settings_;
    std::array<int64_t, 3> counts_{};
    int64_t totalCount_ = 0;
    std::array<InsertSizeStats, 3> stats_;
};

class InsertSizeMetricBuilder : public ReadMetricsFactory {
public:
    explicit InsertSizeMetricBuilder(const InsertSizeSettings& s) : settings_(s) {}
    std::unique_ptr<ReadMetrics> create() const override {
        return std::unique_ptr<ReadMetrics>(new InsertSizeMetric(settings_));
    }

private:
    InsertSizeSettings settings_;
};

class InsertSizeMetricAlgo : public ReadMetricsAlgo {
public:
    InsertSizeMetricAlgo(const AlgoContext& ctx, int argc, char** argv);
    // The options, read into the fields below.
    static const AlgoOptionTable& optionTable();
    InsertSizeSettings settings;
};

} // namespace quiravel
