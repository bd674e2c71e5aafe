// QualCal, the algorithm registered under that name: counts, per read group,
// how often reported base (and, with --indel, insertion and deletion)
// qualities are wrong against the reference, by reported quality, context
// and cycle, and writes the recalibration table that --qual_cal applies.
//
//     driver -i in.bam -r ref.fa --algo QualCal [-k known.vcf.gz] [options] table.txt
//     driver --algo QualCal --merge table.txt part1.txt part2.txt ...
//     driver --algo QualCal --plot --before table.txt [--after after.txt] plot.csv
//
// Counting: each read is counted once, by the window holding its start
// (MetricEngine::countingStart). Left out: unmapped, secondary, duplicate,
// QC-failed and MAPQ-0 reads, reads without a read group or without
// qualities; soft-clipped and inserted bases; bases whose reported quality
// is below 6 (the filter's default min_qual), whose read or reference base
// is not one of ACGT, or whose reference position lies inside a record of a
// known-sites file. Covariate keys are those ReadQualCal::recalibrateRead
// looks up: the sequencing order (reverse reads walked from their end,
// complemented), low-quality tails read as N for the context, and second
// reads' cycles negative.
//
// Event M: a mismatch is an error. Events I and D (--indel): the base after
// which, in sequencing order, an insertion or deletion starts is an error;
// the reported quality is the BI or BD value, 45 without the tag.
//
// Merge mode adds exact tables of the same settings; plot mode writes one CSV
// row per table, read group, covariate, value and event.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/MetricEngine.h"
#include "algo/qcal/QualCalCounts.h"

namespace quiravel {

class MetricFile;
class VCFCache;
class Read;

class QualCal : public Algo {
public:
    class Engine;
    class Result;

    QualCal(const AlgoContext& ctx, int argc, char** argv);
    ~QualCal() override;

    void init() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    void finish() override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Settings of the options.
    struct Options {
        QualCalArguments args;
        bool indel = false;
        bool merge = false;
        bool plot = false;
        std::string before, after;
        std::vector<std::string> knownSites;
    };

    Options options;
    std::vector<std::unique_ptr<VCFCache>> knownSites; // opening objects, cloned per engine
    std::unique_ptr<QualCalCounts> totals;
    std::vector<std::string> groupIds; // the merged header's read groups, by index

private:
    void parseOptions(int argc, char** argv);
    // `files` are read (a table given as a pipe: its copy), `tables` named.
    void loadMergeInputs(const std::vector<std::string>& tables, const std::vector<std::string>& files);
    // Refuses two tables that hold the same rows (a copy under another
    // name); of tables with few observations, warns and lets both count.
    void refuseCopiedTables(const std::vector<std::string>& tables, const std::vector<std::string>& files,
                            const std::vector<std::unique_ptr<QualCalCounts>>& loaded) const;
    std::string plotText() const;

    std::string outputPath_;
    std::unique_ptr<MetricFile> output_;
    std::vector<std::unique_ptr<QualCalCounts>> plotTables_; // before, after
};

// Counts the reads of each window.
class QualCal::Engine : public MetricEngine {
public:
    Engine(const AlgoContext& ctx, QualCal& algo);
    ~Engine() override;
    void init() override;
    void exec(Locus a, Locus b) override;
    Algo::Result* result() override;

private:
    void countRead(const Read& read, const char* ref, Locus refStart, Locus refEnd);

    QualCal& qc_;
    std::unique_ptr<QualCalCounts> counts_;
    std::vector<std::unique_ptr<VCFCache>> known_;
    std::vector<Read*> reads_;
    std::vector<const Read*> counted_;
    std::string ref_;
    std::vector<uint8_t> knownMask_;
    std::vector<int32_t> contextM_, contextI_;
    std::vector<uint8_t> indelError_; // bit 0 insertion, bit 1 deletion, per query offset
};

class QualCal::Result : public Algo::Result {
public:
    std::unique_ptr<QualCalCounts> counts;
    int64_t size() const override { return 1 << 20; }
};

} // namespace quiravel
