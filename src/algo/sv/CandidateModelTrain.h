// Training of the candidate model (stage 98): from a JSON parameter file
// naming training, validation and test CSV files, a booster is fitted on
// the training rows, stopped early on the validation rows (the iterations
// after the best one are rolled back), written as a model file, reloaded and
// evaluated on every set.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/sv/CandidateModel.h"

namespace quiravel {

class CandidateModelTrain {
public:
    explicit CandidateModelTrain(int threads);

    // Throws on the first problem of the parameter file: unreadable, not
    // JSON, model_id, train_data or valid_data missing or not strings, a
    // key of hyper_param or other_options that no reader takes, a tunable
    // value that is not a plain number or one the booster would refuse,
    // features naming nothing known. Warns of the booster keys hyper_param
    // names that training does not tune.
    void checkParamFile(const std::string& path) const;
    // One training, written to `output` (when not empty).
    void train(const std::string& paramFile, CandidateModel& model, const std::string& output);

    bool verbose = false;

private:
    // Returns the best iteration's lines when training should stop.
    std::string evalIteration(void* booster, int iter, int earlyStop, bool hasTest);
    bool checkEarlyStop(void* booster, int iter, int earlyStop, bool hasTest);

    int threads_;
    std::map<std::string, std::string> overrides_;
    std::deque<CandidateModel::CandidateData> train_, valid_, test_;
    std::vector<std::string> metricNames_;
    std::vector<double> best_;
    std::vector<int> bestIter_;
    std::vector<std::string> bestMessage_;
};

} // namespace quiravel
