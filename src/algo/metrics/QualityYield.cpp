#include "algo/metrics/QualityYield.h"

#include <cstdio>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/metrics/MeanQualityByCycle.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s qy_metrics.txt\n\n";

TemplateAlgoBuilder<QualityYield> qualityYieldBuilder("QualityYield", "");

} // namespace

void QualityYieldMetrics::handleRead(const Read& read, const char*, int64_t) {
    if (!settings_->includeSecondary && (read.flag & 0x100)) return;
    if (!settings_->includeSupplementary && (read.flag & 0x800)) return;
    const bool pf = !(read.flag & 0x200);
    const int64_t len = read.len > 0 ? read.len : 0;
    ++values[TOTAL_READS];
    values[TOTAL_BASES] += len;
    if (pf) {
        ++values[PF_READS];
        values[PF_BASES] += len;
    }
    if (len == 0 || qualitiesAbsent(read)) return;
    const uint8_t* q = read.getQuals();
    int64_t sum = 0, q20 = 0, q30 = 0;
    for (int64_t k = 0; k < len; ++k) {
        sum += q[k];
        if (q[k] > 29) {
            ++q20;
            ++q30;
        } else if (q[k] > 19) {
            ++q20;
        }
    }
    values[Q20_EQUIVALENT_YIELD] += sum;
    values[Q20_BASES] += q20;
    values[Q30_BASES] += q30;
    if (pf) {
        values[PF_Q20_EQUIVALENT_YIELD] += sum;
        values[PF_Q20_BASES] += q20;
        values[PF_Q30_BASES] += q30;
    }
}

void QualityYieldMetrics::merge(const ReadMetrics& other) {
    const auto& o = dynamic_cast<const QualityYieldMetrics&>(other);
    for (size_t i = 0; i < values.size(); ++i) values[i] += o.values[i];
}

void QualityYieldMetrics::finalize() {
    values[READ_LENGTH] = values[TOTAL_READS] ? values[TOTAL_BASES] / values[TOTAL_READS] : 0;
    values[Q20_EQUIVALENT_YIELD] /= 20;
    values[PF_Q20_EQUIVALENT_YIELD] /= 20;
}

void QualityYieldMetrics::getTitles(std::vector<std::string>& titles) const {
    titles.assign(
        1, "TOTAL_READS\tPF_READS\tREAD_LENGTH\tTOTAL_BASES\tPF_BASES\tQ20_BASES\tPF_Q20_BASES\tQ30_BASES\t"
           "PF_Q30_BASES\tQ20_EQUIVALENT_YIELD\tPF_Q20_EQUIVALENT_YIELD");
}

void QualityYieldMetrics::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    std::string row;
    char buf[32];
    for (size_t i = 0; i < values.size(); ++i) {
        snprintf(buf, sizeof buf, i ? "\t%ld" : "%ld", static_cast<long>(values[i]));
        row += buf;
    }
    tables.assign(1, std::vector<std::string>(1, row));
}

const AlgoOptionTable& QualityYield::optionTable() {
    static const AlgoOptionTable table(
        {
            {{"include_secondary", 1, 0,
              "Include bases from secondary alignments in metrics\n(default: false)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 auto& self = static_cast<QualityYield&>(a);
                 self.settings.includeSecondary = self.boolOption(v.name, v.text);
             }},
            {{"include_supplementary", 1, 0,
              "Include bases from supplementary alignments in metrics\n(default: false)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 auto& self = static_cast<QualityYield&>(a);
                 self.settings.includeSupplementary = self.boolOption(v.name, v.text);
             }},
        },
        kMetricNumbers);
    return table;
}

QualityYield::QualityYield(const AlgoContext& ctx, int argc, char** argv)
    : ReadMetricsAlgo(ctx, argc > 0 ? argv[0] : "QualityYield") {
    std::string header;
    if (!parseOptions(argc, argv, optionTable(), kUsage, header)) return;
    setUp(argc, argv, header);
    addFactory(std::unique_ptr<ReadMetricsFactory>(new QualityYieldMetricsBuilder(settings)));
}

} // namespace quiravel
