// UMI error-model containers: a copy of the model parameters and a table of
// per-observation models chosen by read flag (0 neither, 1 first, 2 second
// of a pair) and family size; RepAwareErrorModel, the per-family wrapper
// that answers from a repeat-category model inside masked repeats and from
// the default model elsewhere. Containers are read-only while consensus
// runs; a RepAwareErrorModel belongs to the task that made it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/umi/ErrorModel.h"
#include "algo/umi/UMIParam.h"

namespace quiravel {
namespace UMI_MODEL {

struct ErrorModelGroup {
    ErrorModelGroup() = default;
    ErrorModelGroup(const ErrorModelGroup&) = delete;
    ErrorModelGroup& operator=(const ErrorModelGroup&) = delete;
    ~ErrorModelGroup();

    // Empty; one row of one model (served to every family); or three rows by
    // read flag whose entry i serves families of i + 2 reads (null entries
    // fall back to the nearest smaller family with a model).
    static const ErrorModel* getErrorModel(const std::vector<std::vector<const ErrorModel*>>& modelTable,
                                           int group_size, int readflag);

    std::string name;
    std::vector<ErrorModel*> models; // owned
    std::vector<std::vector<const ErrorModel*>> modelTable;
};

class RepAwareErrorModel {
public:
    using Range = std::pair<int32_t, int32_t>;

    // Sets the span and the repeat mask (one value per position of the
    // span, not owned); the mask is set exactly when there are repeat models.
    void initContext(int64_t start, int64_t end, const std::vector<unsigned char>* rep_mask);
    // True when a mask value at pos - 1, pos or pos + 1 counts as a repeat;
    // cat receives the smallest such value, at most 85.
    bool repeatCategory(int64_t pos, int* cat) const;
    const double* lookupOne(int a, int b, int64_t pos) const;

    const ErrorModel* em = nullptr;
    std::map<Range, const ErrorModel*> rep_em;
    int64_t start = 0, end = 0;
    int32_t dim = 4;
    const std::vector<unsigned char>* rep_mask = nullptr;
    int32_t rep_cat_lo = 1, rep_cat_hi = 85;
};

class UMIErrorModel {
public:
    // A family prepared for training: its reads aligned to their own
    // consensus (DatumWithReads.h).
    class Datum;
    class DatumWithReads;

    UMIErrorModel(const UMIModelParam& p, const char* name);
    UMIErrorModel(const UMIErrorModel&) = delete;
    UMIErrorModel& operator=(const UMIErrorModel&) = delete;
    virtual ~UMIErrorModel();

    virtual bool empty() const { return group.models.empty(); }
    virtual int dim() const = 0;
    // A new wrapper (the caller owns it and calls initContext) around the
    // model of this family size and read flag and the repeat models.
    virtual RepAwareErrorModel* getRepAwareModel(int group_size, int readflag) const;
    // A new wrapper (the caller owns it) around em, which may be null, over
    // the prepared family's consensus positions, without repeat models.
    virtual RepAwareErrorModel* createRepAwareModel(const ErrorModel* em, const DatumWithReads& datum) const;
    virtual const ErrorModel* getErrorModel(int group_size, int readflag) const {
        return ErrorModelGroup::getErrorModel(group.modelTable, group_size, readflag);
    }
    virtual const UMIModelParam& param() const { return param_; }
    // A new per-observation model of the given rates.
    virtual ErrorModel* createErrorModel(const double* rates, int count) const = 0;
    virtual int trainMode() const = 0;
    virtual int64_t minTrainDataSize() const = 0;

    // Gives the container one model for every family (one-row table); the
    // container owns it.
    void setSingleModel(ErrorModel* m);

    // The model file: the path form writes exactly the bytes the stream form
    // gives. Open and write failures throw.
    virtual bool save(const char* path) const;
    virtual bool save(std::ostream& out) const;
    // Reads a model file into this freshly built container; label names the
    // source in the error. Anything short, malformed or beyond the loader's
    // bounds throws "Failed to load model file".
    virtual bool load(const char* path);
    virtual bool load(std::istream& in, const char* label);

    UMIModelParam param_;
    std::string name;
    int32_t min_group_size = 0, max_group_size = 0;
    ErrorModelGroup group;
    int32_t rep_training = 0;
    int32_t rep_cat_lo = 1, rep_cat_hi = 85;
    std::map<RepAwareErrorModel::Range, std::unique_ptr<ErrorModelGroup>> rep_groups;
};

class UMIBaseErrorModel : public UMIErrorModel {
public:
    UMIBaseErrorModel(const UMIModelParam& p, const char* name = "UMIBaseErrorModel")
        : UMIErrorModel(p, name) {}
    int dim() const override { return 4; }
    // A base model of rates[0] without a pair table.
    ErrorModel* createErrorModel(const double* rates, int count) const override;
    int trainMode() const override { return param_.err_model_train_mode; }
    int64_t minTrainDataSize() const override { return param_.err_model_min_train_data_size; }
};

class UMIIndelErrorModel : public UMIErrorModel {
public:
    UMIIndelErrorModel(const UMIModelParam& p, const char* name = "UMIIndelErrorModel")
        : UMIErrorModel(p, name) {}
    ~UMIIndelErrorModel() override;
    int dim() const override { return 2 * param_.indel_err_cutoff + 2; }
    // An indel model of insertion rates rates[0..1] and deletion rates
    // rates[2..3] over indel_err_cutoff lengths, with the weights.
    ErrorModel* createErrorModel(const double* rates, int count) const override;
    int trainMode() const override { return param_.indel_err_model_train_mode; }
    int64_t minTrainDataSize() const override { return param_.indel_err_model_min_train_data_size; }

    double* state_weights = nullptr; // 2n + 2 values or null; owned
};

// A new container of the kind the model file names, loaded from it; the
// caller owns it. The stream form reads from the stream's current position,
// which must allow seeking back.
UMIErrorModel* loadErrorModel(const UMIModelParam& param, const char* path);
UMIErrorModel* loadErrorModel(const UMIModelParam& param, std::istream& in, const char* label);

} // namespace UMI_MODEL
} // namespace quiravel
