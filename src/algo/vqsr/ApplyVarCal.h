// ApplyVarCal: applies recalibrations made by VarCal to a call set. Each
// input record is joined with the record VarCal wrote for it in the recal
// file of the model of its variant type (SNP, INDEL or BOTH); the VQSLOD,
// culprit and training flags are copied into its INFO, and a FILTER is
// chosen from the VQSLOD by the model's tranches at a truth sensitivity or
// by a VQSLOD cut-off.
//
// Lifecycle: constructor (options, models) -> init (models loaded, output
// opened, header written) -> engines write each shard to a part file and
// count the calls VarCal would have scored that have no recal record ->
// merge appends the parts in shard order -> finish refuses calls the recal
// file does not describe, then closes the output. In a sharded run the
// output is a partial file for the driver's --merge.
// Threading: engines work on their own copies of the models and readers;
// init keys the recal records on the run's workers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/vqsr/Tranche.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

class AlgoOptionTable;
class thread_coop;

// One recalibration model: its files, its threshold and its tranches.
struct RecalModel {
    static constexpr double kUnset = -1.7976931348623157e308;

    std::string name = "recal_mode"; // prefix of its messages
    std::map<std::string, std::string> spec;
    int32_t type = 1; // 1 SNP, 2 INDEL, 3 BOTH
    std::string recalPath, tranchesPath;
    TrancheList tranches; // decreasing target
    std::unique_ptr<VCFCache> recalReader;
    double sensitivity = kUnset;
    double vqslodCutoff = kUnset;
    std::vector<const VCFCache::Event*> recalRecords;
    std::multimap<int32_t, size_t> recalByPosition;
    // The FILTER names besides PASS that VarCal took when it wrote the recal
    // file (its --ignore_input_filters, from the command line the file
    // records; the run's own when it records none).
    std::set<std::string> scoredFilters;
    bool knowsScoredFilters = false;

    // Threshold defaults, tranches kept at or above the sensitivity, the
    // recal reader. Throws InvalidArgument for a tranches file that cannot
    // be read or holds no tranche at or above the sensitivity, or a recal
    // file and tranches file of two runs; RuntimeError for damage found in
    // either. With `wholeRecal` (the run reads every recal record) the
    // recal records are checked against the run tag (RuntimeError when they
    // differ from those the run wrote; a warning when an earlier release's
    // tag over their text cannot check them); otherwise a line says they
    // were not; with `coop` its workers key the records. False after a
    // message when both thresholds are set.
    bool load(bool wholeRecal, thread_coop* coop);
    // A copy for one engine: its own tranches and reader clone.
    std::unique_ptr<RecalModel> copy() const;
};

class ApplyVarCal : public Algo {
public:
    class Engine;
    class Result;

    ApplyVarCal(const AlgoContext& ctx, int argc, char** argv);
    ~ApplyVarCal() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void getMetadata(std::map<std::string, std::vector<std::string>>& metadata) override;

    // Fills a model from its key=value specification; prints every problem
    // to standard error and returns false when there was any.
    static bool parseModelSpec(RecalModel& model, const std::map<std::string, std::string>& spec);
    // The FILTER value of a VQSLOD under a model. `text` is the VQSLOD as
    // the record spells it: a tranche's cut is compared at the precision of
    // that text (rounded to its last decimal place), so that a record
    // written again by a VCF tool, which rounds its numbers, keeps its
    // tranche; a --vqslod_cutoff is compared as given.
    static std::string chooseFilter(const RecalModel& model, double v, const char* text = nullptr);
    // The ID of a structured header line ("" when it has none).
    static std::string headerId(const std::string& line);

    std::vector<std::unique_ptr<RecalModel>> models;
    std::string vcfPath, outputPath;
    std::unique_ptr<VCFCache> vcfReader;
    std::unique_ptr<VCFWriter> writer;
    std::set<std::string> ignoreFilters;
    std::vector<Contig> contigs;
    std::map<std::string, int> contigIndex;
    std::string commandLine;

private:
    // The option rows: the parsing and the help listing.
    static const AlgoOptionTable& optionTable();
    void writeHeader();
    // Fails the run when most records VarCal would have scored have no
    // recal record (the recal file describes other calls); warns when a
    // share of them has none.
    void checkRecalCoverage() const;

    // The settings of the single model given by plain options.
    std::map<std::string, std::string> singleModel_;

    // Per model: the records VarCal would have scored, and those of them
    // without a recal record (summed over the shards).
    std::vector<uint64_t> scored_, unscored_;

    std::mutex cloneMutex_;
    std::string partDir_;
    bool ownsPartDir_ = false;
};

class ApplyVarCal::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::string path;
    // The shard's counts, per model, as ApplyVarCal keeps them.
    std::vector<uint64_t> scored, unscored;
};

class ApplyVarCal::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, ApplyVarCal& algo);
    ~Engine() override;
    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

private:
    ApplyVarCal& algo_;
    std::unique_ptr<VCFWriter> writer_;
    std::unique_ptr<VCFCache> vcfReader_;
    std::vector<const VCFCache::Event*> events_;
    std::vector<std::unique_ptr<RecalModel>> models_;
    std::string tempPath_;
    std::vector<uint64_t> scored_, unscored_;
};

} // namespace quiravel
