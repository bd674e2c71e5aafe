// DNAModelTrain (hidden): trains a genotype model bundle of the kind
// DNAModelApply applies. One traversal over the training VCFs: each engine
// labels the records of its shards (against a paired two-sample truth VCF,
// or by their INFO LABEL) and writes their feature rows into twelve part
// files (SNP/INDEL x training/validation/test x rows/weights); merge appends
// them in shard order to the run's data files; finish trains the SNP and
// INDEL models (BoosterTrainer) and writes the bundle, whose identity,
// parameters and feature lists come from a stencil bundle (--model).
// Without reference and reads (non-traversal) it only packs a parameter file
// (--param) into a bundle.
//
// Threads: engines share the parameter block, headers and feature tables
// read-only; each owns its cache clones and part files. Training uses as many
// threads as the run has workers; equal thread counts give equal bundles.
#pragma once

#include <cstdio>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/Algo.h"
#include "algo/vmodel/DNAModelData.h"
#include "readdata/io/ScratchDir.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

class OutputFile;
class VariantContext;

class DNAModelTrain : public Algo {
public:
    static constexpr int kDataFiles = 12;

    struct Param {
        std::vector<std::string> truth_vcfs;
        std::vector<std::string> input_vcfs;
        std::vector<float> weights;
        std::unordered_map<std::string, std::string> snp_hyper_params;
        std::unordered_map<std::string, std::string> indel_hyper_params;
        std::string holdout;
        std::string output;
    };

    class Engine;
    class Result;

    DNAModelTrain(const AlgoContext& ctx, int argc, char** argv);
    ~DNAModelTrain() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    void readHyperParamFile(const std::string& path);
    void parseHyperParams(const std::unordered_map<std::string, std::string>& params);
    void readModelFile(const std::string& path, std::string& modelId);
    void writeModelFile(const nlohmann::json& doc);
    void train();
    void saveModel();

    // The suffix of data file k.
    static std::string dataSuffix(int k);

    Param param;
    int out_mat = 0;
    std::vector<std::unique_ptr<VCFCache>> truth_caches;
    std::vector<std::unique_ptr<VCFCache>> input_caches;
    std::vector<VCFHeader> truth_headers;
    std::vector<VCFHeader> input_headers;
    std::vector<int> input_has_db;
    DNAModelData model_data;
    std::vector<std::string> snp_features;
    std::vector<std::string> indel_features;
    std::map<std::string, std::string> model_params;
    uint64_t model_version = DNAModelData::kMaxVersion;
    std::string data_prefix;
    std::string data_paths[kDataFiles];
    FILE* data_files[kDataFiles] = {};
    std::unique_ptr<OutputFile> kept_files[kDataFiles]; // out_mat 1 and 2
    // The engines' part files, and the data files unless out_mat keeps them.
    ScratchDir scratch;
    std::unique_ptr<nlohmann::json> model_json;
    std::string param_path, model_path, hyper_path;
};

// The label and feature values of a record as one comma-separated row.
std::string formatTrainingRow(const DNAModelData& data, const DNAModelData::Record& r);
// True when a truth allele and a call allele at one position are the same
// change.
bool allelesMatch(const std::string& refT, const std::string& altT, const std::string& refI,
                  const std::string& altI);

} // namespace quiravel
