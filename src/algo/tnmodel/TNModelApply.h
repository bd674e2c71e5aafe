// The per-record model of the scoring algorithm: applies a TNModel to each
// record and counts the records the model accepts. The algorithm's own
// object owns the TNModel; engine clones share it read-only.
#pragma once

#include "algo/tnmodel/TNModel.h"
#include "algo/tnmodel/VariantModel.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quiravel {

class TNModelApply : public VariantModel {
public:
    class Result : public VariantModel::Result {
    public:
        int32_t positives = 0;
        int32_t total = 0;
        float rate = 0;
    };

    // Loads the model file and compiles its features against the inputs.
    TNModelApply(const ModelInputs& inputs, const std::string& modelPath);
    // A clone's constructor: the shared model, counters zero.
    TNModelApply(const ModelInputs& inputs, std::shared_ptr<const TNModel> model);

    std::unique_ptr<VariantModel> clone() const override;
    void apply(const VCFCache::Event& record, VariantContext& out) override;
    void reset() override;
    std::unique_ptr<VariantModel::Result> getResult() override;
    void merge(std::unique_ptr<VariantModel::Result> result) override;
    // "Total predicted positive cases: P, out of total T records. The rate is R"
    std::string summary() const override;

    std::shared_ptr<const TNModel> model;
    bool sharedModel = false;
    int32_t positives = 0;
    int32_t total = 0;
    float rate = 0;
};

} // namespace quiravel
