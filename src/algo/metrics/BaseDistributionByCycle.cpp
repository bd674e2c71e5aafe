#include "algo/metrics/BaseDistributionByCycle.h"

#include <cstdio>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "base/AcgtCode.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s bd_metrics.txt\n\n";

TemplateAlgoBuilder<BaseDistributionByCycle> baseDistributionBuilder("BaseDistributionByCycle", "");

} // namespace

void BaseDistributionByCycleMetrics::grow(size_t n) {
    if (n <= totals_[0].size()) return;
    for (auto& end : counts_)
        for (auto& v : end) v.resize(n, 0.0);
    for (auto& t : totals_) t.resize(n, 0);
}

void BaseDistributionByCycleMetrics::handleRead(const Read& read, const char*, int64_t) {
    if (settings_->pfReadsOnly && (read.flag & 0x200)) return;
    if (settings_->alignedReadsOnly && (read.flag & 0x4)) return;
    if (read.flag & (0x100 | 0x800)) return;
    ++reads_;
    if (read.len <= 0) return;
    const size_t len = static_cast<size_t>(read.len);
    grow(len);
    const size_t end = (read.flag & 0x81) == 0x81 ? 1 : 0;
    const bool reverse = (read.flag & 0x10) != 0;
    const char* bases = read.getBases();
    for (size_t i = 0; i < len; ++i) {
        const size_t c = reverse ? len - 1 - i : i;
        counts_[end][static_cast<size_t>(acgtCode(bases[i]))][c] += 1.0;
        ++totals_[end][c];
    }
}

void BaseDistributionByCycleMetrics::merge(const ReadMetrics& other) {
    const auto& o = dynamic_cast<const BaseDistributionByCycleMetrics&>(other);
    reads_ += o.reads_;
    const size_t m = o.totals_[0].size();
    grow(m);
    for (size_t e = 0; e < 2; ++e) {
        for (size_t b = 0; b < 5; ++b)
            for (size_t c = 0; c < m; ++c) counts_[e][b][c] += o.counts_[e][b][c];
        for (size_t c = 0; c < m; ++c) totals_[e][c] += o.totals_[e][c];
    }
}

void BaseDistributionByCycleMetrics::reset() {
    for (auto& end : counts_)
        for (auto& v : end) v.clear();
    for (auto& t : totals_) t.clear();
    reads_ = 0;
}

void BaseDistributionByCycleMetrics::getTitles(std::vector<std::string>& titles) const {
    titles.assign(1, "READ_END\tCYCLE\tPCT_A\tPCT_C\tPCT_G\tPCT_T\tPCT_N");
}

void BaseDistributionByCycleMetrics::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    tables.assign(1, {});
    const size_t n = totals_[0].size();
    char buf[1024];
    auto rows = [&](size_t e, size_t firstCycle) {
        for (size_t c = 0; c < n; ++c) {
            const double t = static_cast<double>(totals_[e][c]);
            double pct[5];
            for (size_t b = 0; b < 5; ++b) pct[b] = t > 0 ? 100 * counts_[e][b][c] / t : 0.0;
            snprintf(buf, sizeof buf, "%d\t%d\t%lf\t%lf\t%lf\t%lf\t%lf", static_cast<int>(e + 1),
                     static_cast<int>(firstCycle + c), pct[0], pct[1], pct[2], pct[3], pct[4]);
            tables[0].push_back(buf);
        }
    };
    rows(0, 1);
    bool second = false;
    for (int64_t t : totals_[1]) second = second || t > 0;
    if (second) rows(1, n + 1);
}

const AlgoOptionTable& BaseDistributionByCycle::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"aligned_reads_only", 1, 0,
              "Calculate the base distribution over aligned reads only\n(default: false)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 auto& self = static_cast<BaseDistributionByCycle&>(a);
                 self.settings.alignedReadsOnly = self.boolOption(v.name, v.text);
             }},
            {{"pf_reads_only", 1, 0, "Calculate the base distribution over PF reads only\n(default: false)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 auto& self = static_cast<BaseDistributionByCycle&>(a);
                 self.settings.pfReadsOnly = self.boolOption(v.name, v.text);
             }},
        },
        kMetricNumbers);
    return table;
}

BaseDistributionByCycle::BaseDistributionByCycle(const AlgoContext& ctx, int argc, char** argv)
    : ReadMetricsAlgo(ctx, argc > 0 ? argv[0] : "BaseDistributionByCycle") {
    std::string header;
    if (!parseOptions(argc, argv, optionTable(), kUsage, header)) return;
    setUp(argc, argv, header);
    addFactory(std::unique_ptr<ReadMetricsFactory>(new BaseDistributionByCycleMetricsBuilder(settings)));
}

} // namespace quiravel
