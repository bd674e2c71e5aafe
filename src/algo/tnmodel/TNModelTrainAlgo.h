// TNModelTrain (--algo TNModelTrain, hidden): trains the somatic model set
// that TNModelApply applies. A JSON parameter file (--param) names pairs of
// call set and truth set VCFs (InputVCF, TruthVCF, comma-separated), the
// features (Features, or FeaturesSNP and FeaturesINDEL), the forest
// parameters (Preset_Params), the model file (Model_Params_File) and an
// optional tuning report (Tuning_Info).
//
// One pass collects a row and a label per input record (TNModelTrain);
// finish trains the SNP and then the INDEL forest (ForestTrainer) and only
// then writes the model file and the tuning report, so a failed training
// leaves neither. Tree k of model type m is seeded with treeSeeds[m * N + k],
// drawn from --seed, so the model does not depend on the thread count.
#pragma once

#include "algo/Algo.h"
#include "algo/tnmodel/ForestTrainer.h"
#include "algo/tnmodel/TNModelTrain.h"
#include "algo/tnmodel/VariantModel.h"
#include "readdata/vcf/VCFCache.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quiravel {

class MetricFile;
class OutputFile;

class TNModelTrainAlgo : public Algo {
public:
    class Engine;
    class Result;

    TNModelTrainAlgo(const AlgoContext& ctx, int argc, char** argv);
    ~TNModelTrainAlgo() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // The seeds cv::RNG draws from `seed`: count values.
    static std::vector<uint32_t> drawSeeds(int32_t seed, size_t count);
    // "##Created on Y-M-D by Quiravel Inc \n" for a local date.
    static std::string createdLine(int year, int month, int day);

    std::string paramFile;
    std::vector<std::string> truthFiles, inputFiles;
    std::string modelFile, tuningFile;
    bool tuning = false;
    std::vector<std::string> snpFeatures, indelFeatures;
    ForestParams params;
    ModelInputs inputs;
    std::unique_ptr<TNModelTrain> model;
    std::vector<std::unique_ptr<VCFCache>> truthReaders, inputReaders;
    std::vector<TrainedModel> trainedModels;
    int32_t seed = 2046;
    std::vector<uint32_t> treeSeeds;

private:
    void readParams();
    void saveModels();

    std::ostringstream tuningStream_;
    std::unique_ptr<MetricFile> tuningOut_;
    std::unique_ptr<OutputFile> modelOut_; // made with the options, published by finish
};

} // namespace quiravel
