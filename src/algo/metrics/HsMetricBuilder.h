// HsMetricBuilder: the configuration that every hybrid-selection metric of a
// run shares, and the factory that makes them.
//
// The builder owns the options, the bait set description (name, territories,
// genome size, target GC) and the merged target and bait intervals by
// contig. All of it is fixed once the algorithm is built and read without
// locks by the metrics of every engine; metrics refer to single intervals by
// their address, which stays valid for the whole run because the maps are
// never changed after construction.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/metrics/ReadMetrics.h"
#include "readdata/genome/IntervalList.h"

namespace quiravel {

struct HsMetricOptions {
    int32_t nearDistance = 250; // bases on both sides of a bait that still make a read near it
    int32_t minMapQual = 20;
    int32_t minBaseQual = 20;
    bool clipOverlappingReads = true;
    int16_t coverageCap = 200; // last bin of both histograms
};

struct HsBaitSet {
    std::string name; // BAIT_SET
    int64_t baitTerritory = 0;
    int64_t targetTerritory = 0;
    int64_t genomeSize = 0;
    // Per contig, the GC fraction of each merged target, in the order of the
    // contig's target vector.
    std::map<std::string, std::vector<double>> targetGc;
};

// Merged intervals by contig name, each vector sorted by start.
using HsIntervalMap = IntervalList::TargetMap;

class HsMetricBuilder : public ReadMetricsFactory {
public:
    HsMetricBuilder(const HsMetricOptions& options, HsBaitSet baitSet, HsIntervalMap targets,
                    HsIntervalMap baits, int64_t targetCount, int64_t baitCount);

    // A new HsMetric with zeroed counters referring to this configuration.
    std::unique_ptr<ReadMetrics> create() const override;

    const HsMetricOptions options;
    const HsBaitSet baitSet;
    const HsIntervalMap targets;
    const HsIntervalMap baits;
    const int64_t targetCount; // targets as loaded, before merging
    const int64_t baitCount;   // baits as loaded (kept for the record)
};

} // namespace quiravel
