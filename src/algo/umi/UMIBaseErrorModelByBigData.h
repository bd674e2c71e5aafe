// Container of one branch-tree base model, trained from the allele counts of
// deep training loci (or read from a model file); every family size and
// read flag gets the same model.
#pragma once

#include <memory>
#include <vector>

#include "algo/umi/PCRAsBranchTreeBaseErrorModel.h"
#include "algo/umi/UMIErrorModel.h"

namespace quiravel {
namespace UMI_MODEL {

class UMIBaseErrorModelByBigData : public UMIBaseErrorModel {
public:
    explicit UMIBaseErrorModelByBigData(const UMIModelParam& p,
                                        const char* name = "UMIBaseErrorModelByBigData")
        : UMIBaseErrorModel(p, name) {}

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

    std::unique_ptr<PCRAsBranchTreeBaseErrorModel> branch_model;
    std::vector<double> mu;
};

} // namespace UMI_MODEL
} // namespace quiravel
