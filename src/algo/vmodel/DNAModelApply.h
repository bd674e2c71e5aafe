// DNAModelApply: rescores the records of a germline VCF or gVCF with the two
// gradient-boosted genotype models (SNP, INDEL) of a model bundle and writes
// them again with the verdict: INFO ML_PROB, FILTER MLrejected and a rewritten
// GT for a VCF; FORMAT ML and a rewritten GT for a gVCF.
//
// Two ways to run. With a reference (traversal) every Walker's engine
// predicts the records of its shards from a clone of the indexed input and
// writes them to a shard file, merged in shard order. Without reference and
// reads (non-traversal) init() streams the input front to back (a file, "-"
// or nothing for standard input, ".gz" for blocked gzip; no index needed)
// through DNAModelApply::Streamer, windows predicted on the run's task queue,
// and finish() publishes the output.
//
// Ownership and threads: the algorithm owns the header, the loaded model, the
// input cache and the output writer; engines share header and model read-only
// and own their boosters, cache clone and writer clone. Every prediction is
// single-threaded; parallelism comes from shards or windows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/VcfPartFiles.h"
#include "algo/vmodel/DNAModelData.h"
#include "algo/vmodel/ModelApplyOptions.h"
#include "readdata/genome/Interval.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

class VCFWriter;

class DNAModelApply : public Algo {
public:
    using Paths = ModelApplyPaths;

    // A loaded model bundle.
    struct Model {
        std::string model_id;
        DNAModelData data;
        std::string snp_model;
        std::string indel_model;
        std::map<std::string, std::string> model_params;
        int has_db_info = 0;
        uint64_t model_version = 0;
        int ploidy = 0; // set from the first record before any prediction
        int gvcf_input = 0;
        int debug_level = 0;
        std::vector<std::string> debug_names; // owns the names of debug_loci
        std::vector<Interval> debug_loci;
        std::string path; // where the bundle was read from
    };

    // The verdict on one record of a window.
    struct Prediction {
        int32_t record = 0;  // index in the window's record vector
        int32_t alleles = 0; // feature-record index, then a1 << 16 | a2
        int32_t flags = 0;   // low byte: non_ref; bit 31: debug record
        uint16_t count = 0;  // predictions folded in
        int16_t best = 0;    // genotype index: 0/0 0/1 1/1 0/2 1/2 2/2
        double probabilities[6] = {0, 0, 0, 0, 0, 0};
    };

    // Predicts and writes the records of windows. Used by one thread at a
    // time; owns its two boosters.
    class Predictor {
    public:
        // Loads the boosters; a model text that does not load throws.
        Predictor(const std::string& name, const VCFHeader& header, const Model& model);
        ~Predictor();
        Predictor(const Predictor&) = delete;
        Predictor& operator=(const Predictor&) = delete;

        // Results for the records whose position lies in [start, end), in
        // record order; the other records only feed neighbourhood features.
        void predict(const char* contig, Locus start, Locus end,
                     const std::vector<const VCFCache::Event*>& records, std::vector<Prediction>& results);
        // Writes the records named by the results, annotated.
        void writeVcf(VCFWriter& out, const std::vector<const VCFCache::Event*>& records,
                      const std::vector<Prediction>& results) const;
        // Folds booster output (4 values per row) into the results.
        static void accumulate(const std::vector<double>& output, const std::vector<int>& rows,
                               std::vector<Prediction>& results);

        const std::string& name;
        const VCFHeader& header;
        const Model& model;

    private:
        void* snp_booster = nullptr;
        void* indel_booster = nullptr;
    };

    class Engine;
    class Streamer;

    DNAModelApply(const AlgoContext& ctx, int argc, char** argv);
    ~DNAModelApply() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Reads the bundle at path into model and checks it against the input's
    // header. Throws on any failure, before any output exists.
    static void loadModel(Model& model, const std::string& path, const VCFHeader& header,
                          const std::string& name);
    // The first sample's ploidy in the record: 1 or 2, else InvalidArgument.
    static int probePloidy(const VCFCache::Event& record, const VCFHeader& header, const DNAModelData& data,
                           const std::string& name);
    static void addHeaderLines(VCFHeader& header, const Model& model, const std::string& name,
                               const std::string& commandLine);

    Paths paths;
    VCFHeader header;
    std::unique_ptr<VCFCache> input_cache;
    std::unique_ptr<VCFWriter> writer;
    std::string command_line;
    Model model;
    std::unique_ptr<Streamer> streamer;
    VcfPartDir part_dir; // where the engines write their shards
};

} // namespace quiravel
