#include "algo/metrics/QualDistribution.h"

#include <cstdio>

#include "algo/AlgoBuilder.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s qd_metrics.txt\n\n";

TemplateAlgoBuilder<QualDistribution> qualDistributionBuilder("QualDistribution", "");

} // namespace

void QualityDistributionMetric::handleRead(const Read& read, const char*, int64_t) {
    if (settings_->skips(read) || settings_->oq) return;
    ++reads_;
    if (read.len <= 0 || qualitiesAbsent(read)) return;
    const uint8_t* q = read.getQuals();
    const char* b = settings_->includeNoCalls ? nullptr : read.getBases();
    for (int k = 0; k < read.len; ++k) {
        if (b && (b[k] == 'N' || b[k] == 'n' || b[k] == '.')) continue;
        ++histogram_[q[k]];
    }
}

void QualityDistributionMetric::merge(const ReadMetrics& other) {
    const auto& o = dynamic_cast<const QualityDistributionMetric&>(other);
    for (size_t i = 0; i < histogram_.size(); ++i) histogram_[i] += o.histogram_[i];
    reads_ += o.reads_;
}

void QualityDistributionMetric::reset() {
    histogram_.fill(0);
    reads_ = 0;
}

void QualityDistributionMetric::getTitles(std::vector<std::string>& titles) const {
    if (!settings_->oq)
        titles.assign(1, "QUALITY\tCOUNT_OF_Q");
    else
        titles.assign(1, reads_ != 0 ? "QUALITY\tCOUNT_OF_OQ" : "");
}

void QualityDistributionMetric::getTextOutputs(std::vector<std::vector<std::string>>& tables) const {
    tables.assign(1, {});
    if (settings_->oq && reads_ == 0) return;
    char buf[64];
    for (size_t q = 0; q < histogram_.size(); ++q) {
        if (!histogram_[q]) continue;
        snprintf(buf, sizeof buf, "%lu\t%ld", static_cast<unsigned long>(q),
                 static_cast<long>(histogram_[q]));
        tables[0].push_back(buf);
    }
}

QualDistribution::QualDistribution(const AlgoContext& ctx, int argc, char** argv)
    : ReadMetricsAlgo(ctx, argc > 0 ? argv[0] : "QualDistribution") {
    std::string header;
    if (!parseOptions(argc, argv, noOptions(), kUsage, header)) return;
    setUp(argc, argv, header);
    QualityMetricSettings quality, oq;
    oq.oq = true;
    addFactory(std::unique_ptr<ReadMetricsFactory>(new QualityDistributionMetricBuilder(quality)));
    addFactory(std::unique_ptr<ReadMetricsFactory>(new QualityDistributionMetricBuilder(oq)));
}

} // namespace quiravel
