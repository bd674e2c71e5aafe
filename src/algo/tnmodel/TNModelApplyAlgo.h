// TNModelApply (--algo TNModelApply): rescores a somatic VCF with a trained
// model set (TNModel). Every record that starts in a traversed shard is
// written, in input order, with INFO ML_PROB and its verdict (PASS, its own
// filters, or MLrejected); the end of the run prints the output's name and
// how many records the model accepted.
//
// Lifecycle: constructor (options; the input's header read and the model
// file loaded and compiled, so every model error ends the run before
// anything is written) -> init (output opened, header written) -> engines
// write each shard to a part file -> merge appends the parts in shard order
// and adds the shard's counts -> finish closes the output and reports.
// Threading: engines have their own reader, writer clone and model clone;
// the clones share the one read-only TNModel.
#pragma once

#include "algo/Algo.h"
#include "algo/VcfPartFiles.h"
#include "algo/tnmodel/TNModelApply.h"
#include "algo/tnmodel/VariantModel.h"
#include "algo/vmodel/ModelApplyOptions.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

#include <memory>
#include <string>
#include <vector>

namespace quiravel {

class TNModelApplyAlgo : public Algo {
public:
    class Engine;
    class Result;

    TNModelApplyAlgo(const AlgoContext& ctx, int argc, char** argv);
    ~TNModelApplyAlgo() override;

    void init() override;
    void checkOutputNames() const override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    ModelApplyPaths paths;
    std::unique_ptr<VCFCache> vcf;
    ModelInputs inputs;
    std::unique_ptr<TNModelApply> model;
    std::unique_ptr<VCFWriter> writer;
    std::string commandLine;
    VcfPartDir partDir;
};

} // namespace quiravel
