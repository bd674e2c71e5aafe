#include "algo/umi/UMIIndelErrorModelByBigData.h"

#include <istream>
#include <ostream>
#include <string>

#include "algo/umi/ModelRecordIO.h"

namespace quiravel {
namespace UMI_MODEL {

RepAwareErrorModel* UMIIndelErrorModelByBigData::getRepAwareModel(int, int) const {
    auto* m = new RepAwareErrorModel();
    m->em = branch_model.get();
    m->dim = dim();
    m->rep_cat_lo = rep_cat_lo;
    m->rep_cat_hi = rep_cat_hi;
    return m;
}

ErrorModel* UMIIndelErrorModelByBigData::createErrorModel(const double* rates, int count) const {
    auto* m = new PCRAsBranchTreeIndelErrorModel();
    m->initBranch(param_.indel_err_cutoff, rates, count);
    return m;
}

bool UMIIndelErrorModelByBigData::save(std::ostream& out) const {
    if (!branch_model) return false;
    return writeModelName(out, name) && branch_model->write(out);
}

bool UMIIndelErrorModelByBigData::load(std::istream& in, const char* label) {
    std::string buf;
    if (!readModelName(in, kMaxModelNameLen, &buf) || buf != name) failModelLoad(label);
    auto m = std::make_unique<PCRAsBranchTreeIndelErrorModel>();
    if (!m->read(in)) failModelLoad(label);
    mu = m->mu;
    branch_model = std::move(m);
    return true;
}

} // namespace UMI_MODEL
} // namespace quiravel
