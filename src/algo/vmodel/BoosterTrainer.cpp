/*
 * Trains a boosted-tree model through a table of function pointers and returns it as text. setup()
 * loads weights and data sets, makes the booster and sizes the per-metric arrays; run() then adds
 * rounds until the tree limit, the booster's own finish signal or a stale validation metric ends
 * it. saveModelToString() comes last, and all three work on the same booster handle.
 */
#include "algo/vmodel/BoosterTrainer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "base/Exception.h"
#include "external/booster/Booster.h"

namespace quiravel {

namespace {

// Larger is better after multiplying by the sign.
const std::map<std::string, int> kMetricDirection = {{"multi_logloss", -1}, {"multi_error", -1}};

} // namespace

// The table is filled by position, so its order has to follow the fields of BoosterCalls. Some
// entries share a signature, such as datasetFree, rollbackOneIter and free, and would compile even
// if swapped.
const BoosterCalls& BoosterCalls::library() {
    static const BoosterCalls calls = {
        BoosterDatasetCreateFromFile,
        BoosterDatasetSetField,
        BoosterDatasetFree,
        BoosterCreate,
        BoosterAddValidData,
        BoosterGetNumClasses,
        BoosterGetEvalCounts,
        BoosterGetEvalNames,
        BoosterUpdateOneIter,
        BoosterGetEval,
        BoosterRollbackOneIter,
        BoosterSaveModelToString,
        BoosterFree,
        BoosterGetLastError,
    };
    return calls;
}

void BoosterParamList::set(const std::string& name, const std::string& value) {
    for (auto& e : entries_) {
        if (e.first == name) {
            e.second = value;
            return;
        }
    }
    entries_.emplace_back(name, value);
}

bool BoosterParamList::has(const std::string& name) const {
    for (auto& e : entries_)
        if (e.first == name) return true;
    return false;
}

// An absent name and an empty value both give an empty string; has() tells them apart.
std::string BoosterParamList::get(const std::string& name) const {
    for (auto& e : entries_)
        if (e.first == name) return e.second;
    return "";
}

std::string BoosterParamList::text() const {
    std::string t;
    for (auto& e : entries_) t += e.first + "=" + e.second + " ";
    return t;
}

BoosterTrainer::~BoosterTrainer() {
    // The booster was created from train_ and had the other sets added to it, so it is freed
    // before them. The null checks cover a setup() that threw part-way.
    if (booster_) calls_.free(booster_);
    if (train_) calls_.datasetFree(train_);
    if (valid_) calls_.datasetFree(valid_);
    if (test_) calls_.datasetFree(test_);
}

void BoosterTrainer::check(int status, const char* what) {
    if (status < 0) {
        const char* why = calls_.lastError ? calls_.lastError() : "";
        throw RuntimeError(err_msg("Model Training: %s %s", what, why ? why : ""));
    }
}

std::vector<float> BoosterTrainer::loadWeights(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) throw RuntimeError(err_msg("Model Training: Error loading weights"));
    std::vector<float> w;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        // A blank line ends the list, even with more lines after it.
        if (line[0] == '\n' || line[0] == '\0') break;
        w.push_back(static_cast<float>(strtod(line, nullptr)));
    }
    fclose(f);
    return w;
}

void BoosterTrainer::setup(const BoosterParamList& params, const BoosterParamList& dataParams,
                           const std::string files[6]) {
    if (!params.has("num_trees") || !params.has("early_stopping_round"))
        throw RuntimeError(err_msg("Model Training: Hyperparameters are missing"));
    const std::vector<float> wTrain = loadWeights(files[1]);
    const std::vector<float> wValid = loadWeights(files[3]);
    const std::vector<float> wTest = loadWeights(files[5]);
    // atoi gives 0 for text that is not a number: zero trees make run() do nothing, and zero
    // stopping rounds switch evaluation off.
    num_trees_ = atoi(params.get("num_trees").c_str());
    early_stopping_round_ = atoi(params.get("early_stopping_round").c_str());
    const std::string p = params.text(), d = dataParams.text();
    check(calls_.datasetCreateFromFile(files[0].c_str(), d.c_str(), nullptr, &train_),
          "Import training data.");
    check(calls_.datasetSetField(train_, "weight", wTrain.data(), static_cast<int>(wTrain.size()),
                                 BOOSTER_DTYPE_FLOAT32),
          "Setting weights for training");
    // train_ is passed as the reference here and for the test data, so it has to be loaded first.
    check(calls_.datasetCreateFromFile(files[2].c_str(), d.c_str(), train_, &valid_),
          "Import validation data.");
    check(calls_.datasetSetField(valid_, "weight", wValid.data(), static_cast<int>(wValid.size()),
                                 BOOSTER_DTYPE_FLOAT32),
          "Setting weights for validation data");
    check(calls_.create(train_, p.c_str(), &booster_), "Model Initialization.");
    // The validation set is added before the test set because evalIteration() asks for data index
    // 1, the first set added.
    check(calls_.addValidData(booster_, valid_), "Add validation data.");
    // An empty weight list means there is no test set, and files[4] is then left unread.
    if (!wTest.empty()) {
        check(calls_.datasetCreateFromFile(files[4].c_str(), d.c_str(), train_, &test_),
              "Import testing data.");
        check(calls_.datasetSetField(test_, "weight", wTest.data(), static_cast<int>(wTest.size()),
                                     BOOSTER_DTYPE_FLOAT32),
              "Setting weights for testing");
        check(calls_.addValidData(booster_, test_), "Add testing data.");
    }
    int classes = 0, n = 0;
    check(calls_.getNumClasses(booster_, &classes), "Get number of classes.");
    check(calls_.getEvalCounts(booster_, &n), "Get evaluation metrics.");
    std::vector<std::vector<char>> bufs(n, std::vector<char>(256));
    std::vector<char*> ptrs;
    for (auto& b : bufs) ptrs.push_back(b.data());
    int got = 0;
    size_t need = 0;
    check(calls_.getEvalNames(booster_, n, &got, 256, &need, ptrs.data()), "Get evaluation metrics names.");
    eval_names_.clear();
    for (int i = 0; i < n; ++i) eval_names_.emplace_back(bufs[i].data());
    // getEval() writes into values_, so it needs one slot per metric. Starting at minus infinity
    // lets the first finite score become the best.
    values_.assign(n, 0.0);
    best_score_.assign(n, -std::numeric_limits<double>::infinity());
    best_iter_.assign(n, 0);
}

void BoosterTrainer::run() {
    int finished = 0;
    for (int iteration = 0; iteration < num_trees_; ++iteration) {
        if (finished) break;
        check(calls_.updateOneIter(booster_, &finished), "Error updating.");
        ++rounds_;
        // When the update itself reports the end, the round is counted but not evaluated, and
        // nothing is rolled back.
        if (!finished) finished = checkEarlyStop(iteration) ? 1 : 0;
    }
}

bool BoosterTrainer::checkEarlyStop(int iteration) {
    const bool stop = evalIteration(iteration);
    if (stop) {
        // With 3 stopping rounds and the best score at iteration 4, the stop comes at iteration 7.
        // Of the 8 rounds built by then 3 are removed, which leaves iterations 0 to 4.
        for (int i = 0; i < early_stopping_round_; ++i) {
            check(calls_.rollbackOneIter(booster_), "Error rolling back.");
            --rounds_;
        }
    }
    return stop;
}

bool BoosterTrainer::evalIteration(int iteration) {
    if (early_stopping_round_ < 1) return false;
    int n = 0;
    check(calls_.getEval(booster_, 1, &n, values_.data()), "Get evaluation result for validation.");
    for (size_t m = 0; m < eval_names_.size(); ++m) {
        auto dir = kMetricDirection.find(eval_names_[m]);
        if (dir == kMetricDirection.end())
            throw RuntimeError(err_msg("Model Training: Evaluation metrics do not exist."));
        // Losses are negated, so a loss of 0.4 scores -0.4 and beats -0.5. An equal score is no
        // improvement, and a metric without a finite best yet cannot cause a stop.
        const double score = dir->second * values_[m];
        if (score > best_score_[m]) {
            best_score_[m] = score;
            best_iter_[m] = iteration;
        } else if (best_score_[m] > -std::numeric_limits<double>::infinity() &&
                   iteration - best_iter_[m] >= early_stopping_round_) {
            return true;
        }
    }
    return false;
}

std::string BoosterTrainer::saveModelToString() {
    int64_t len = 0;
    // The first call has no buffer and gives the length; the second fills a string of that size.
    check(calls_.saveModelToString(booster_, 0, 0, 0, &len, nullptr), "Saving the model.");
    std::string text(static_cast<size_t>(len), '\0');
    int64_t len2 = 0;
    check(calls_.saveModelToString(booster_, 0, 0, len, &len2, &text[0]), "Saving the model.");
    return text;
}

} // namespace quiravel
