// WgsMetricsAlgo, the algorithm registered under that name: how deeply and
// how cleanly the traversed reference is covered: the high-quality depth
// histogram with its mean, deviation, median and MAD, the shares of aligned
// bases excluded and why (mapping quality, duplicates, unpaired reads, base
// quality, mate overlap, depth cap), PCT_1X to PCT_100X, and a simulated
// heterozygous-SNP sensitivity.
//
//     driver -i input.bam -r reference.fasta --algo WgsMetricsAlgo wgs_metrics.txt
//
// The engine works position by position over each window so that
// overlapping mates count once and the cap applies per position; shards are
// merged by addition and everything else is computed at finish. Rates whose
// total is 0 are written as 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "algo/MetricEngine.h"
#include "algo/MetricFile.h"

namespace quiravel {

class Read;

struct WgsMetrics {
    int64_t territory = 0;
    double mean = 0, sd = 0, median = 0, mad = 0;
    double excMapq = 0, excDupe = 0, excUnpaired = 0, excBaseq = 0, excOverlap = 0, excCapped = 0,
           excTotal = 0;
    std::array<double, 14> pct{};
    double hetSnpSensitivity = 0, hetSnpQ = 0;
    std::vector<int64_t> baseqHist, unfilteredDepthHist, hqDepthHist;

    void add(const WgsMetrics& other);
    void finalize(int32_t sampleSize);
    // Back to zero, keeping the histograms' storage.
    void clear();
};

// The probability of detecting a heterozygous SNP, averaged over the depth
// distribution `p`, with base qualities drawn from `q` by a generator of seed
// 51 (reproducible); `sampleSize` samples per depth.
double hetSnpSensitivity(const std::vector<double>& q, const std::vector<double>& p, int32_t sampleSize,
                         double logOdds);

class WgsMetricsAlgo : public Algo {
public:
    class Engine;
    class Result;

    struct Param {
        int32_t minMapQual = 20;
        int32_t minBaseQual = 20;
        int32_t coverageCap = 250;
        bool includeUnpaired = false;
        bool baseQualHistogram = false;
        int32_t sampleSize = 10000;
    };

    WgsMetricsAlgo(const AlgoContext& ctx, int argc, char** argv);
    static const AlgoOptionTable& optionTable();
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    std::string outputPath;
    std::unique_ptr<MetricFile> output;
    Param param;
    WgsMetrics totals;
};

class WgsMetricsAlgo::Engine : public MetricEngine {
public:
    Engine(const AlgoContext& ctx, WgsMetricsAlgo& algo);
    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

private:
    // The phases of exec, in order. The reference of [a, b) and its reads;
    // the reference length fetched (0: none).
    size_t fetchWindow(Locus a, Locus b);
    // Reads that fail a filter are counted as exclusions (when the window
    // counts them, from `from` on); the others go to good_.
    void sortReads(Locus from);
    // Chains the good reads of one name (next_, head_) and marks the groups
    // whose reads overlap (grouped_), which count each position once.
    void groupByName();
    // The unfiltered depth and base qualities of every good read, and the
    // high-quality depth of the reads that count alone.
    void countDepths(Locus a, Locus wend, size_t len, int64_t& lowQuality);
    // The high-quality depth of the overlapping groups, each position once.
    void countOverlappingGroups(Locus a, Locus wend, size_t len, int64_t& lowQuality, int64_t& overlap);
    // Both depth histograms from the window's depths.
    void addDepthHistograms(size_t len);

    const Param& param_;
    WgsMetrics metrics_;
    std::string ref_;
    std::vector<Read*> reads_, good_;
    std::vector<int32_t> unfiltered_, hq_, group_;
    std::vector<uint8_t> grouped_, head_;
    std::vector<int32_t> next_;        // the next read of the same name, -1 at the end
    std::vector<int32_t> names_;       // hash slots: the latest read of a name, -1 empty; per window
    std::array<int64_t, 256> baseq_{}; // the shard's unfiltered bases by quality
};

class WgsMetricsAlgo::Result : public Algo::Result {
public:
    WgsMetrics metrics;
};

} // namespace quiravel
