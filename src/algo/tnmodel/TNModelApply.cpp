#include "algo/tnmodel/TNModelApply.h"

#include "readdata/vcf/VariantContext.h"

#include <cstdio>

namespace quiravel {

namespace {

std::shared_ptr<const TNModel> loadModel(const ModelInputs& inputs, const std::string& path) {
    auto m = std::make_shared<TNModel>(inputs);
    m->load(path);
    return m;
}

} // namespace

TNModelApply::TNModelApply(const ModelInputs& inputs, const std::string& modelPath)
    : VariantModel(inputs), model(loadModel(inputs, modelPath)) {}

TNModelApply::TNModelApply(const ModelInputs& inputs, std::shared_ptr<const TNModel> model)
    : VariantModel(inputs), model(std::move(model)), sharedModel(true) {}

std::unique_ptr<VariantModel> TNModelApply::clone() const {
    return std::make_unique<TNModelApply>(inputs, model);
}

void TNModelApply::apply(const VCFCache::Event& record, VariantContext& out) {
    model->predict(record, out);
    ++total;
    if (!out.filters.count("MLrejected")) ++positives;
}

void TNModelApply::reset() {
    positives = 0;
    total = 0;
    rate = 0;
}

std::unique_ptr<VariantModel::Result> TNModelApply::getResult() {
    auto r = std::make_unique<Result>();
    r->positives = positives;
    r->total = total;
    r->rate = rate;
    return r;
}

void TNModelApply::merge(std::unique_ptr<VariantModel::Result> result) {
    auto* r = dynamic_cast<Result*>(result.get());
    if (!r) return;
    positives += r->positives;
    total += r->total;
    // No records at all gives 0/0: NaN, as the report shows it.
    rate = (float)((double)positives / (double)total);
}

std::string TNModelApply::summary() const {
    char text[160];
    snprintf(text, sizeof text, "Total predicted positive cases: %d, out of total %d records. The rate is %f",
             positives, total, (double)rate);
    return text;
}

} // namespace quiravel
