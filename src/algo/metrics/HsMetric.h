// TargetMetric and HsMetric: the hybrid-selection counts of one shard (or,
// merged, of the run) and the summary derived from them.
//
// Per read: read counters, aligned bases split into on-bait, near-bait
// (within the near distance of a bait) and off-bait, and the bases it leaves
// out of the target coverage and why (duplicate, mapping quality, base
// quality, mate overlap, off target). Bases that pass build per-base depth
// vectors of the targets they hit: a high-quality one and an unfiltered one
// (every base above quality 2). Depths are 16-bit and saturate at 32767, so
// that two arrays per covered target stay small; a vector exists only for a
// target that a counted base reached.
//
// The mate itself is never looked at (the overlap with the mate comes from
// the read's own mate position), so the engine builds no mate map for it.
//
// Interval lookup is a forward-only cursor per contig: reads of one shard
// arrive in start order, so an interval passed once is never met again.
//
// One metric belongs to one engine, or to the merger for the run totals;
// the configuration it refers to is shared read-only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/metrics/HsMetricBuilder.h"
#include "algo/metrics/ReadMetrics.h"

namespace quiravel {

class TargetMetric : public ReadMetrics {
public:
    using Interval = IntervalList::Target;
    using Depths = std::vector<int16_t>;
    static constexpr int16_t kMaxDepth = 32767;

    explicit TargetMetric(const HsMetricBuilder& config);

    void handleRead(const Read& read, const char* ref, int64_t refStart) override;
    // The overlap with the mate comes from the read's own fields.
    bool readsMate() const override { return false; }
    void merge(const ReadMetrics& other) override;
    void reset() override;
    // The target part of the summary (HsMetricSummary.cpp); runs only when
    // reads were counted.
    void finalize() override;
    int64_t getCount() const override { return totalReads; }

    // Bytes held by the depth vectors, for the scheduler's memory limit.
    int64_t depthBytes() const;

    // Counters.
    int64_t totalReads = 0, pfReads = 0, pfBases = 0, pfUniqueReads = 0;
    int64_t selectedPairs = 0, selectedUniquePairs = 0;
    int64_t pfUqReadsAligned = 0, pfUqBasesAligned = 0;
    int64_t onBaitBases = 0, nearBaitBases = 0, offBaitBases = 0;
    int64_t onTargetBases = 0, onTargetFromPairBases = 0;
    // Per-base depths by target.
    std::map<const Interval*, Depths> highQualityCoverage;
    std::map<const Interval*, Depths> unfilteredCoverage;
    std::vector<int64_t> baseQualityHistogram;    // by base quality, capped
    std::vector<int64_t> targetCoverageHistogram; // by depth, capped; filled by finalize
    // Derived values.
    double pctPfReads = 0, pctPfUqReads = 0, pctPfUqReadsAligned = 0, pctSelectedBases = 0, pctOffBait = 0,
           onBaitVsSelected = 0, meanBaitCoverage = 0, foldEnrichment = 0, meanTargetCoverage = 0,
           zeroCvgTargetsPct = 0;
    int64_t pfBasesAligned = 0;
    // Base counts while reads arrive, fractions of PF_BASES_ALIGNED after
    // finalize.
    double pctExcDupe = 0, pctExcMapq = 0, pctExcBaseq = 0, pctExcOverlap = 0, pctExcOffTarget = 0;
    double fold80BasePenalty = 0;
    double pctTargetBases[8] = {}; // 1, 2, 10, 20, 30, 40, 50, 100 X
    double atDropout = 0, gcDropout = 0;

protected:
    const HsMetricBuilder& config_;

private:
    // The reference bases of the read that lie from its mate's start on.
    static int64_t mateOverlap(const Read& read);
    // The intervals of `map` on the current contig that meet [s, e) widened
    // by `margin`, from the cursor on (which it advances).
    static void collect(const std::vector<Interval>* intervals, int64_t margin, int32_t& cursor, int64_t s,
                        int64_t e, std::vector<const Interval*>& out);
    void finalizeTargets();

    int32_t targetCursor_ = 0, baitCursor_ = 0;
    // The contig of the previous read and its interval vectors (null: none).
    const char* contig_ = nullptr;
    const std::vector<Interval>* contigTargets_ = nullptr;
    const std::vector<Interval>* contigBaits_ = nullptr;
    // Per-read scratch, reused.
    std::vector<const Interval*> hitTargets_, hitBaits_;
    std::vector<Depths*> hitHq_, hitRaw_;
};

// The summary and its two tables are in HsMetricSummary.cpp.
class HsMetric : public TargetMetric {
public:
    explicit HsMetric(const HsMetricBuilder& config) : TargetMetric(config) {}

    void finalize() override;
    int numTypes() const override { return 2; }
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;

    // The library size that explains `unique` distinct pairs among `pairs`.
    static int64_t estimateLibrarySize(int64_t pairs, int64_t unique);
    // How many times more sequencing brings 80 percent of the target bases
    // to `goal`; -1 when it cannot be found.
    double coveragePenalty(double goal) const;

    double baitDesignEfficiency = 0, pctUsableBasesOnBait = 0, pctUsableBasesOnTarget = 0;
    int64_t hsLibrarySize = 0;
    double hsPenalty[6] = {}; // 10, 20, 30, 40, 50, 100 X
};

} // namespace quiravel
