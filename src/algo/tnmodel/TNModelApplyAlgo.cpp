#include "algo/tnmodel/TNModelApplyAlgo.h"

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/CommandLineHeader.h"
#include "algo/vmodel/ModelApplyEngine.h"
#include "algo/vmodel/ModelApplyOptions.h"
#include "base/Exception.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/RunInputs.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

#include <cstdio>

namespace quiravel {

namespace {

TemplateAlgoBuilder<TNModelApplyAlgo> tnModelApplyBuilder("TNModelApply", "");

const char kUsage[] = "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n"
                      "        --algo %s [algo_options] --vcf/v input.vcf \\\n"
                      "        --model/-m model.file output.vcf \n\n";

const AlgoOptionTable& optionTable() {
    static const AlgoOptionTable table(modelApplyOptionRows<TNModelApplyAlgo, true>(), kModelApplyNumbers);
    return table;
}

} // namespace

class TNModelApplyAlgo::Result : public ModelApplyEngine::Result {
public:
    std::unique_ptr<VariantModel::Result> modelResult;
};

// The somatic model scores each record alone: a window reads no neighbours.
class TNModelApplyAlgo::Engine : public ModelApplyEngine {
public:
    Engine(const AlgoContext& ctx, TNModelApplyAlgo& a)
        : ModelApplyEngine(ctx, a, *a.vcf, *a.writer, a.partDir, a.paths.output_path, 0),
          model_(a.model->clone()), header_(*a.inputs.inputHeaders.front()) {}

    void init() override {
        ModelApplyEngine::init();
        model_->reset();
    }

private:
    void rewrite(Locus s, Locus, const std::vector<const VCFCache::Event*>& records,
                 VCFWriter& out) override {
        for (const VCFCache::Event* ev : records) {
            // A record that begins before the window belongs to an earlier one.
            if (ev->pos < 0 || (Locus)ev->pos < s) continue;
            context_.clear();
            model_->apply(*ev, context_);
            VCFWriter::RecordGuard g(out, (uint32_t)ev->pos, (uint32_t)ev->end);
            context_.write(out.output(), header_.samples);
        }
    }

    std::unique_ptr<ModelApplyEngine::Result> newResult() override {
        auto r = std::make_unique<TNModelApplyAlgo::Result>();
        r->modelResult = model_->getResult();
        return r;
    }

    std::unique_ptr<VariantModel> model_;
    const VCFHeader& header_;
    VariantContext context_;
};

TNModelApplyAlgo::TNModelApplyAlgo(const AlgoContext& c, int argc, char** argv)
    : Algo(c, argc > 0 ? argv[0] : "TNModelApply") {
    // Taken before option parsing, which reorders argv.
    commandLine = quotedCommandLine(*ctx, argc, argv);
    if (!optionTable().read(*this, argc, argv, kUsage)) return;
    paths.output_path = requireOutput(*this, argc, argv, "%s:missing output file");
    if (!ctx->reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (paths.vcf_path.empty()) throw InvalidArgument(name + ": no vcf file for analysis");
    if (paths.model_path.empty()) throw InvalidArgument(name + ": no model file is provided");
    // Inputs are registered so that the output can never replace one.
    RunInputs::add(paths.model_path);
    for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(paths.vcf_path + suffix);
    vcf = std::make_unique<VCFCache>(paths.vcf_path.c_str());
    auto header = std::make_unique<VCFHeader>();
    vcf->readHeader(*header);
    inputs.inputHeaders.push_back(std::move(header));
    model = std::make_unique<TNModelApply>(inputs, paths.model_path);
}

TNModelApplyAlgo::~TNModelApplyAlgo() {
    // An output not closed by finish() is abandoned with its writer (the
    // part directory goes after this body).
    writer.reset();
}

void TNModelApplyAlgo::checkOutputNames() const {
    if (!paths.output_path.empty()) VCFWriter::checkOutputName(name, paths.output_path);
}

void TNModelApplyAlgo::init() {
    Algo::init();
    if (ctx->mode == RunMode::Help) return;
    VCFHeader header;
    vcf->readHeader(header);
    header.addItem("FILTER", "MLrejected", "Description", "\"Rejected by machine learning model\"", nullptr);
    header.addInfo("ML_PROB", "1", "Float", "\"Machine learning probability\"");
    addCommandLineHeader(header, name, commandLine);
    writer = std::make_unique<VCFWriter>(name, VCFWriter::defaultParam());
    writer->open(paths.output_path.c_str());
    writer->writeHeader(header);
    partDir.open(*ctx, paths.output_path);
    model->reset();
}

Algo::Engine* TNModelApplyAlgo::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

void TNModelApplyAlgo::merge(const Shard&, Algo::Result* result) {
    if (!result) return;
    std::unique_ptr<VariantModel::Result> counts = std::move(static_cast<Result*>(result)->modelResult);
    ModelApplyEngine::append(*writer, result);
    model->merge(std::move(counts));
}

void TNModelApplyAlgo::finish() {
    if (!writer) return;
    writer->close();
    writer.reset();
    printf("Output File %s is produced\n", paths.output_path.c_str());
    printf("%s\n", model->summary().c_str());
    fflush(stdout);
}

} // namespace quiravel
