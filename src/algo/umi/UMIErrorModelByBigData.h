// Containers of one branch-tree model (base or indel), trained from the
// allele counts of deep training loci (or read from a model file); every
// family size and read flag gets the same model. The two kinds differ only
// in their branch-tree model and how it is set up from the fitted rates, so
// they are one template, instantiated for each kind in the source file.
#pragma once

#include <memory>
#include <vector>

#include "algo/umi/PCRAsBranchTreeBaseErrorModel.h"
#include "algo/umi/PCRAsBranchTreeIndelErrorModel.h"
#include "algo/umi/UMIErrorModel.h"

namespace quiravel {
namespace UMI_MODEL {

// Container is UMIBaseErrorModel or UMIIndelErrorModel, Branch its
// branch-tree model.
template <class Container, class Branch>
class UMIErrorModelByBigData : public Container {
public:
    UMIErrorModelByBigData(const UMIModelParam& p, const char* name) : Container(p, name) {}

    bool empty() const override { return !branch_model; }
    RepAwareErrorModel* getRepAwareModel(int group_size, int readflag) const override;
    const ErrorModel* getErrorModel(int, int) const override { return branch_model.get(); }
    // A new branch-tree model of the rates; the caller stores it.
    ErrorModel* createErrorModel(const double* rates, int count) const override;

    using UMIErrorModel::load;
    using UMIErrorModel::save;
    // False, writing nothing, while there is no branch-tree model.
    bool save(std::ostream& out) const override;
    bool load(std::istream& in, const char* label) override;

    std::unique_ptr<Branch> branch_model;
    std::vector<double> mu;
};

extern template class UMIErrorModelByBigData<UMIBaseErrorModel, PCRAsBranchTreeBaseErrorModel>;
extern template class UMIErrorModelByBigData<UMIIndelErrorModel, PCRAsBranchTreeIndelErrorModel>;

class UMIBaseErrorModelByBigData
    : public UMIErrorModelByBigData<UMIBaseErrorModel, PCRAsBranchTreeBaseErrorModel> {
public:
    explicit UMIBaseErrorModelByBigData(const UMIModelParam& p,
                                        const char* name = "UMIBaseErrorModelByBigData")
        : UMIErrorModelByBigData(p, name) {}
};

class UMIIndelErrorModelByBigData
    : public UMIErrorModelByBigData<UMIIndelErrorModel, PCRAsBranchTreeIndelErrorModel> {
public:
    explicit UMIIndelErrorModelByBigData(const UMIModelParam& p,
                                         const char* name = "UMIIndelErrorModelByBigData")
        : UMIErrorModelByBigData(p, name) {}
};

} // namespace UMI_MODEL
} // namespace quiravel
