// CoverageMetrics, the algorithm registered under that name: depth of
// coverage at every locus of the run, split by partitions of the reads
// (sample, read group, library, platform, sequencing center, or combinations
// of sample, library, platform and center), with summaries per partition
// value, per interval of the run and per gene of a RefSeq table.
//
//     driver -i input.bam -r reference.fasta --algo CoverageMetrics depth.txt
//
// The per-locus table is the output argument; every summary table is one
// file per partition type beside it, named by outputFileName(). Engines count
// the bases of each window per read group, turn them into per-key depths,
// stream the per-locus rows into a temporary file per shard and keep a
// CoverageTally; merge appends the shard files in shard order and folds the
// tallies per interval, closing an interval when the shards move on. Every
// output appears only when finish has written all of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"

namespace quiravel {

class MetricFile;
class Read;
class RefSeqTable;

// The depth bins every histogram of a run shares; read-only once built.
struct DepthBins {
    int32_t low = 1;
    int32_t high = 500;
    int32_t binCount = 499;
    int32_t scale = 1;               // 1 log, 0 linear
    std::vector<int32_t> boundaries; // lower bound of every bin
    std::vector<int16_t> lookup;     // bin of each depth below the last boundary built

    // Builds boundaries and lookup from low, high, binCount and scale (the
    // linear rule may rewrite binCount).
    void build();
    int32_t bin(int64_t depth) const {
        if (depth < 0) return 0;
        if (depth < high && static_cast<size_t>(depth) < lookup.size()) return lookup[depth];
        return static_cast<int32_t>(boundaries.size()) - 1;
    }
    // Boundary i, or high past the last one.
    int32_t boundary(size_t i) const { return i < boundaries.size() ? boundaries[i] : high; }
};

struct DepthHistogram {
    std::vector<int64_t> counts;
    int64_t loci = 0;
    const DepthBins* bins = nullptr;

    // Points the histogram at `b` and zeroes one count per bin, unless it
    // already has counts.
    void prepare(const DepthBins* b);
    // Adds `other` bin by bin; an empty histogram takes other's bins.
    void add(const DepthHistogram& other);
};

struct DepthStats : DepthHistogram {
    int64_t total = 0;
    void add(const DepthStats& other) {
        DepthHistogram::add(other);
        total += other.total;
    }
};

// The value index of each partition attribute of one read group, in bit
// order (sample, readgroup, library, platform, center); -1 when absent.
struct ReadGroupPartition {
    int32_t value[5] = {-1, -1, -1, -1, -1};
};

struct PartitionKey {
    const ReadGroupPartition* rg = nullptr; // not owned
    int32_t mask = 0;
};

// Keys compare only the fields their mask selects, in bit order.
inline bool operator<(const PartitionKey& a, const PartitionKey& b) {
    for (int bit = 0; bit < 5; ++bit) {
        if (!(a.mask & (1 << bit))) continue;
        if (a.rg->value[bit] != b.rg->value[bit]) return a.rg->value[bit] < b.rg->value[bit];
    }
    return false;
}

// Counters of one locus: depth, A, C, G, T, N, D.
struct BaseCounts {
    int32_t c[7] = {0, 0, 0, 0, 0, 0, 0};
};

struct CoverageTally {
    int64_t loci = 0;
    int64_t totalDepth = 0;
    std::map<int32_t, std::map<PartitionKey, DepthStats>> keyStats;
    std::map<int32_t, std::vector<DepthHistogram>> rankHistograms;

    void add(const CoverageTally& other);
    void clear() {
        loci = totalDepth = 0;
        keyStats.clear();
        rankHistograms.clear();
    }
};

struct GeneCoverage {
    CoverageTally tally;
    std::string name;
};

class CoverageMetrics : public Algo {
public:
    class Engine;
    class Result;

    CoverageMetrics(const AlgoContext& ctx, int argc, char** argv);
    static const AlgoOptionTable& optionTable();
    ~CoverageMetrics() override;

    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Option words of the mask's bits joined by "_".
    static std::string partitionName(int32_t mask);
    std::string keyName(const PartitionKey& key) const;
    // outputPath + "." + partitionName(type) + "_" + word.
    std::string outputFileName(int32_t type, const char* word) const;
    // Adds the mask of a partition value to `types`: 0, -1 for an unknown
    // name, -2 for readgroup combined with another attribute.
    static int parsePartition(const std::string& value, std::set<int32_t>& types);

    // ---- settings, read-only once constructed ---------------------------
    std::map<std::string, int32_t> valueIndex[5];
    std::vector<std::string> partitionValueNames[5];
    int32_t readFlagMask = 0x320704;
    int32_t minMapQual = -1, maxMapQual = 2147483647, minBaseQual = -1, maxBaseQual = 127, countType = 0;
    bool omitBaseOutput = false, printBaseCounts = false, omitLocusStat = false, omitIntervalStat = false,
         omitSampleStat = false, includeRefN = false, ignoreDelSites = false, includeDel = false;
    bool overlappingTranscriptCountMultiple = false;
    std::vector<int32_t> covThresholds;
    std::set<int32_t> partitionTypes;
    DepthBins bins;
    std::vector<ReadGroupPartition> readGroupPartitions;
    // Per partition type (in set order): the distinct keys in key order, and
    // for each read group the index of its key among them.
    std::vector<std::vector<PartitionKey>> typeKeys;
    std::vector<std::vector<int32_t>> keyOfReadGroup;
    std::string outputPath;

private:
    // The work-list entry whose shards are being added up.
    struct CurrentInterval {
        std::string contig;
        Locus start = 0, end = 0;
    };

    void flushInterval(const CurrentInterval& interval, CoverageTally& tally);
    void writeSampleSummary(std::vector<std::unique_ptr<MetricFile>>& files);
    void writeSampleStatistics(std::vector<std::unique_ptr<MetricFile>>& files);
    void writeCumulativeCoverage(std::vector<std::unique_ptr<MetricFile>>& files);
    void writeIntervalStatistics(std::vector<std::unique_ptr<MetricFile>>& files);
    void writeGeneSummary(std::vector<std::unique_ptr<MetricFile>>& files);
    std::unique_ptr<MetricFile> openTable(int32_t type, const char* word) const;
    // The cells of one key: total, mean, quantiles and percents.
    std::string keyCells(const DepthStats& s, double mean) const;

    std::unique_ptr<MetricFile> output_; // the per-locus table
    std::string mergeBlock_;             // merge's copy buffer, kept between shards
    CoverageTally runTally_, intervalTally_;
    std::unique_ptr<CurrentInterval> current_;
    std::map<int32_t, std::unique_ptr<MetricFile>> intervalSummaryFiles_;
    std::map<int32_t, std::vector<DepthHistogram>> intervalRankHistograms_;
    std::unique_ptr<RefSeqTable> genes_;
    // Options read by the table and used once all are known.
    std::set<int32_t> partitionOption_;
    std::optional<HeldDecimal> histogramHigh_, histogramBin_; // checked once the low bound is known
    std::vector<GeneCoverage> geneCoverages_;
};

class CoverageMetrics::Engine : public Algo::Engine {
    static constexpr size_t kPositionChars = 16;

public:
    Engine(const AlgoContext& ctx, CoverageMetrics& algo);
    ~Engine() override;
    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

    // The counting of a range's reads (a list or vector of them) into the
    // per-read-group arrays.
    template <class Reads>
    void countReads(const Reads& reads, Locus start, Locus end);
    void countMatePairs(const std::list<Read*>& pairs, Locus start, Locus end);

private:
    struct Segment;
    bool mapqPasses(const Read& r) const;
    bool baseqPasses(uint8_t q) const;
    void window(const Read& r, Locus start, Locus end, Locus& ws, Locus& we) const;
    void countSegment(const Read& r, const Segment& s, Locus start, Locus from, Locus to);
    void countAgreeingOverlap(const Read& a, const Read& b, const Segment& sa, const Segment& sb, Locus start,
                              Locus from, Locus to);
    void closeTemp();
    // Writes the locus's row into rows_, flushing rows_ to the shard file
    // when the longest row might not fit.
    void writeRow(const char* contig, size_t contigLength, int64_t depth);
    void flushRows();

    CoverageMetrics& cm_;
    std::string ref_;
    // Per read group, per locus of the window. The depth counter holds only
    // minus the deletions that stay out of the depth: exec adds the letters
    // and D to it when it reaches the locus, so that counting a base touches
    // one counter.
    std::vector<std::vector<BaseCounts>> counts_;
    std::string tempPath_;
    FILE* temp_ = nullptr;
    // Per-locus rows are formatted into rows_ and written to the shard file
    // in large blocks; rowsUsed_ bytes of it are pending.
    std::vector<char> rows_;
    size_t rowsUsed_ = 0;
    // The 1-based position of the current locus as text, counted up locus
    // by locus rather than formatted for every row.
    char position_[kPositionChars];
    size_t positionLength_ = 0;
    void setPosition(Locus p);
    void nextPosition();
    // Per partition type (set order): per key, the shard's stats and the
    // locus's counts; the rank histograms.
    std::vector<std::vector<DepthStats>> stats_;
    std::vector<std::vector<DepthHistogram>> ranks_;
    std::vector<std::vector<BaseCounts>> keyCounts_;
    std::vector<int64_t> sorted_;
    // The window's reads when no mate pairs are taken out of them: kept
    // between windows, so that fetching allocates nothing per read.
    std::vector<Read*> readBuffer_;
    int64_t loci_ = 0, totalDepth_ = 0;
};

class CoverageMetrics::Result : public Algo::Result {
public:
    ~Result() override;
    std::string path; // the shard's per-locus rows; empty when none
    CoverageTally tally;
};

} // namespace quiravel
