// Random-forest classifiers for the somatic models: a small value type over
// the forest library underneath, with the calls the models make (train on
// dense float rows, the share of trees voting for class 1, write and read as
// a YAML document under a node name) and the joining of single-tree forests
// into one.
//
// Missing values. The library underneath takes no missing mask when it
// trains and orders NaN arbitrarily, so training replaces every value that
// is NaN or marked missing by one finite sentinel, kMissingSentinel, which
// every learned split sends right (it lies above any real split point).
// Prediction passes values unchanged: a NaN fails every "value <= split"
// test and goes right as well. Surrogate splits are not available
// underneath: use_surrogates is kept in the parameters and reported by the
// callers, not passed on.
//
// Randomness: the random choices of training draw from the calling thread's
// generator of the library; setThreadSeed makes a training depend only on
// the seed, whatever the thread.
//
// Errors are thrown as std::runtime_error (the library's own exceptions
// derive from std::exception and pass through). A trained or read forest is
// immutable; predict_prob may be called from several threads at once.
#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

struct CvRTParams {
    int max_depth = 5;
    int min_sample_count = 10;
    float regression_accuracy = 0;
    bool use_surrogates = false;
    int max_categories = 10;
    bool calc_var_importance = false;
    int nactive_vars = 0;
    int max_num_of_trees_in_the_forest = 50;
    float forest_accuracy = 0.1f;
    int termcrit_type = 1; // 1: stop at the tree count; 2: at the accuracy; 3: either
};

class CvRTrees {
public:
    static constexpr float kMissingSentinel = FLT_MAX / 4;

    CvRTrees();
    ~CvRTrees();
    CvRTrees(CvRTrees&&) noexcept;
    CvRTrees& operator=(CvRTrees&&) noexcept;

    // Rows of `cols` values in X (row-major), one 0/1 response per row in Y;
    // varType holds cols + 1 bytes (0 numerical, 1 categorical; the last is
    // the response's); missing is null or one byte per value (1: missing).
    // False when the library declines to train.
    bool train(const float* X, int rows, int cols, const float* Y, const uint8_t* varType,
               const uint8_t* missing, const CvRTParams& params);
    // The share of trees voting for class 1; a class never seen in training
    // has share 0. The row holds getVarCount() values; missing is ignored
    // (values go to the library as they are).
    float predict_prob(const float* row, const uint8_t* missing = nullptr) const;

    bool trained() const;
    int getTreeCount() const;
    int getVarCount() const;
    double getOOBError() const;

    // A complete YAML document holding the forest under `name`.
    std::string write(const char* name) const;
    // Replaces the forest by the one under `name` of a YAML document.
    void read(const std::string& text, const char* name);

    // Seeds the calling thread's generator of the library; 0 seeds as
    // 4294967295.
    static void setThreadSeed(uint64_t seed);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Joins forests written by CvRTrees::write (under "my_model") into one
// document: the first text's forest-level entries, the trees of all texts in
// order, oob_error the tree-weighted mean, ntrees the sum and var_importance
// the tree-weighted sum of the texts' importances.
std::string mergeForests(const std::vector<std::string>& texts);

} // namespace quiravel
