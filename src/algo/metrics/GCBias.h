// GCBias, the algorithm registered under that name: how coverage depends on
// the GC content of the reference. A 100-base window slides along every
// shard; per GC percentage the windows, the reads looked up in such a window,
// their bases and their alignment errors are counted, once for all reads and
// on request per sample, library and read group (each also without
// duplicates). The detail table (101 rows per group) goes to the main output,
// the summary (dropouts, normalized coverage by GC range) to --summary.
//
//     driver -i input.bam -r reference.fasta --algo GCBias --summary gc_summary.txt gc_metrics.txt
//
// The counting needs the reference around the reads, so the engine replaces
// the framework's window step: it keeps a table of window GC values carried
// from one window call of a shard to the next, each position computed once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/AlgoOptionTable.h"
#include "algo/metrics/ReadMetricsAlgo.h"

namespace quiravel {

struct ReadGroup;

// One group of reads with counts of its own.
struct AccumulationEntry {
    std::string level; // "ALL_READS", "SAMPLE", "LIBRARY" or "READ_GROUP"
    bool uniqueOnly;   // duplicates left out
    std::string value; // "All Reads", or the group's sample, library or unit

    bool matches(const Read& read) const;
    // The value of `level` for a read group ("unknown" when it has none).
    static std::string valueOf(const std::string& level, const ReadGroup* rg);
};

struct GCBiasConfig {
    int32_t windowSize = 100;
    bool alsoIgnoreDuplicates = false;
    std::set<std::string> accumLevels = {"ALL_READS"};
    const std::vector<AccumulationEntry>* entries = nullptr;
};

struct GCBiasBin {
    int32_t gc = 0;
    int64_t windows = 0, readStarts = 0;
    int32_t meanBaseQuality = 0;
    double normalizedCoverage = 0, errorBarWidth = 0;
};

struct GCBiasCounts {
    std::array<int64_t, 101> windowsByGc{}, readsByGc{}, basesByGc{}, errorsByGc{};
    int64_t totalClusters = 0, alignedReads = 0;
    std::vector<GCBiasBin> bins; // filled by finalize
    double atDropout = 0, gcDropout = 0;
    std::array<double, 5> gcNc{};

    // Fills the results; false when the entry has no reads in any bin.
    bool finalize();
};

class GCBiasMetric : public ReadMetrics {
public:
    explicit GCBiasMetric(const GCBiasConfig* config);

    // The engine feeds the counts directly.
    void handleRead(const Read& read, const char* ref, int64_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override;
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t getCount() const override { return 0; }
    void getSummaryTitles(std::string& title) const;
    void getSummaryTextOutputs(std::vector<std::string>& rows) const;

    const GCBiasConfig* config;
    std::vector<GCBiasCounts> counts; // one per entry
    std::vector<int32_t> hasData;
};

using GCBiasMetricMetricBuilder = SettingsMetricsFactory<GCBiasMetric, GCBiasConfig>;

// Alignment errors of a read against `ref` (first base at `refStart`,
// `refLen` bases): mismatching aligned bases (letter case ignored), inserted
// read bases and deleted reference bases.
int countMismatchesWithInsDel(const Read& read, const char* ref, int64_t refStart, int64_t refLen,
                              bool bisulfite);

class GCBias : public ReadMetricsAlgo {
public:
    class Engine;

    GCBias(const AlgoContext& ctx, int argc, char** argv);
    // The options, read into the fields below.
    static const AlgoOptionTable& optionTable();
    GCBiasConfig config;
    void finish() override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    std::string summaryPath;
    std::unique_ptr<MetricFile> summaryFile;
    std::vector<AccumulationEntry> entries;
};

class GCBias::Engine : public ReadMetricsAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, GCBias& algo);
    void init() override;
    void processReads(const std::vector<Read*>& reads, Locus refStart, Locus windowEnd,
                      Locus refEnd) override;

private:
    int windowGc(int64_t i, const char* ref, int64_t refLen);

    GCBias& gc_;
    std::vector<int32_t> gcTable_; // GC of the window at each position from gcTableStart_; -1: none
    int64_t gcTableStart_ = 0;
    int64_t nextPos_ = -1; // the position the sliding window stands before; -1: restart
    int32_t nCount_ = 0, gcCount_ = 0;
    char firstBase_ = 0;
    bool firstCall_ = true;
    std::vector<int32_t> scratch_;
};

} // namespace quiravel
