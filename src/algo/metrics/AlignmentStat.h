// AlignmentStat, the algorithm registered under that name: the alignment
// summary table of a run, one row per pair category: reads, reads passing
// the vendor filter, aligned reads and bases, mismatch, error and indel
// rates, reads aligned in pairs, strand balance, chimeras and adapter reads.
//
//     driver -i input.bam -r reference.fasta --algo AlignmentStat [--adapter_seq A,B] aln_metrics.txt
//
// AlignmentSummaryMetric counts one category; MultiCategroyReadMetric keeps
// one per category. A forward-strand read's T over a reference C is taken as
// a bisulfite conversion, neither match nor mismatch, as other tools that
// write this table do, so that tables compare.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/AlgoOptionTable.h"
#include "algo/metrics/MultiCategroyReadMetric.h"
#include "algo/metrics/ReadMetricsAlgo.h"

namespace quiravel {

// The configuration every AlignmentSummaryMetric of a run shares.
struct AlignmentSummaryConfig {
    std::vector<std::string> adapterKmers; // distinct 16-base adapter windows, both strands
    int64_t maxInsertSize = 100000;        // a pair with a larger |TLEN| is chimeric

    // The k-mers of the adapters: every 16-base window with at most one 'N',
    // and its reverse complement (anything but A, C, G, T complements to N).
    static std::vector<std::string> adapterKmersOf(const std::vector<std::string>& adapters);
};

class AlignmentSummaryMetric : public ReadMetrics {
public:
    explicit AlignmentSummaryMetric(const AlignmentSummaryConfig* config) : config_(config) {}

    void handleRead(const Read& read, const char* ref, int64_t refStart) override;
    void merge(const ReadMetrics& other) override;
    void reset() override;
    void finalize() override;
    void getTitles(std::vector<std::string>& titles) const override;
    void getTextOutputs(std::vector<std::vector<std::string>>& tables) const override;
    int64_t getCount() const override { return totalReads; }

    // Counters.
    int64_t adapterReads = 0, forwardReads = 0, chimeraCandidates = 0, chimeras = 0, totalBases = 0;
    int64_t indelEvents = 0, mismatches = 0, unconvertedBases = 0, hqUnconvertedBases = 0;
    std::vector<int64_t> badCycles;          // by cycle: no-calls and mismatches there
    std::map<int64_t, int64_t> hqMismatches; // per-read HQ mismatch count -> reads
    int64_t totalReads = 0, pfReads = 0, pfNoiseReads = 0, pfReadsAligned = 0, pfAlignedBases = 0;
    int64_t pfHqAlignedReads = 0, pfHqAlignedBases = 0, pfHqAlignedQ20Bases = 0, readsAlignedInPairs = 0;
    // Derived by finalize.
    double pctPfReads = 0, pctPfReadsAligned = 0, pfHqMedianMismatches = 0, pfMismatchRate = 0;
    double pfHqErrorRate = 0, pfIndelRate = 0, meanReadLength = 0, pctReadsAlignedInPairs = 0;
    double strandBalance = 0, pctChimeras = 0, pctAdapter = 0;
    int64_t badCycleCount = 0;

private:
    void addBadCycle(int32_t cycle) {
        if (static_cast<size_t>(cycle) >= badCycles.size())
            badCycles.resize(static_cast<size_t>(cycle) + 1, 0);
        ++badCycles[static_cast<size_t>(cycle)];
    }
    bool isAdapter(const char* bases) const;
    void judgeChimera(const Read& read);
    void scanNoCalls(const Read& read);

    const AlignmentSummaryConfig* config_;
};

class AlignmentSummaryMetricBuilder : public ReadMetricsFactory {
public:
    explicit AlignmentSummaryMetricBuilder(const std::vector<std::string>& adapters);
    std::unique_ptr<ReadMetrics> create() const override { return createMetric(); }
    std::unique_ptr<AlignmentSummaryMetric> createMetric() const {
        return std::unique_ptr<AlignmentSummaryMetric>(new AlignmentSummaryMetric(&config_));
    }
    const AlignmentSummaryConfig& config() const { return config_; }

private:
    AlignmentSummaryConfig config_;
};

class MultiCategroyAlignmentSummaryMetricBuilder : public ReadMetricsFactory {
public:
    explicit MultiCategroyAlignmentSummaryMetricBuilder(const std::vector<std::string>& adapters)
        : builder_(adapters) {}
    std::unique_ptr<ReadMetrics> create() const override;

private:
    AlignmentSummaryMetricBuilder builder_;
};

class AlignmentStat : public ReadMetricsAlgo {
public:
    AlignmentStat(const AlgoContext& ctx, int argc, char** argv);
    // The options, read into the fields below.
    static const AlgoOptionTable& optionTable();
    std::vector<std::string> adapters;

    // The adapters used without --adapter_seq.
    static const std::vector<std::string>& defaultAdapters();
};

} // namespace quiravel
