#include "algo/tnmodel/TNModelTrain.h"

#include "algo/tnmodel/TNModel.h"
#include "base/Exception.h"

#include <cstring>

namespace quiravel {

TNModelTrain::TNModelTrain(const ModelInputs& inputs, const std::vector<std::string>& snpFeatures,
                           const std::vector<std::string>& indelFeatures)
    : VariantModel(inputs), rows(modelTypes.size()) {
    auto list = std::make_shared<Expressions>();
    for (size_t i = 0; i < inputs.inputHeaders.size(); ++i) {
        if (i % 2 == 0) {
            list->push_back(nullptr);
            continue;
        }
        try {
            list->push_back(std::make_unique<VariantExpression>(*inputs.inputHeaders[i], snpFeatures));
            list->push_back(std::make_unique<VariantExpression>(*inputs.inputHeaders[i], indelFeatures));
        } catch (const RuntimeError& err) {
            const char* m = err.what();
            if (strncmp(m, "Error: ", 7) == 0) m += 7;
            throw RuntimeError(err_msg("%s. Please use Quiravel Palvorn tumor/normal vcf as input.", m));
        }
    }
    expressions_ = std::move(list);
    lastTruth_.resize(inputs.inputHeaders.size() / 2);
}

TNModelTrain::TNModelTrain(const ModelInputs& inputs, std::shared_ptr<const Expressions> expressions)
    : VariantModel(inputs), rows(modelTypes.size()), expressions_(std::move(expressions)),
      lastTruth_(inputs.inputHeaders.size() / 2) {}

std::unique_ptr<VariantModel> TNModelTrain::clone() const {
    return std::unique_ptr<VariantModel>(new TNModelTrain(inputs, expressions_));
}

void TNModelTrain::process(int index, const VCFCache::Event& record) {
    using Col = VCFCache::Event;
    const char* ref = record.column(Col::REF);
    const char* alt = record.column(Col::ALT);
    const size_t c = (size_t)index / 2;
    if (index % 2 == 0) {
        Truth& t = lastTruth_[c];
        t.label = 1;
        t.contig = record.chrom();
        t.position = (uint32_t)record.pos;
        t.end = (uint32_t)record.end;
        t.ref = ref;
        t.alt = alt;
        return;
    }
    const int s = TNModel::modelTypeOf(ref, alt);
    RowSet& set = rows.rowSets[(size_t)s];
    std::vector<double> row;
    (*expressions_)[3 * c + 1 + (size_t)s]->evaluator->evaluate(record, row);
    set.rows.push_back(std::move(row));
    const Truth& t = lastTruth_[c];
    const bool match = t.label != 0 && (uint32_t)record.pos < t.end && (uint32_t)record.end > t.position &&
                       t.contig == record.chrom() && t.ref == ref && t.alt == alt;
    set.labels.push_back(match ? t.label : 0);
}

void TNModelTrain::reset() {
    for (RowSet& s : rows.rowSets) {
        s.rows.clear();
        s.labels.clear();
    }
}

std::unique_ptr<VariantModel::Result> TNModelTrain::getResult() {
    auto r = std::make_unique<Result>(modelTypes.size());
    for (size_t i = 0; i < rows.rowSets.size(); ++i) std::swap(r->rowSets[i], rows.rowSets[i]);
    return r;
}

void TNModelTrain::merge(std::unique_ptr<VariantModel::Result> result) {
    auto* r = dynamic_cast<Result*>(result.get());
    if (!r) return;
    for (size_t i = 0; i < rows.rowSets.size() && i < r->rowSets.size(); ++i) {
        RowSet& from = r->rowSets[i];
        RowSet& to = rows.rowSets[i];
        for (auto& row : from.rows) to.rows.push_back(std::move(row));
        to.labels.insert(to.labels.end(), from.labels.begin(), from.labels.end());
    }
}

} // namespace quiravel
