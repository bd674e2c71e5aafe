#include "algo/tnmodel/TNModelTrainAlgo.h"

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/HyperParams.h"
#include "algo/MetricFile.h"
#include "algo/ModelFile.h"
#include "algo/OptionParser.h"
#include "algo/tnmodel/TNModel.h"
#include "base/Exception.h"
#include "external/json/LimitedJson.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/vcf/VCFContigCheck.h"
#include "readdata/vcf/VCFHeader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

namespace quiravel {

namespace {

TemplateAlgoBuilder<TNModelTrainAlgo> tnModelTrainBuilder("TNModelTrain", kHiddenAlgoLabel);

const char kUsage[] = "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n"
                      "        --algo %s [algo_options]  \\\n"
                      "        --param/-p modelParam.json \n\n";

const NumberRule kNumbers(optionValueMessages("%s: unkown option"));

// The keys of the parameter file's top level, in the order training reads
// them.
const char* const kTopKeys[] = {"TruthVCF", "InputVCF",    "Model_Params_File", "Tuning_Info",
                                "Features", "FeaturesSNP", "FeaturesINDEL",     "Preset_Params"};

std::string joinKeys(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) out += (out.empty() ? "" : ", ") + k;
    return out;
}

TNModelTrainAlgo& of(Algo& a) {
    return static_cast<TNModelTrainAlgo&>(a);
}

const AlgoOptionTable& optionTable() {
    static const AlgoOptionTable table(
        {
            {{"param", 1, 'p', "Model Parameter File"},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) { of(a).paramFile = v.text; }},
            {{"seed", 1, 's', "RandomTrees Seed"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { of(a).seed = (int32_t)v.integer; }},
        },
        kNumbers);
    return table;
}

std::vector<std::string> splitList(const std::string& text) {
    return TNModel::splitFeatures(text);
}

std::string joinList(const std::vector<std::string>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
    return out;
}

} // namespace

class TNModelTrainAlgo::Result : public Algo::Result {
public:
    std::unique_ptr<VariantModel::Result> modelResult;
};

class TNModelTrainAlgo::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TNModelTrainAlgo& a) : Algo::Engine(ctx, a), model_(a.model->clone()) {
        for (const auto& r : a.inputReaders) inputs_.push_back(std::make_unique<VCFCache>(*r));
        for (const auto& r : a.truthReaders) truths_.push_back(std::make_unique<VCFCache>(*r));
    }

    void init() override {
        Algo::Engine::init();
        for (auto& r : inputs_) r->setContig(ctx->shard.contig);
        for (auto& r : truths_) r->setContig(ctx->shard.contig);
        model_->reset();
    }

    void exec(Locus s, Locus e) override {
        start = e; // no reads are needed
        struct Tagged {
            const VCFCache::Event* event;
            int tag;
        };
        std::vector<Tagged> tagged;
        for (size_t i = 0; i < inputs_.size(); ++i) {
            tagged.clear();
            for (int side = 0; side < 2; ++side) {
                VCFCache& r = side == 0 ? *truths_[i] : *inputs_[i];
                events_.clear();
                r.advance(s, e);
                r.fetch(s, e, events_);
                for (const VCFCache::Event* ev : events_) {
                    // Each record once: in the window where it starts.
                    if (ev->pos < 0 || (Locus)ev->pos < s) continue;
                    tagged.push_back({ev, (int)(2 * i) + side});
                }
            }
            std::stable_sort(tagged.begin(), tagged.end(), [](const Tagged& a, const Tagged& b) {
                if ((uint32_t)a.event->pos != (uint32_t)b.event->pos)
                    return (uint32_t)a.event->pos < (uint32_t)b.event->pos;
                if ((uint32_t)a.event->end != (uint32_t)b.event->end)
                    return (uint32_t)a.event->end < (uint32_t)b.event->end;
                return a.tag < b.tag;
            });
            for (const Tagged& t : tagged) model_->process(t.tag, *t.event);
        }
    }

    Algo::Result* result() override {
        auto r = std::make_unique<TNModelTrainAlgo::Result>();
        r->modelResult = model_->getResult();
        return r.release();
    }

private:
    std::unique_ptr<VariantModel> model_;
    std::vector<std::unique_ptr<VCFCache>> inputs_, truths_;
    std::vector<const VCFCache::Event*> events_;
};

std::vector<uint32_t> TNModelTrainAlgo::drawSeeds(int32_t seed, size_t count) {
    uint64_t state = seed == 0 ? 0xFFFFFFFFull : (uint64_t)(int64_t)seed;
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count; ++i) {
        state = (uint64_t)(uint32_t)state * 4164903690ull + (state >> 32);
        out.push_back((uint32_t)state);
    }
    return out;
}

std::string TNModelTrainAlgo::createdLine(int year, int month, int day) {
    return "##Created on " + std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day) +
           " by Quiravel Inc \n";
}

TNModelTrainAlgo::TNModelTrainAlgo(const AlgoContext& c, int argc, char** argv)
    : Algo(c, argc > 0 ? argv[0] : "TNModelTrain"), trainedModels(modelTypes.size()) {
    params.forest.max_depth = 15;
    params.forest.min_sample_count = 5;
    params.forest.regression_accuracy = 0;
    params.forest.use_surrogates = true;
    params.forest.max_categories = 10;
    params.forest.calc_var_importance = true;
    params.forest.nactive_vars = -1;
    params.forest.max_num_of_trees_in_the_forest = 100;
    params.forest.forest_accuracy = 0.0005f;
    params.forest.termcrit_type = 1;
    if (!optionTable().read(*this, argc, argv, kUsage)) return;
    if (optind < argc) throw InvalidArgument(name + ": extra argument");
    if (!ctx->reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (paramFile.empty()) throw InvalidArgument(name + ": no param file available");
    readParams();
    // A model file that cannot be made (or names an input) refuses the run
    // before training; a run that fails leaves the previous model whole.
    modelOut_ = std::make_unique<OutputFile>(modelFile);
    model = std::make_unique<TNModelTrain>(inputs, snpFeatures, indelFeatures);
    if (tuning)
        tuningOut_ =
            std::make_unique<MetricFile>(tuningFile, "Failed to open the tuning info file to write. ");
    srand(1024);
    treeSeeds = drawSeeds(seed, (size_t)params.forest.max_num_of_trees_in_the_forest * modelTypes.size());
}

TNModelTrainAlgo::~TNModelTrainAlgo() = default;

void TNModelTrainAlgo::readParams() {
    RunInputs::add(paramFile);
    std::ifstream in(paramFile);
    if (!in)
        throw InvalidArgument(err_msg("%s: cannot open file %s, %s", name.c_str(), paramFile.c_str(),
                                      strerror(errno ? errno : ENOENT)));
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    CvRTParams& f = params.forest;
    // Each Preset_Params key with its rule and where its value goes.
    const struct {
        HyperParamRule rule;
        std::function<void(double)> set;
    } rows[] = {
        {{"max_depth", true, 1, INT_MAX, false}, [&](double v) { f.max_depth = static_cast<int>(v); }},
        {{"min_sample_count", true, 1, INT_MAX, false},
         [&](double v) { f.min_sample_count = static_cast<int>(v); }},
        {{"max_categories", true, 1, INT_MAX, false},
         [&](double v) { f.max_categories = static_cast<int>(v); }},
        {{"nactive_vars", true, INT_MIN, INT_MAX, false},
         [&](double v) { f.nactive_vars = static_cast<int>(v); }},
        // Seeds are drawn for every tree at set-up.
        {{"max_num_of_tree_in_the_forest", true, 1, 1000000, false},
         [&](double v) { f.max_num_of_trees_in_the_forest = static_cast<int>(v); }},
        {{"regression_accuracy", false, 0, FLT_MAX, false},
         [&](double v) { f.regression_accuracy = static_cast<float>(v); }},
        {{"forest_accuracy", false, 0, FLT_MAX, false},
         [&](double v) { f.forest_accuracy = static_cast<float>(v); }},
        {{"Training_Percentage", false, 0, FLT_MAX, true},
         [&](double v) { params.trainingPercentage = static_cast<float>(v); }},
    };
    const char* const switches[] = {"use_surrogates", "cal_var_importance"};
    nlohmann::json doc;
    try {
        doc = LimitedJson::parse(text);
        // The parser keeps the last of a key given twice: the file says two
        // things, so neither is taken.
        const std::string twice = jsonKeyGivenTwice(text);
        if (!twice.empty())
            throw InvalidArgument(name + ": " + twice + " is given twice in file " + paramFile +
                                  ": give each key once");
        // A key training does not read, a misspelt one above all, would be
        // dropped without a word.
        std::vector<std::string> known(std::begin(kTopKeys), std::end(kTopKeys)), preset;
        for (const auto& r : rows) preset.push_back(r.rule.key);
        preset.insert(preset.end(), std::begin(switches), std::end(switches));
        std::string unknown;
        auto note = [&](const nlohmann::json& object, const std::vector<std::string>& keys,
                        const char* group) {
            if (!object.is_object()) return;
            for (auto& kv : object.items())
                if (std::find(keys.begin(), keys.end(), kv.key()) == keys.end())
                    unknown += (unknown.empty() ? "" : ", ") + LimitedJson::shown(kv.key()) +
                               (group ? std::string(" (in ") + group + ")" : "");
        };
        note(doc, known, nullptr);
        if (doc.is_object() && doc.contains("Preset_Params")) {
            const nlohmann::json& p = doc["Preset_Params"];
            // Not an object, the presets would be dropped and the forest
            // trained at its defaults; null is how a file says "none".
            if (!p.is_object() && !p.is_null())
                throw InvalidArgument(name + ": Preset_Params in file " + paramFile + " is " +
                                      (p.is_array()    ? "an array"
                                       : p.is_string() ? "a text"
                                                       : "a single value") +
                                      ", not an object of presets: training reads " + joinKeys(preset) +
                                      " in Preset_Params, or null for none");
            note(p, preset, "Preset_Params");
        }
        if (!unknown.empty())
            throw InvalidArgument(name + ": Unknown key " + unknown + " in file " + paramFile +
                                  ": training reads " + joinKeys(known) + ", and in Preset_Params " +
                                  joinKeys(preset));
        auto has = [&](const char* key) { return doc.is_object() && doc.contains(key); };
        if (!has("TruthVCF") || !has("InputVCF"))
            throw InvalidArgument(err_msg("Missing required inputs in Model Parameters File."));
        truthFiles = splitList(doc["TruthVCF"].get<std::string>());
        inputFiles = splitList(doc["InputVCF"].get<std::string>());
        if (truthFiles.size() != inputFiles.size())
            throw InvalidArgument(name +
                                  ": Number of thruth VCF files do not match number of training VCF files.");
        for (size_t i = 0; i < truthFiles.size(); ++i) {
            for (const std::string* path : {&truthFiles[i], &inputFiles[i]}) {
                if (!checkVcfContigs(ctx->reference, path->c_str(), true))
                    throw InvalidArgument(name + ": Contigs in vcf " + *path +
                                          " are not compatible with reference");
            }
            for (const std::string* path : {&truthFiles[i], &inputFiles[i]}) {
                for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(*path + suffix);
                auto reader = std::make_unique<VCFCache>(path->c_str());
                auto header = std::make_unique<VCFHeader>();
                reader->readHeader(*header);
                inputs.inputHeaders.push_back(std::move(header));
                (path == &truthFiles[i] ? truthReaders : inputReaders).push_back(std::move(reader));
            }
        }
        if (!has("Model_Params_File"))
            throw InvalidArgument(
                name + ": Please provide a path to output model file by adding Model_Params_File.");
        modelFile = doc["Model_Params_File"].get<std::string>();
        if (has("Tuning_Info")) {
            tuning = true;
            tuningFile = doc["Tuning_Info"].get<std::string>();
        }
        if (has("Features")) {
            snpFeatures = indelFeatures = splitList(doc["Features"].get<std::string>());
        } else {
            if (!has("FeaturesINDEL") || !has("FeaturesSNP"))
                throw InvalidArgument(name + ": Features should be specified in Model Parameters File.");
            snpFeatures = splitList(doc["FeaturesSNP"].get<std::string>());
            indelFeatures = splitList(doc["FeaturesINDEL"].get<std::string>());
        }
        if (has("Preset_Params") && doc["Preset_Params"].is_object()) {
            const nlohmann::json& p = doc["Preset_Params"];
            // Each number whole where the forest takes an integer, and in
            // its range, read from the file's text: a plain conversion would
            // take 6.5 as 6 and could overflow (1e300).
            auto number = [&](const HyperParamRule& rule) -> double {
                const std::string value = p[rule.key].dump();
                const std::string why = hyperParamProblem(rule, value);
                if (!why.empty())
                    throw InvalidArgument(name + ": Preset_Params " + rule.key + " " +
                                          LimitedJson::shown(value) + " in " + paramFile + ": " + why);
                return std::stod(value);
            };
            for (const auto& r : rows)
                if (p.contains(r.rule.key)) r.set(number(r.rule));
            if (p.contains("use_surrogates")) f.use_surrogates = p["use_surrogates"].get<bool>();
            if (p.contains("cal_var_importance")) f.calc_var_importance = p["cal_var_importance"].get<bool>();
        }
    } catch (const nlohmann::json::exception& err) {
        throw InvalidArgument(err_msg("%s: Failed to read the parameter file %s: %s", name.c_str(),
                                      paramFile.c_str(), err.what()));
    }
    if (!(params.trainingPercentage > 0))
        throw InvalidArgument(name + ": Training_Percentage in " + paramFile + " must be above 0");
    if (params.forest.max_num_of_trees_in_the_forest < 1)
        throw InvalidArgument(name + ": max_num_of_tree_in_the_forest in " + paramFile +
                              " must be at least 1");
}

void TNModelTrainAlgo::init() {
    if (ctx->mode == RunMode::Help) return;
    model->reset();
}

Algo::Engine* TNModelTrainAlgo::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

void TNModelTrainAlgo::merge(const Shard&, Algo::Result* result) {
    if (!result) return;
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    model->merge(std::move(r->modelResult));
}

void TNModelTrainAlgo::finish() {
    if (!model) return;
    // Both row sets are checked before any training, so nothing is spent on
    // a run that cannot produce a model.
    for (size_t m = 0; m < modelTypes.size(); ++m) {
        const RowSet& rows = model->rows.rowSets[m];
        if (rows.rows.empty())
            throw RuntimeError(
                err_msg("TNModelTrain: no training rows for the %s model", modelTypes[m].c_str()));
        bool one = std::all_of(rows.labels.begin(), rows.labels.end(),
                               [&](int32_t l) { return l == rows.labels.front(); });
        if (one)
            throw RuntimeError(
                err_msg("TNModelTrain: the %s rows hold one class only", modelTypes[m].c_str()));
    }
    const size_t trees = (size_t)params.forest.max_num_of_trees_in_the_forest;
    for (size_t m = 0; m < modelTypes.size(); ++m) {
        fprintf(stderr, "Start building %s Model.\n", modelTypes[m].c_str());
        ForestTrainer::train(model->rows.rowSets[m], params, treeSeeds.data() + m * trees,
                             tuning ? &tuningStream_ : nullptr, ctx->coop, trainedModels[m]);
    }
    saveModels();
    if (tuningOut_) {
        tuningOut_->write(tuningStream_.str());
        tuningOut_->close(name);
    }
}

void TNModelTrainAlgo::saveModels() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::string header = createdLine(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    nlohmann::json doc;
    for (size_t m = 0; m < modelTypes.size(); ++m) {
        const TrainedModel& t = trainedModels[m];
        nlohmann::json& j = doc["Models"][modelTypes[m]];
        if (std::isfinite(t.cutoff))
            j["cutoff"] = (double)t.cutoff;
        else
            j["cutoff"] = nullptr;
        j["ModelType"] = t.modelType;
        j[t.modelType] = t.forest.write("my_model");
        j["Features"] = joinList(modelTypes[m] == "SNP" ? snpFeatures : indelFeatures);
    }
    if (!writeModelFile(modelOut_->workingPath(), header, doc.dump()))
        throw RuntimeError(err_msg("Failed to open the model file to write."));
    modelOut_->publish();
}

} // namespace quiravel
