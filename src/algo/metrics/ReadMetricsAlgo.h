// ReadMetricsAlgo: the base of the per-read metric algorithms (AlignmentStat,
// MeanQualityByCycle, QualDistribution, ...), which sum reads into metric
// objects and write one text file of tables at the end of the run.
//
// How a run flows:
//
//   constructor  (the derived algorithm's) prints the usage in help mode, or
//                parses the options, checks the inputs, opens the output
//                (setUp) and fills `factories` and the run totals `metrics`;
//   engines      one per Walker; for every shard fresh metrics are made from
//                the read-only factories, every read of every window is
//                handed to each of them once (MetricEngine's counting start),
//                and the shard's metrics become the shard's result;
//   merge()      on the merger thread, in shard order, adds each result into
//                the run totals;
//   finish()     finalizes the totals, writes their tables after the
//                command-line line and publishes the file.
//
// Threading: engines touch only their own metrics and the factories, which
// no one changes after construction; the run totals are touched by the
// merger thread and then by finish() on the main thread.
//
// Only the plain traversal mode is supported: a sharded run would write a
// partial table that looks complete.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "algo/MetricEngine.h"
#include "algo/MetricFile.h"
#include "algo/metrics/ReadMetrics.h"

namespace quiravel {

class OptionParser;
struct OptionSpec;

class ReadMetricsAlgo : public Algo {
public:
    class Engine;
    class Result;

    // Traversal mode only; opens and parses nothing.
    ReadMetricsAlgo(const AlgoContext& ctx, const char* name);
    ~ReadMetricsAlgo() override;

    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // Unmapped reads are metric input too.
    bool ignoreNoCoor() const override { return false; }

    // Adds one shard's metrics into the run totals and deletes the result.
    virtual void mergeResult(std::unique_ptr<Result> result);

    // The set-up shared by the metric algorithms, steps after option parsing:
    // exactly one word left after the options (the output), a reference and
    // read input present, then the output opened with the command-line line
    // (`header`, from MetricFile::headerLine, taken before parsing) as its
    // first line.
    void setUp(int argc, char** argv, const std::string& header);
    // The two halves of setUp: the word and input checks, then the output.
    void checkArguments(int argc, char** argv);
    void openOutput(const std::string& header);

    // The metrics' numbers (decimalOptionValue, doubleOptionValue) and their
    // report of a word that is no option of the table: "<name>: unknown
    // option", or, for the second, "<name>: invalid option <parser's code as
    // a letter>".
    static const NumberRule kMetricNumbers;
    static const NumberRule kMetricNumbersInvalidLetter;
    // A table without rows, for the metrics that take no option.
    static const AlgoOptionTable& noOptions();
    // The front half of every metric constructor: takes the command-line
    // line into `header` before the parser reorders argv, then reads every
    // option through the table (AlgoOptionTable::read): false in help mode,
    // when it printed the usage with the table's help.
    bool parseOptions(int argc, char** argv, const AlgoOptionTable& options, const char* usage,
                      std::string& header);

    // The value of a boolean option: exactly "true" or "false", else
    // InvalidArgument "<name>: set true or false for argument <option>".
    bool boolOption(const char* option, const char* value) const;

    // Appends a factory and its run total.
    void addFactory(std::unique_ptr<ReadMetricsFactory> factory);

    std::string outputPath;
    std::unique_ptr<MetricFile> output;
    // Further files of the algorithm, written and closed (unpublished) by a
    // derived finish() before the base one: published after `output`, and
    // only when it closed.
    std::vector<MetricFile*> companions;
    std::vector<std::unique_ptr<ReadMetrics>> metrics; // run totals, one per factory
    std::vector<std::unique_ptr<ReadMetricsFactory>> factories;
    uint32_t readFlagMask = 0x20000; // malformed reads are never fetched
};

class ReadMetricsAlgo::Engine : public MetricEngine {
public:
    Engine(const AlgoContext& ctx, ReadMetricsAlgo& algo);

    void init() override;
    void exec(Locus start, Locus end) override;
    void exec_no_coor() override;
    Algo::Result* result() override;

    // Hands the reads (all starting at or after refStart and ending at or
    // before refEnd) to every metric with the reference of [refStart,
    // refEnd). Throws RuntimeError "cannot fetch ref in contig <name>" when
    // the reference cannot be read.
    virtual void processReads(const std::vector<Read*>& reads, Locus refStart, Locus windowEnd, Locus refEnd);

    // Enters the overlapping mate pairs among `reads` into `mates`, each read
    // with the other as its value.
    void pairMates(const std::vector<Read*>& reads);

    std::vector<std::unique_ptr<ReadMetrics>> metrics; // the current shard's
    std::map<const Read*, const Read*> mates;          // filled within one window
    const std::vector<std::unique_ptr<ReadMetricsFactory>>* factories;

protected:
    ReadMetricsAlgo& rm;
    bool wantsMates_ = false;    // some metric reads the mate
    bool fetchReference_ = true; // false for the unplaced reads
    std::vector<Read*> fetched_; // reused for every window
    std::vector<Read*> counted_;
    std::string ref_;
};

// One shard's metrics, in factory order.
class ReadMetricsAlgo::Result : public Algo::Result {
public:
    std::vector<std::unique_ptr<ReadMetrics>> metrics;
};

} // namespace quiravel
