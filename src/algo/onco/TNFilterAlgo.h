// TNfilter (--algo TNfilter): rewrites a somatic call set with a FILTER
// verdict, a per-allele AS_FilterStatus and the INFO values of its filters
// (ROQ, GERMQ, STRQ), and writes a statistics file beside the output.
//
// Lifecycle: constructor (options, the input's header, the caller's
// statistics file and the enabled filters, so that every set-up error ends
// the run before anything is read) -> init: two learning passes and one
// probability pass over the whole input, as tasks on the task queue, each
// worker's engine working on its own copies of the filters, the
// clustering model and the threshold chooser, merged on the main thread
// after each pass; then the threshold is chosen, the output opened and its
// header written -> the driver's traversal is the output pass: each
// shard's engine filters its records into a part file -> merge appends the
// parts in shard order and adds up the statistics -> finish publishes the
// VCF and the statistics file together.
//
// Threading: the learned state changes only between passes, on the main
// thread. The output pass shares the filters, the model (which then only
// reads) and the threshold. Results are the same at any thread count: the
// learned state is merged by genome position, not by engine.
#pragma once

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "algo/VcfPartFiles.h"
#include "algo/onco/SomaticClustering.h"
#include "algo/onco/TNFilter.h"
#include "algo/onco/ThresholdChooser.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quiravel {

class TNFilterAlgo : public Algo {
public:
    class Engine;
    class Result;

    TNFilterAlgo(const AlgoContext& ctx, int argc, char** argv);
    ~TNFilterAlgo() override;

    void init() override;
    void checkOutputNames() const override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void getMetadata(std::map<std::string, std::vector<std::string>>& metadata) override;

    bool debug_prob = false;
    int32_t learning_passes = 2;
    std::string vcfPath, outputPath;
    VCFHeader header;
    std::unique_ptr<VCFCache> vcf;
    std::unique_ptr<VCFWriter> writer;
    std::vector<Contig> contigs;
    std::map<std::string, int> contigIndex;
    std::vector<std::unique_ptr<TNFilter>> filters; // enabled, in name order
    std::string inputStatsPath;
    double callable_sites = 0;
    FilterStats stats;
    std::string tumor_sample, normal_sample;
    std::unique_ptr<SomaticClustering> clustering;
    std::unique_ptr<ThresholdChooser> chooser;
    int32_t threshold_strategy = ThresholdChooser::FScore;
    double f_score_beta = 1.0;
    double max_fp_rate = 0.05;
    double threshold = 0.1;
    std::string outputStatsPath;

    // Parsing state.
    std::set<std::string> enabled;
    std::map<std::string, std::string> optionOwner;     // filter option -> filter name
    std::map<std::string, FilterOptions> filterOptions; // filter name -> its options
    VcfPartDir partDir;

private:
    void readInputStats();
    void checkContaminationTags() const;
    std::string missingTumorLine() const;
    void runPass(int pass, const std::vector<Shard>& chunks);
};

} // namespace quiravel
