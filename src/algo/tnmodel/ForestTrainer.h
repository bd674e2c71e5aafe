// Training of one model type's forest from its rows, and the choice of its
// probability cutoff.
//
// Steps: the rows are shuffled with the C library's rand (seeded once by the
// training algorithm), split into training, test and validation lists by
// the training percentage, the training list rebalanced when fewer than 20%
// or more than 80% of the rows are positive; one single-tree forest per tree
// seed is trained as one task each on the task queue and the trees joined;
// the test rows are predicted (about 1,000 rows per task) and, of 49
// cutoffs from 0.02 to 0.98, the first with the highest sensitivity +
// specificity - 1 wins (0 when none is positive or all are NaN).
//
// The tuning report (when a stream is given) gets the parameter, dimension
// and per-cutoff lines; progress lines ("progress N%") go to standard error.
// Results do not depend on the number of threads.
#pragma once

#include "algo/tnmodel/TNModelTrain.h"
#include "external/rtrees/CvRTrees.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quiravel {

class thread_coop;

struct ForestParams {
    CvRTParams forest;
    float trainingPercentage = 1.0f;
};

struct TrainedModel {
    CvRTrees forest;
    float cutoff = 0;
    std::string modelType;
};

class ForestTrainer {
public:
    // Trains one model type; `seeds` holds one seed per tree. RuntimeError
    // "Failed to train model" when a tree cannot be trained.
    static void train(const RowSet& rows, const ForestParams& params, const uint32_t* seeds,
                      std::ostream* tuning, thread_coop* coop, TrainedModel& out);

    // The split of n shuffled rows: training, test and validation lists.
    static void split(const std::vector<int32_t>& shuffled, float percentage, std::vector<int32_t>& training,
                      std::vector<int32_t>& test, std::vector<int32_t>& validation);
    // rand()-driven Fisher-Yates shuffle, as the training uses it.
    static void shuffle(std::vector<int32_t>& list);
    // The 49 cutoffs.
    static std::vector<float> cutoffs();
    // Sensitivity + specificity - 1 per cutoff; the report block per cutoff.
    static std::vector<float> performances(const std::vector<float>& probabilities,
                                           const std::vector<int32_t>& labels,
                                           const std::vector<float>& cutoffs, std::ostream* tuning);
    // The first cutoff with the highest (not NaN, above 0) performance; 0
    // when there is none.
    static float choose(const std::vector<float>& cutoffs, const std::vector<float>& performances);
};

} // namespace quiravel
