// QualityYield, the algorithm registered under that name: reads, bases,
// bases of quality 20 and 30 and the Q20-equivalent yield, over all reads
// and over those passing the vendor quality check.
//
//     driver -i input.bam -r reference.fasta --algo QualityYield qy_metrics.txt
//
// A read without stored qualities counts as a read with its bases, and adds
// nothing to the quality columns.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoOptionTable.h"
#include "algo/metrics/ReadMetricsAlgo.h"

namespace quiravel {

struct QualityYieldSettings {
    bool includeSecondary = false;
    bool includeSupplementary = false;
};

class QualityYieldMetrics : public ReadMetrics {
public:
    // The columns, in output order.
    enum Column {
        TOTAL_READS,
        PF_READS,
        READ_LENGTH,
        TOTAL_BASES,
        PF_BASES,
        Q20_BASES,
        PF_Q20_BASES,
        Q30_BASES,
        PF_Q30_BASES,
        Q20_EQUIVALENT_YIELD,
        PF_Q20_EQUIVALENT_YIELD,
        kColumns
    };

    explicit QualityYieldMetrics(const QualityYieldSettings* s) : settings_(s) {}
    void handleRead(const Read& read, const char* ref, int64_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override { values.fill(0); }
    void finalize() override;
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t getCount() const override { return values[TOTAL_READS]; }

    std::array<int64_t, kColumns> values{};

private:
    const QualityYieldSettings* settings_;
};

using QualityYieldMetricsBuilder = SettingsMetricsFactory<QualityYieldMetrics, QualityYieldSettings>;

class QualityYield : public ReadMetricsAlgo {
public:
    QualityYield(const AlgoContext& ctx, int argc, char** argv);
    // The options, read into `settings`.
    static const AlgoOptionTable& optionTable();
    QualityYieldSettings settings;
};

} // namespace quiravel
