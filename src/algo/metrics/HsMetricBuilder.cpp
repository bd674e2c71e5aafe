#include "algo/metrics/HsMetricBuilder.h"

#include <utility>

#include "algo/metrics/HsMetric.h"

namespace quiravel {

HsMetricBuilder::HsMetricBuilder(const HsMetricOptions& o, HsBaitSet b, HsIntervalMap t, HsIntervalMap bt,
                                 int64_t tc, int64_t bc)
    : options(o), baitSet(std::move(b)), targets(std::move(t)), baits(std::move(bt)), targetCount(tc),
      baitCount(bc) {}

std::unique_ptr<ReadMetrics> HsMetricBuilder::create() const {
    return std::unique_ptr<ReadMetrics>(new HsMetric(*this));
}

} // namespace quiravel
