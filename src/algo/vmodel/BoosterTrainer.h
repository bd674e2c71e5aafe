// BoosterTrainer: trains one gradient-boosted model (SNP or INDEL) from the
// training, validation and test files of a variant type, one round at a
// time, with early stopping on the validation set, and gives its model text.
//
// The boosting calls go through BoosterCalls, the adapter's functions by
// default; tests give scripted ones. Every call's status is checked: a
// failure throws RuntimeError with the step's message and the adapter's
// reason. Handles are freed by the destructor, also during unwinding.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

// The boosting functions the trainer uses, with the adapter's signatures.
struct BoosterCalls {
    int (*datasetCreateFromFile)(const char*, const char*, void*, void**);
    int (*datasetSetField)(void*, const char*, const void*, int, int);
    int (*datasetFree)(void*);
    int (*create)(void*, const char*, void**);
    int (*addValidData)(void*, void*);
    int (*getNumClasses)(void*, int*);
    int (*getEvalCounts)(void*, int*);
    int (*getEvalNames)(void*, int, int*, size_t, size_t*, char**);
    int (*updateOneIter)(void*, int*);
    int (*getEval)(void*, int, int*, double*);
    int (*rollbackOneIter)(void*);
    int (*saveModelToString)(void*, int, int, int64_t, int64_t*, char*);
    int (*free)(void*);
    const char* (*lastError)();

    // The adapter's functions.
    static const BoosterCalls& library();
};

// An ordered parameter list in which a later entry of a name replaces the
// earlier one in place.
class BoosterParamList {
public:
    void set(const std::string& name, const std::string& value);
    bool has(const std::string& name) const;
    std::string get(const std::string& name) const;
    // "name=value name=value ..."
    std::string text() const;
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

class BoosterTrainer {
public:
    explicit BoosterTrainer(const BoosterCalls& calls = BoosterCalls::library()) : calls_(calls) {}
    ~BoosterTrainer();
    BoosterTrainer(const BoosterTrainer&) = delete;
    BoosterTrainer& operator=(const BoosterTrainer&) = delete;

    // files: training rows, training weights, validation rows, validation
    // weights, test rows, test weights.
    void setup(const BoosterParamList& params, const BoosterParamList& dataParams,
               const std::string files[6]);
    void run();
    // Evaluates the round and, when a metric has not improved for
    // early_stopping_round rounds, rolls those rounds back; true to stop.
    bool checkEarlyStop(int iteration);
    bool evalIteration(int iteration);
    // The model text, its terminating NUL kept.
    std::string saveModelToString();

    int rounds() const { return rounds_; }
    static std::vector<float> loadWeights(const std::string& path);

private:
    void check(int status, const char* what);

    const BoosterCalls& calls_;
    void* booster_ = nullptr;
    void* train_ = nullptr;
    void* valid_ = nullptr;
    void* test_ = nullptr;
    int num_trees_ = 0;
    int early_stopping_round_ = 0;
    int rounds_ = 0;
    std::vector<std::string> eval_names_;
    std::vector<double> values_;
    std::vector<double> best_score_;
    std::vector<int> best_iter_;
};

} // namespace quiravel
