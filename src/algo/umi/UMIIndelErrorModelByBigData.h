// Container of one branch-tree indel model, trained from the allele counts of
// deep training loci (or read from a model file); every family size and
// read flag gets the same model.
#pragma once

#include <memory>
#include <vector>

#include "algo/umi/PCRAsBranchTreeIndelErrorModel.h"
#include "algo/umi/UMIErrorModel.h"

namespace quiravel {
namespace UMI_MODEL {

class UMIIndelErrorModelByBigData : public UMIIndelErrorModel {
public:
    explicit UMIIndelErrorModelByBigData(const UMIModelParam& p,
                                         const char* name = "UMIIndelErrorModelByBigData")
        : UMIIndelErrorModel(p, name) {}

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

    std::unique_ptr<PCRAsBranchTreeIndelErrorModel> branch_model;
    std::vector<double> mu;
};

} // namespace UMI_MODEL
} // namespace quiravel
