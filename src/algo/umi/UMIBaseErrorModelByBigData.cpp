/*
 * Holds one branch-tree model, hands it out whatever the family size or read flag, and stores it
 * as a name followed by the model's own data.
 */
#include "algo/umi/UMIBaseErrorModelByBigData.h"

#include <istream>
#include <ostream>
#include <string>

#include "algo/umi/ModelRecordIO.h"

namespace quiravel {
namespace UMI_MODEL {

// The caller deletes the returned object, but em points into this container, which must outlive
// it.
RepAwareErrorModel* UMIBaseErrorModelByBigData::getRepAwareModel(int, int) const {
    auto* m = new RepAwareErrorModel();
    m->em = branch_model.get();
    m->dim = dim();
    m->rep_cat_lo = rep_cat_lo;
    m->rep_cat_hi = rep_cat_hi;
    return m;
}

ErrorModel* UMIBaseErrorModelByBigData::createErrorModel(const double* rates, int count) const {
    auto* m = new PCRAsBranchTreeBaseErrorModel();
    m->init(0, rates, count);
    return m;
}

bool UMIBaseErrorModelByBigData::save(std::ostream& out) const {
    if (!branch_model) return false;
    return writeModelName(out, name) && branch_model->write(out);
}

bool UMIBaseErrorModelByBigData::load(std::istream& in, const char* label) {
    std::string buf;
    if (!readModelName(in, kMaxModelNameLen, &buf) || buf != name) failModelLoad(label);
    auto m = std::make_unique<PCRAsBranchTreeBaseErrorModel>();
    if (!m->read(in)) failModelLoad(label);
    // mu is copied out while m still owns the model; after the move m is null.
    mu = m->mu;
    branch_model = std::move(m);
    return true;
}

} // namespace UMI_MODEL
} // namespace quiravel
