/*
 * Averages base quality per sequencing cycle, keeping sums and base counts in two blocks, one for
 * second-of-pair reads and one for the rest. handleRead and merge accumulate them, and the
 * division waits until getTextOutputs, so partial results can be added in any grouping. The four
 * vectors always share one length, kept by grow. Each metric holds only a pointer to its settings,
 * which must outlive it.
 */
#include "algo/metrics/MeanQualityByCycle.h"

#include <cstdio>

#include "algo/AlgoBuilder.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s mq_metrics.txt\n\n";

TemplateAlgoBuilder<MeanQualityByCycle> meanQualityByCycleBuilder("MeanQualityByCycle", "");

double ratio(double sum, int64_t n) {
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

} // namespace

bool QualityMetricSettings::skips(const Read& read) const {
    if (pfOnly && (read.flag & 0x200)) return true;
    if (alignedOnly && (read.flag & 0x4)) return true;
    // Secondary and supplementary alignments are left out whatever the settings say.
    return (read.flag & (0x100 | 0x800)) != 0;
}

bool qualitiesAbsent(const Read& read) {
    // An empty read is not reported as lacking qualities, so callers check the length themselves.
    if (read.len <= 0) return false;
    const uint8_t* q = read.getQuals();
    return !q || q[0] == 0xFF;
}

// Lengthens all four vectors together and never shrinks them; new cycles start at zero.
void MeanQualityByCycleMetric::grow(size_t cycles) {
    if (cycles <= sums1_.size()) return;
    sums1_.resize(cycles, 0.0);
    sums2_.resize(cycles, 0.0);
    bases1_.resize(cycles, 0);
    bases2_.resize(cycles, 0);
}

void MeanQualityByCycleMetric::handleRead(const Read& read, const char*, int64_t) {
    if (settings_->skips(read)) return;
    // Counted before the quality checks, so getCount includes reads that add no bases, also in the
    // original-quality metric.
    ++reads_;
    if (settings_->oq || read.len <= 0 || qualitiesAbsent(read)) return;
    const size_t len = static_cast<size_t>(read.len);
    grow(len);
    // Both the paired and the second-of-pair bit are required; an unpaired read with a stray 0x80
    // goes to block 1.
    const bool second = (read.flag & 0x81) == 0x81;
    std::vector<double>& sums = second ? sums2_ : sums1_;
    std::vector<int64_t>& bases = second ? bases2_ : bases1_;
    const uint8_t* q = read.getQuals();
    const bool reverse = (read.flag & 0x10) != 0;
    for (size_t k = 0; k < len; ++k) {
        // Reverse-strand reads are stored reverse-complemented, so their last stored base was
        // sequenced first: in a read of 100, k = 0 is cycle index 99.
        const size_t cycle = reverse ? len - 1 - k : k;
        sums[cycle] += q[k];
        ++bases[cycle];
    }
}

void MeanQualityByCycleMetric::merge(const ReadMetrics& other) {
    const auto& o = dynamic_cast<const MeanQualityByCycleMetric&>(other);
    // Must come first, as the other metric may have seen longer reads than this one.
    grow(o.sums1_.size());
    for (size_t i = 0; i < o.sums1_.size(); ++i) {
        sums1_[i] += o.sums1_[i];
        sums2_[i] += o.sums2_[i];
        bases1_[i] += o.bases1_[i];
        bases2_[i] += o.bases2_[i];
    }
    reads_ += o.reads_;
}

void MeanQualityByCycleMetric::reset() {
    sums1_.clear();
    sums2_.clear();
    bases1_.clear();
    bases2_.clear();
    reads_ = 0;
}

void MeanQualityByCycleMetric::getTitles(std::vector<std::string>& titles) const {
    if (!settings_->oq)
        titles.assign(1, "CYCLE\tMEAN_QUALITY");
    else
        titles.assign(1, sums1_.empty() ? "" : "CYCLE\tMEAN_ORIGINAL_QUALITY");
}

void MeanQualityByCycleMetric::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    tables.assign(1, {});
    const size_t n = sums1_.size();
    if (n == 0) return;
    char buf[64];
    // A cycle without bases in its block shows 0.
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%d\t%lf", static_cast<int>(i + 1), ratio(sums1_[i], bases1_[i]));
        tables[0].push_back(buf);
    }
    // Block 2 is printed only if some second-of-pair base was counted.
    bool block2 = false;
    for (int64_t c : bases2_) block2 = block2 || c > 0;
    if (!block2) return;
    for (size_t j = 0; j < n; ++j) {
        // Numbering continues after the longest read of either block: with n = 100 this block
        // starts at cycle 101.
        snprintf(buf, sizeof buf, "%d\t%lf", static_cast<int>(n + j + 1), ratio(sums2_[j], bases2_[j]));
        tables[0].push_back(buf);
    }
}

MeanQualityByCycle::MeanQualityByCycle(const AlgoContext& ctx, int argc, char** argv)
    : ReadMetricsAlgo(ctx, argc > 0 ? argv[0] : "MeanQualityByCycle") {
    std::string header;
    if (!parseOptions(argc, argv, noOptions(), kUsage, header)) return;
    setUp(argc, argv, header);
    QualityMetricSettings quality, oq;
    oq.oq = true;
    // Two factories run the same metric, first for the qualities and then with oq set, where the
    // vectors stay empty and so do title and rows.
    addFactory(std::unique_ptr<ReadMetricsFactory>(new MeanQualityByCycleMetricBuilder(quality)));
    addFactory(std::unique_ptr<ReadMetricsFactory>(new MeanQualityByCycleMetricBuilder(oq)));
}

} // namespace quiravel
