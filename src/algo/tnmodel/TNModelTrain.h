// The per-record model of the training algorithm: one feature row and one
// label for every record of every call set ("input") file, the label taken
// from the pair's truth file. Rows are kept per model type ("SNP", "INDEL").
//
// The inputs' headers come in pairs: truth 0, input 0, truth 1, input 1, ...
// A record is tagged 2i (truth of pair i) or 2i + 1 (input of pair i); the
// engine hands a pair's records over sorted by position, end and tag, so an
// input record meets the latest truth record of its pair. It is labelled 1
// when that truth record lies on the same contig, overlaps it and has the
// same REF and ALT texts.
//
// Engines work on clones, which share the compiled feature expressions;
// rows move out per shard and are merged in shard order.
#pragma once

#include "algo/tnmodel/VariantExpression.h"
#include "algo/tnmodel/VariantModel.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

struct RowSet {
    std::deque<std::vector<double>> rows;
    std::deque<int32_t> labels;
};

class TNModelTrain : public VariantModel {
public:
    class Result : public VariantModel::Result {
    public:
        explicit Result(size_t modelTypeCount) : rowSets(modelTypeCount) {}
        std::vector<RowSet> rowSets;
    };

    // Compiles the features against every input file's header; RuntimeError
    // "<expression error>. Please use Quiravel Palvorn tumor/normal vcf as
    // input." when one does not compile.
    TNModelTrain(const ModelInputs& inputs, const std::vector<std::string>& snpFeatures,
                 const std::vector<std::string>& indelFeatures);

    std::unique_ptr<VariantModel> clone() const override;
    void process(int index, const VCFCache::Event& record) override;
    void reset() override;
    std::unique_ptr<VariantModel::Result> getResult() override;
    void merge(std::unique_ptr<VariantModel::Result> result) override;

    Result rows;

private:
    struct Truth {
        int32_t label = 0;
        std::string contig;
        uint32_t position = 0;
        uint32_t end = 0;
        std::string ref, alt;
    };
    using Expressions = std::vector<std::unique_ptr<VariantExpression>>;

    TNModelTrain(const ModelInputs& inputs, std::shared_ptr<const Expressions> expressions);

    // Three entries per pair: none (truth), SNP, INDEL.
    std::shared_ptr<const Expressions> expressions_;
    std::vector<Truth> lastTruth_;
};

} // namespace quiravel
