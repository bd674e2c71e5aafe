// HsMetricAlgo, the algorithm registered under that name: how well a
// hybrid-selection (capture) experiment enriched its targets. Reads are
// classed as on, near or off the baits; the high-quality bases on the
// targets give per-base target coverage, from which the summary row
// (enrichment, coverage levels, zero-coverage targets, GC and AT dropout,
// library size, coverage penalties) and the depth histogram are derived.
//
//     driver -i input.bam -r reference.fasta --algo HsMetricAlgo
//            --targets_list targets.bed --baits_list baits.bed hs_metrics.txt
//
// One list alone serves as both targets and baits. Both lists are merged
// (overlapping and touching intervals joined) before use and must name only
// reference contigs. Depths saturate at 32767.
#pragma once

#include <memory>
#include <string>

#include "algo/AlgoOptionTable.h"
#include "algo/metrics/HsMetricBuilder.h"
#include "algo/metrics/ReadMetricsAlgo.h"

namespace quiravel {

class IntervalList;

class HsMetricAlgo : public ReadMetricsAlgo {
public:
    HsMetricAlgo(const AlgoContext& ctx, int argc, char** argv);
    // The options, read into the fields below.
    static const AlgoOptionTable& optionTable();
    HsMetricOptions options;
    std::string targetsPath, baitsPath;
    ~HsMetricAlgo() override;

    // Engines whose shard results report the bytes of their depth vectors.
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // BAIT_SET: the file name of the baits list without its directory and
    // its last extension.
    static std::string baitSetName(const std::string& path);

private:
    std::unique_ptr<IntervalList> targets_, baits_;
};

} // namespace quiravel
