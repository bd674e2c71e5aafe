#include "algo/umi/UMIErrorModel.h"

#include <cassert>

namespace quiravel {
namespace UMI_MODEL {

ErrorModelGroup::~ErrorModelGroup() {
    for (ErrorModel* m : models) delete m;
}

const ErrorModel*
ErrorModelGroup::getErrorModel(const std::vector<std::vector<const ErrorModel*>>& modelTable, int group_size,
                               int readflag) {
    if (modelTable.empty()) return nullptr;
    if (modelTable.size() == 1) {
        assert(modelTable[0].size() == 1u);
        return modelTable[0][0];
    }
    assert(readflag >= 0 && readflag <= 2);
    assert(modelTable.size() == 3);
    const std::vector<const ErrorModel*>& row = modelTable[readflag];
    if (row.empty()) return nullptr;
    int i = group_size - 2;
    if (i < 0) i = 0;
    if (i >= (int)row.size()) i = (int)row.size() - 1;
    for (; i >= 0; --i)
        if (row[i]) return row[i];
    return nullptr;
}

void RepAwareErrorModel::initContext(int64_t s, int64_t e, const std::vector<unsigned char>* mask) {
    start = s;
    end = e;
    rep_mask = mask;
    assert(!((bool)rep_mask ^ !(rep_em.empty())));
}

bool RepAwareErrorModel::repeatCategory(int64_t pos, int* cat) const {
    if (pos < start || pos >= end || !rep_mask) return false;
    const int64_t d = pos - start;
    bool found = false;
    int best = 85;
    for (int64_t i = d - 1; i <= d + 1; ++i) {
        if (i < 0 || i >= (int64_t)rep_mask->size()) continue;
        const int v = (*rep_mask)[i];
        const bool counts = rep_cat_lo < rep_cat_hi ? (rep_cat_lo <= v && v < rep_cat_hi) : v != 0;
        if (!counts) continue;
        found = true;
        if (v < best) best = v;
    }
    if (found && cat) *cat = best;
    return found;
}

const double* RepAwareErrorModel::lookupOne(int a, int b, int64_t pos) const {
    int c = 0;
    if (rep_mask && repeatCategory(pos, &c)) {
        for (const auto& e : rep_em)
            if (e.first.first <= c && c < e.first.second) return e.second->lookupOne(a, b);
        return nullptr;
    }
    return em ? em->lookupOne(a, b) : nullptr;
}

UMIErrorModel::UMIErrorModel(const UMIModelParam& p, const char* n) : param_(p), name(n ? n : "") {}

UMIErrorModel::~UMIErrorModel() = default;

RepAwareErrorModel* UMIErrorModel::getRepAwareModel(int group_size, int readflag) const {
    auto* m = new RepAwareErrorModel();
    m->em = getErrorModel(group_size, readflag);
    for (const auto& e : rep_groups)
        if (const ErrorModel* r = ErrorModelGroup::getErrorModel(e.second->modelTable, group_size, readflag))
            m->rep_em[e.first] = r;
    m->rep_cat_lo = rep_cat_lo;
    m->rep_cat_hi = rep_cat_hi;
    return m;
}

void UMIErrorModel::setSingleModel(ErrorModel* m) {
    for (ErrorModel* old : group.models) delete old;
    group.models.assign(1, m);
    group.modelTable.assign(1, std::vector<const ErrorModel*>(1, m));
}

ErrorModel* UMIBaseErrorModel::createErrorModel(const double* rates, int) const {
    auto* m = new SimpleBaseErrorModelWithLookupTable();
    m->init(0, false, rates[0]);
    return m;
}

UMIIndelErrorModel::~UMIIndelErrorModel() {
    delete[] state_weights;
}

ErrorModel* UMIIndelErrorModel::createErrorModel(const double* rates, int) const {
    auto* m = new IndelErrorModel();
    const double ins[2] = {rates[0], rates[1]}, del[2] = {rates[2], rates[3]};
    m->init(ins, del, param_.indel_err_cutoff, state_weights);
    return m;
}

} // namespace UMI_MODEL
} // namespace quiravel
