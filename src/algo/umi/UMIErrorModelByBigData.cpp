#include "algo/umi/UMIErrorModelByBigData.h"

#include <istream>
#include <ostream>
#include <string>

#include "algo/umi/ModelRecordIO.h"

namespace quiravel {
namespace UMI_MODEL {

namespace {

// How each branch-tree model is set up from fitted rates.
void initBranch(PCRAsBranchTreeBaseErrorModel& m, const UMIModelParam&, const double* rates, int count) {
    m.init(0, rates, count);
}

void initBranch(PCRAsBranchTreeIndelErrorModel& m, const UMIModelParam& p, const double* rates, int count) {
    m.initBranch(p.indel_err_cutoff, rates, count);
}

} // namespace

template <class Container, class Branch>
RepAwareErrorModel* UMIErrorModelByBigData<Container, Branch>::getRepAwareModel(int, int) const {
    auto* m = new RepAwareErrorModel();
    m->em = branch_model.get();
    m->dim = this->dim();
    m->rep_cat_lo = this->rep_cat_lo;
    m->rep_cat_hi = this->rep_cat_hi;
    return m;
}

template <class Container, class Branch>
ErrorModel* UMIErrorModelByBigData<Container, Branch>::createErrorModel(const double* rates,
                                                                        int count) const {
    auto* m = new Branch();
    initBranch(*m, this->param_, rates, count);
    return m;
}

template <class Container, class Branch>
bool UMIErrorModelByBigData<Container, Branch>::save(std::ostream& out) const {
    if (!branch_model) return false;
    return writeModelName(out, this->name) && branch_model->write(out);
}

template <class Container, class Branch>
bool UMIErrorModelByBigData<Container, Branch>::load(std::istream& in, const char* label) {
    std::string buf;
    if (!readModelName(in, kMaxModelNameLen, &buf) || buf != this->name) failModelLoad(label);
    auto m = std::make_unique<Branch>();
    if (!m->read(in)) failModelLoad(label);
    mu = m->mu;
    branch_model = std::move(m);
    return true;
}

template class UMIErrorModelByBigData<UMIBaseErrorModel, PCRAsBranchTreeBaseErrorModel>;
template class UMIErrorModelByBigData<UMIIndelErrorModel, PCRAsBranchTreeIndelErrorModel>;

} // namespace UMI_MODEL
} // namespace quiravel
