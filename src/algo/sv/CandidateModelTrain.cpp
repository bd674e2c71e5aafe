#include "algo/sv/CandidateModelTrain.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "algo/HyperParams.h"
#include "base/Exception.h"
#include "base/NumberText.h"
#include "base/StreamText.h"
#include "external/booster/Booster.h"
#include "external/json/LimitedJson.h"
#include "readdata/io/OutputGroup.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

using nlohmann::json;

namespace {

const std::string kAlgo = "LongReadSV";

// The range of a positive number of single precision, rounded inwards.
constexpr double kSingleMin = 1.2e-38, kSingleMax = 3.4e38;
constexpr const char* kSingleMinText = "1.2e-38";

[[noreturn]] void trainError(const std::string& text) {
    throw RuntimeError(kAlgo + text);
}

[[noreturn]] void boosterError(const std::string& text) {
    throw RuntimeError(kAlgo + text + ": " + BoosterGetLastError());
}

// The booster's parameters with their defaults, in the order of its
// parameter text. The file's hyper_param sets the tunable ones; the others
// are the model's own.
struct BoosterDefault {
    const char* key;
    const char* value; // null: the run's thread count
    bool tunable;
};
const BoosterDefault kBoosterDefaults[] = {
    {"objective", "binary", false},
    {"boosting", "gbdt", false},
    {"metric", "binary_logloss,binary_error", false},
    {"num_trees", "10000", true},
    {"early_stopping_round", "1000", true},
    {"learning_rate", "0.05", true},
    {"num_leaves", "21", true},
    {"feature_fraction", "0.6", true},
    {"bagging_freq", "5", true},
    {"bagging_fraction", "0.8", true},
    {"min_data_in_leaf", "20", false},
    {"max_depth", "-1", false},
    {"min_child_weight", "10", false},
    {"min_split_gain", "0", false},
    {"reg_alpha", "0.5", false},
    {"reg_lambda", "0.07", false},
    {"seed", "2019", true},
    {"verbosity", "-1", false},
    {"num_threads", nullptr, false},
    {"scale_pos_weight", "10", true},
};

const BoosterDefault* boosterDefault(const std::string& key) {
    for (const BoosterDefault& d : kBoosterDefaults)
        if (key == d.key) return &d;
    return nullptr;
}

bool tunable(const std::string& key) {
    const BoosterDefault* d = boosterDefault(key);
    return d && d->tunable;
}

std::string joined(const std::vector<std::string>& keys) {
    std::string s;
    for (const std::string& k : keys) s += (s.empty() ? "" : ", ") + k;
    return s;
}

// The keys of the training file, in the order training reads them.
const char* const kTopKeys[] = {"model_id", "train_data",  "valid_data",   "test_data",
                                "features", "hyper_param", "other_options"};

std::string topKeys() {
    return joined(std::vector<std::string>(std::begin(kTopKeys), std::end(kTopKeys)));
}

// "num_trees, early_stopping_round, ...": the keys hyper_param sets.
std::string tunableKeys() {
    std::vector<std::string> keys;
    for (const BoosterDefault& d : kBoosterDefaults)
        if (d.tunable) keys.push_back(d.key);
    return joined(keys);
}

// Greater is better once multiplied by its direction.
int metricDirection(const std::string& name) {
    static const std::map<std::string, int> directions = {{"binary_logloss", -1}, {"binary_error", -1}};
    const auto it = directions.find(name);
    if (it == directions.end()) trainError(": Model Training: Evaluation metrics do not exist.");
    return it->second;
}

// The booster keys the file may set, each read as its rule says; the
// trainers share the rules of the keys both take. The ranges are those the
// booster takes, so that a value it would refuse fails the set-up rather
// than the training.
std::vector<HyperParamRule> tunableRules() {
    std::vector<HyperParamRule> rules(std::begin(kBoosterHyperParamRules), std::end(kBoosterHyperParamRules));
    for (HyperParamRule& r : rules) {
        // 0 rounds: no early stopping, the trees are all grown.
        if (std::string(r.key) == "early_stopping_round") r.lo = 0;
        // A tree of one leaf makes no split.
        if (std::string(r.key) == "num_leaves") r.lo = 2;
    }
    rules.push_back({"seed", true, INT_MIN, INT_MAX, false});
    rules.push_back({"scale_pos_weight", false, 0, kSingleMax, true});
    return rules;
}

// What the booster would refuse of a value its rule takes, or how the text
// differs from the number as the program writes it; empty when neither.
std::string beyondTheRule(const HyperParamRule& rule, const std::string& value) {
    if (rule.integer) {
        // Base-10 digits, a minus sign for a negative number, and no 0
        // before another digit, as the program writes a whole number: a
        // "+20" or "020" is a typo or a file made for another reader.
        const char* digits = value.c_str() + (value[0] == '-' || value[0] == '+' ? 1 : 0);
        const bool plus = value[0] == '+', padded = digits[0] == '0' && digits[1] != '\0';
        if (!plus && !padded) return std::string();
        long n = 0;
        parseWholeLongInRange(value.c_str(), IntDigits::Decimal, LONG_MIN, LONG_MAX, n);
        return std::string(plus ? "a plus sign before its digits" : "a 0 before its other digits") +
               ": write " + std::to_string(n);
    }
    // The booster keeps its rates and weights in single precision, which
    // holds no positive number below kSingleMin.
    double d = 0;
    parseWholeDouble(value.c_str(), d);
    const std::string key = rule.key;
    const bool single = key == "learning_rate" || key == "feature_fraction" || key == "scale_pos_weight";
    if (single && d > 0 && d < kSingleMin)
        return "out of range: a number at least " + std::string(kSingleMinText) +
               " is needed, as the booster holds it in single precision";
    return std::string();
}

json readParams(const std::string& path) {
    std::stringstream ss;
    // The file is read when it is checked and again for the training: one
    // given as a pipe is read from its kept bytes the second time.
    const std::unique_ptr<std::istream> in = StreamText::openStream(path);
    if (!*in) trainError(": Model parameter file " + path + " is not readable");
    if (!StreamText::isStream(path)) RunInputs::add(path);
    ss << in->rdbuf();
    json j;
    try {
        j = LimitedJson::parse(ss.str());
    } catch (const json::exception& e) {
        trainError(": Failed to parse hyper parameter file " + path + ": " + e.what());
    }
    const std::string twice = jsonKeyGivenTwice(ss.str());
    if (!twice.empty())
        throw InvalidArgument(kAlgo + ": Hyper parameter " + twice + " is given twice in file " + path +
                              ": give each key once");
    return j;
}

// A member that must be a string when present.
bool stringOf(const json& j, const char* key, std::string& out, const std::string& path) {
    if (!j.is_object() || !j.contains(key)) return false;
    if (!j.at(key).is_string())
        trainError(": Model parameter file " + path + ": " + key + " is not a string");
    out = j.at(key).get<std::string>();
    return true;
}

// Checks the file's members; with `warn`, warns of the booster keys that
// hyper_param names and training keeps at its own values.
void checkCommon(const json& j, const std::string& path, bool warn) {
    std::string s;
    if (!j.is_object() || !j.contains("model_id"))
        throw InvalidArgument(kAlgo + ": Missing model_id in Model Parameters File.");
    if (!j.contains("train_data") || !j.contains("valid_data"))
        throw InvalidArgument(kAlgo +
                              ": Missing required train_data and valid_data in Model Parameters File.");
    // Training reads these keys alone: any other, a misspelt one above all,
    // would be dropped without a word and the model trained without it.
    std::vector<std::string> unknownTop;
    for (auto it = j.begin(); it != j.end(); ++it)
        if (std::find(std::begin(kTopKeys), std::end(kTopKeys), it.key()) == std::end(kTopKeys))
            unknownTop.push_back(LimitedJson::shown(it.key()));
    if (!unknownTop.empty())
        throw InvalidArgument(kAlgo + ": Unknown key " + joined(unknownTop) + " in file " + path +
                              ": training reads " + topKeys());
    for (const char* key : {"model_id", "train_data", "valid_data", "test_data", "features"})
        stringOf(j, key, s, path);
    if (j.contains("hyper_param")) {
        const json& h = j.at("hyper_param");
        if (!h.is_object()) trainError(": Model parameter file " + path + ": hyper_param is not an object");
        // Training reads only the tunable keys: any other key, a misspelt
        // one above all, would be dropped without a word.
        std::vector<std::string> unknown, fixed;
        for (auto it = h.begin(); it != h.end(); ++it) {
            if (!it.value().is_string())
                trainError(": Model parameter file " + path + ": hyper_param." + it.key() +
                           " is not a string");
            // Each value one number, whole and in its range: nothing that
            // could smuggle further parameters into the booster's text, and
            // no count the booster would take as "none" ("0", "-5").
            const std::vector<HyperParamRule> rules = tunableRules();
            const HyperParamRule* rule = findHyperParamRule(rules.data(), rules.size(), it.key());
            if (!rule) (boosterDefault(it.key()) ? fixed : unknown).push_back(it.key());
            const std::string value = it.value().get<std::string>();
            std::string why = rule ? hyperParamProblem(*rule, value) : std::string();
            if (rule && why.empty()) why = beyondTheRule(*rule, value);
            if (!why.empty())
                throw InvalidArgument(kAlgo + ": invalid hyper_param " + it.key() + " \"" +
                                      LimitedJson::shown(value) + "\" in file " + path + ": " + why);
        }
        if (!unknown.empty())
            throw InvalidArgument(kAlgo + ": Unknown hyper parameter " + joined(unknown) +
                                  " (in hyper_param) in file " + path + ": training reads " + tunableKeys() +
                                  " in hyper_param");
        for (size_t k = 0; warn && k < fixed.size(); ++k)
            fprintf(stderr,
                    "Warning: %s: hyper parameter %s (in hyper_param) in file %s is not tunable and is "
                    "ignored: training reads %s in hyper_param\n",
                    kAlgo.c_str(), fixed[k].c_str(), path.c_str(), tunableKeys().c_str());
    }
    if (j.contains("other_options")) {
        const json& o = j.at("other_options");
        if (!o.is_object()) trainError(": Model parameter file " + path + ": other_options is not an object");
        // A model holds only what its user reads: a key it does not read
        // would leave the caller at its default without a word.
        std::vector<std::string> unknown;
        const std::vector<std::string>& taken = CandidateModel::otherOptionKeys();
        for (auto it = o.begin(); it != o.end(); ++it)
            if (std::find(taken.begin(), taken.end(), it.key()) == taken.end()) unknown.push_back(it.key());
        if (!unknown.empty())
            throw InvalidArgument(kAlgo + ": Unknown other option " + joined(unknown) +
                                  " (in other_options) in file " + path + ": calling reads " + joined(taken) +
                                  " in other_options");
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!it.value().is_string())
                trainError(": Model parameter file " + path + ": other_options." + it.key() +
                           " is not a string");
            // Read as the model's user reads it, so that a model that could
            // not be used is never written.
            int32_t setting = 0;
            const std::string value = it.value().get<std::string>();
            const std::string why = CandidateModel::otherOptionProblem(it.key(), value, setting);
            if (!why.empty())
                throw InvalidArgument(kAlgo + ": Model parameter file " + path + ": other_options " +
                                      it.key() + " \"" + LimitedJson::shown(value) + "\" " + why);
        }
    }
    std::string features;
    if (stringOf(j, "features", features, path) && !features.empty()) {
        bool any = false;
        for (const std::string& p : splitList(features, ','))
            for (const std::string& n : CandidateModel::featureNames()) any = any || p == n;
        if (!any)
            throw InvalidArgument(kAlgo + ": Model parameter file " + path +
                                  ": features names no known feature");
        // A misspelt name would leave its feature out of the model while
        // the others train.
        const std::vector<std::string>& names = CandidateModel::featureNames();
        std::vector<std::string> unknownNames;
        for (const std::string& p : splitList(features, ','))
            if (!p.empty() && std::find(names.begin(), names.end(), p) == names.end())
                unknownNames.push_back(LimitedJson::shown(p));
        if (!unknownNames.empty())
            throw InvalidArgument(kAlgo + ": Unknown feature " + joined(unknownNames) +
                                  " (in features) in file " + path + ": the features are " + joined(names));
    }
}

std::string paramText(const std::vector<std::pair<std::string, std::string>>& params) {
    std::string s;
    for (const auto& kv : params) s += kv.first + "=" + kv.second + " ";
    return s;
}

void setParam(std::vector<std::pair<std::string, std::string>>& params, const std::string& key,
              const std::string& value) {
    for (auto& kv : params)
        if (kv.first == key) {
            kv.second = value;
            return;
        }
    params.emplace_back(key, value);
}

std::string paramOf(const std::vector<std::pair<std::string, std::string>>& params, const std::string& key) {
    for (const auto& kv : params)
        if (kv.first == key) return kv.second;
    return "";
}

void readSets(const std::vector<std::string>& files, std::deque<CandidateModel::CandidateData>& rows) {
    for (const std::string& f : files)
        // A table that stops early would train on part of the data.
        if (!readTrainingCsv(f, rows)) trainError(": training table " + f + " could not be read to its end");
}

} // namespace

CandidateModelTrain::CandidateModelTrain(int threads) : threads_(threads < 1 ? 1 : threads) {}

void CandidateModelTrain::checkParamFile(const std::string& path) const {
    checkCommon(readParams(path), path, true);
}

void CandidateModelTrain::train(const std::string& paramFile, CandidateModel& model,
                                const std::string& output) {
    std::vector<std::pair<std::string, std::string>> dataParams = {
        {"header", "false"},   {"label_column", "0"},           {"verbosity", "-1"},
        {"two_round", "true"}, {"subsample_for_bin", "300000"}, {"bin_construct_sample_cnt", "300000"},
    };
    std::vector<std::pair<std::string, std::string>> boosterParams;
    for (const BoosterDefault& d : kBoosterDefaults)
        boosterParams.emplace_back(d.key, d.value ? d.value : std::to_string(threads_));
    const json j = readParams(paramFile);
    // checkParamFile, called first, has warned.
    checkCommon(j, paramFile, false);
    model.version = CandidateModel::kVersion;
    if (j.contains("other_options"))
        for (auto it = j.at("other_options").begin(); it != j.at("other_options").end(); ++it)
            model.otherOptions[it.key()] = it.value().get<std::string>();
    model.id = j.at("model_id").get<std::string>();
    const std::vector<std::string> trainFiles = splitList(j.at("train_data").get<std::string>(), ',');
    const std::vector<std::string> validFiles = splitList(j.at("valid_data").get<std::string>(), ',');
    if (trainFiles.empty()) {
        std::cout << "No training data, dump dummy model to " << output << std::endl;
        model.saveModel(output);
        return;
    }
    std::vector<std::string> testFiles;
    if (j.contains("test_data")) testFiles = splitList(j.at("test_data").get<std::string>(), ',');
    if (j.contains("features")) {
        const std::vector<std::string> names = splitList(j.at("features").get<std::string>(), ',');
        model.selectFeatures(std::set<std::string>(names.begin(), names.end()));
    }
    if (j.contains("hyper_param"))
        for (auto it = j.at("hyper_param").begin(); it != j.at("hyper_param").end(); ++it)
            overrides_[it.key()] = it.value().get<std::string>();
    readSets(trainFiles, train_);
    readSets(validFiles, valid_);
    readSets(testFiles, test_);
    std::string categorical;
    for (int c : model.categoricalColumns()) categorical += std::to_string(c) + ",";
    if (!categorical.empty()) categorical.pop_back();
    setParam(dataParams, "categorical_feature", categorical);
    for (const auto& kv : overrides_)
        if (tunable(kv.first)) setParam(boosterParams, kv.first, kv.second);
    const int32_t cols = static_cast<int32_t>(model.selectedCount());
    std::vector<double> mTrain, mValid, mTest;
    std::vector<float> lTrain, lValid, lTest;
    const int nTrain = model.buildFeatureMatrix(train_, mTrain, true);
    const int nValid = model.buildFeatureMatrix(valid_, mValid, true);
    const int nTest = model.buildFeatureMatrix(test_, mTest, true);
    buildLabelVector(train_, lTrain, true);
    buildLabelVector(valid_, lValid, true);
    buildLabelVector(test_, lTest, true);
    const std::string boosterText = paramText(boosterParams), dataText = paramText(dataParams);
    if (verbose) std::cout << "Params used:\n" << boosterText << "\n" << dataText << std::endl;
    void *dTrain = nullptr, *dValid = nullptr, *dTest = nullptr;
    struct Free {
        void** d;
        ~Free() {
            if (*d) BoosterDatasetFree(*d);
        }
    } f1{&dTrain}, f2{&dValid}, f3{&dTest};
    if (BoosterDatasetCreateFromMat(mTrain.data(), BOOSTER_DTYPE_FLOAT64, nTrain, cols, 1, dataText.c_str(),
                                    nullptr, &dTrain) != 0)
        boosterError(": Failed to create training set data");
    if (BoosterDatasetSetField(dTrain, "label", lTrain.data(), nTrain, BOOSTER_DTYPE_FLOAT32) != 0)
        boosterError(": Failed to create training set target");
    if (BoosterDatasetCreateFromMat(mValid.data(), BOOSTER_DTYPE_FLOAT64, nValid, cols, 1, dataText.c_str(),
                                    dTrain, &dValid) != 0)
        boosterError(": Failed to create validation set data");
    if (BoosterDatasetSetField(dValid, "label", lValid.data(), nValid, BOOSTER_DTYPE_FLOAT32) != 0)
        boosterError(": Failed to create validation set target");
    const bool hasTest = nTest > 0;
    if (hasTest) {
        if (BoosterDatasetCreateFromMat(mTest.data(), BOOSTER_DTYPE_FLOAT64, nTest, cols, 1, dataText.c_str(),
                                        dTrain, &dTest) != 0)
            boosterError(": Failed to create test set data");
        if (BoosterDatasetSetField(dTest, "label", lTest.data(), nTest, BOOSTER_DTYPE_FLOAT32) != 0)
            boosterError(": Failed to create test set target");
    }
    void* booster = nullptr;
    if (BoosterCreate(dTrain, boosterText.c_str(), &booster) != 0)
        boosterError(": Failed to initiate booster");
    model.booster = booster;
    if (BoosterAddValidData(booster, dValid) != 0)
        boosterError(": failed to load validation data to booster");
    if (hasTest && BoosterAddValidData(booster, dTest) != 0)
        boosterError(": failed to load test data to booster");
    int metrics = 0;
    if (BoosterGetEvalCounts(booster, &metrics) != 0)
        boosterError(": Model Training: Get evaluation metrics.");
    std::vector<std::vector<char>> bufs(static_cast<size_t>(metrics), std::vector<char>(256));
    std::vector<char*> ptrs;
    for (auto& b : bufs) ptrs.push_back(b.data());
    int got = 0;
    size_t need = 0;
    if (BoosterGetEvalNames(booster, metrics, &got, 256, &need, ptrs.data()) != 0)
        boosterError(": Model Training: Get evaluation metrics names.");
    metricNames_.assign(ptrs.begin(), ptrs.end());
    best_.assign(static_cast<size_t>(metrics), -std::numeric_limits<double>::infinity());
    bestIter_.assign(static_cast<size_t>(metrics), 0);
    bestMessage_.assign(static_cast<size_t>(metrics), "");
    // Both were checked whole and in range when the file was read.
    long numTrees = 0, earlyStop = 0;
    parseWholeLongInRange(paramOf(boosterParams, "num_trees").c_str(), IntDigits::Decimal, 1, INT_MAX,
                          numTrees);
    parseWholeLongInRange(paramOf(boosterParams, "early_stopping_round").c_str(), IntDigits::Decimal, 0,
                          INT_MAX, earlyStop);
    bool finished = false;
    for (int i = 0; i < numTrees && !finished; ++i) {
        int done = 0;
        if (BoosterUpdateOneIter(booster, &done) != 0) boosterError(": Model Training: Error updating.");
        finished = done != 0 || checkEarlyStop(booster, i, static_cast<int>(earlyStop), hasTest);
        if (finished && verbose) {
            std::vector<double> imp(static_cast<size_t>(cols));
            if (BoosterFeatureImportance(booster, -1, 0, imp.data()) == 0) {
                std::cout << "Feature importance: ";
                for (double v : imp) std::cout << v << ",";
                std::cout << std::endl;
            }
        }
    }
    if (!output.empty()) {
        std::cout << "Write out model to " << output << std::endl;
        // Read back below, as a check of what was written.
        OutputGroup saved(OutputGroup::kOfItsOwn);
        model.saveModel(output);
        saved.publish();
    }
    std::cout << "Test load model " << output << std::endl;
    CandidateModel reloaded;
    reloaded.loadModel(output);
    auto evaluate = [&](const char* what, std::deque<CandidateModel::CandidateData>& rows) {
        reloaded.predict(rows, true);
        int64_t c[4];
        const double rate = evalErrorRate(rows, c);
        std::cout << "Evaluate on " << what << " score " << rate << " matrix " << c[0] << " " << c[1] << " "
                  << c[2] << " " << c[3] << std::endl;
    };
    evaluate("train_data", train_);
    evaluate("valid_data", valid_);
    if (!test_.empty()) evaluate("test_data", test_);
}

std::string CandidateModelTrain::evalIteration(void* booster, int iter, int earlyStop, bool hasTest) {
    std::string result, buffer;
    std::vector<double> values(metricNames_.size());
    int n = 0;
    auto line = [&](const char* set, size_t m) {
        std::ostringstream os;
        os << "Iteration:" << iter << ", " << set << " " << metricNames_[m] << " : " << values[m];
        return os.str();
    };
    if (verbose) {
        if (BoosterGetEval(booster, 0, &n, values.data()) != 0)
            boosterError(": Model Training: Get evaluation result.");
        for (size_t m = 0; m < values.size(); ++m)
            if (earlyStop > 0) buffer += line("training", m) + "\n";
    }
    if (earlyStop > 0 || verbose) {
        if (BoosterGetEval(booster, 1, &n, values.data()) != 0)
            boosterError(": Model Training: Get evaluation result for validation.");
        for (size_t m = 0; m < values.size(); ++m) {
            if (earlyStop <= 0) continue;
            buffer += line("valid", m) + "\n";
            if (!result.empty()) continue;
            const double signedValue = metricDirection(metricNames_[m]) * values[m];
            if (signedValue > best_[m]) {
                best_[m] = signedValue;
                bestIter_[m] = iter;
                bestMessage_[m] = buffer;
            } else if (iter - bestIter_[m] >= earlyStop) {
                result = bestMessage_[m];
            }
        }
    }
    if (hasTest && verbose) {
        if (BoosterGetEval(booster, 2, &n, values.data()) != 0)
            boosterError(": Model Training: Get evaluation result.");
        for (size_t m = 0; m < values.size(); ++m)
            if (earlyStop > 0) buffer += line("testing", m) + "\n";
    }
    return result;
}

bool CandidateModelTrain::checkEarlyStop(void* booster, int iter, int earlyStop, bool hasTest) {
    const std::string text = evalIteration(booster, iter, earlyStop, hasTest);
    if (text.empty()) return false;
    for (int k = 0; k < earlyStop; ++k)
        if (BoosterRollbackOneIter(booster) != 0) boosterError(": Model Training: Error rolling back.");
    return true;
}

} // namespace quiravel
