// The per-record model interface of the somatic model algorithms: the
// scoring algorithm applies a model to each record, the training algorithm
// collects rows from each record. Engines work on clones; a clone's
// per-shard result is merged into the algorithm's own model in shard order.
#pragma once

#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

#include <memory>
#include <string>
#include <vector>

namespace quiravel {

class VariantContext;

// The inputs of a model algorithm: the header of each input VCF, in the
// algorithm's order. Owned by the algorithm, read by its models.
struct ModelInputs {
    std::vector<std::unique_ptr<VCFHeader>> inputHeaders;
};

class VariantModel {
public:
    class Result {
    public:
        virtual ~Result() = default;
    };

    explicit VariantModel(const ModelInputs& inputs) : inputs(inputs) {}
    virtual ~VariantModel() = default;
    VariantModel(const VariantModel&) = delete;
    VariantModel& operator=(const VariantModel&) = delete;

    // A model for one engine.
    virtual std::unique_ptr<VariantModel> clone() const = 0;
    // Collection hook: one raw record of input `input`.
    virtual void process(int input, const VCFCache::Event& record) {}
    // Scoring hook: converts and scores one raw record into `out`.
    virtual void apply(const VCFCache::Event& record, VariantContext& out) {}
    // At the start of a shard (and at initialisation).
    virtual void reset() {}
    // The shard's contribution; null when there is none.
    virtual std::unique_ptr<Result> getResult() { return nullptr; }
    // Adds one shard's result (null is ignored), in shard order.
    virtual void merge(std::unique_ptr<Result> result) {}
    // A one-line report for the end of the run.
    virtual std::string summary() const { return std::string(); }

    const ModelInputs& inputs;
};

} // namespace quiravel
