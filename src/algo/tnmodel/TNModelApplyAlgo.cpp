#include "algo/tnmodel/TNModelApplyAlgo.h"

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/CommandLineHeader.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/RunInputs.h"
#include "readdata/vcf/VCFContigCheck.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace quiravel {

namespace {

TemplateAlgoBuilder<TNModelApplyAlgo> tnModelApplyBuilder("TNModelApply", "");

const char kUsage[] = "Usage for %s: \n driver -r reference.fasta [driver_options] \\\n"
                      "        --algo %s [algo_options] --vcf/v input.vcf \\\n"
                      "        --model/-m model.file output.vcf \n\n";

void unknownOption(const Algo& a, int) {
    throw InvalidArgument(a.name + ": unkown option");
}

const NumberRule kNumbers{readDecimalOption, readDoubleOption, unknownOption};

TNModelApplyAlgo& of(Algo& a) {
    return static_cast<TNModelApplyAlgo&>(a);
}

const AlgoOptionTable& optionTable() {
    static const AlgoOptionTable table(
        {
            {{"model", 1, 'm', "Model File"},
             ValueKind::Text,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 if (access(v.text, F_OK) != 0)
                     throw InvalidArgument(a.name + ": Cannot access the model file");
                 of(a).modelPath = v.text;
             }},
            {{"vcf", 1, 'v', "Input VCF file for model prediction"},
             ValueKind::Text,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 if (!checkVcfContigs(a.ctx->reference, v.text, true))
                     throw InvalidArgument(a.name + ": Contigs in vcf " + v.text +
                                           " are not compatible with reference");
                 of(a).vcfPath = v.text;
             }},
        },
        kNumbers);
    return table;
}

int suffixLength(const std::string& path) {
    auto ends = [&](const char* t) {
        size_t n = strlen(t);
        return path.size() >= n && path.compare(path.size() - n, n, t) == 0;
    };
    return ends(".vcf.gz") ? 7 : ends(".gz") ? 3 : ends(".vcf") ? 4 : 0;
}

} // namespace

class TNModelApplyAlgo::Result : public Algo::Result, public VCFWriter::Result {
public:
    std::string tempPath;
    std::unique_ptr<VariantModel::Result> modelResult;
};

class TNModelApplyAlgo::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TNModelApplyAlgo& a)
        : Algo::Engine(ctx, a), algo_(a), vcf_(std::make_unique<VCFCache>(*a.vcf)),
          writer_(a.writer ? a.writer->clone() : nullptr), model_(a.model->clone()),
          header_(*a.inputs.inputHeaders.front()) {}
    ~Engine() override {
        // A part file not handed over goes with its writer.
        writer_.reset();
        if (!tempPath_.empty()) unlink(tempPath_.c_str());
    }

    void init() override {
        Algo::Engine::init();
        vcf_->setContig(ctx->shard.contig);
        const std::string base = algo_.outputPath == "-" ? "stdout.vcf" : algo_.outputPath;
        tempPath_ = tempfileIn(algo_.partDir, base, suffixLength(base));
        writer_->open(tempPath_.c_str());
        writer_->beginContig(ctx->shard.contig);
        model_->reset();
    }

    void exec(Locus s, Locus e) override {
        start = e; // no reads are needed
        vcf_->advance(s, e);
        events_.clear();
        vcf_->fetch(s, e, events_);
        for (const VCFCache::Event* ev : events_) {
            // A record that begins before the window belongs to an earlier one.
            if (ev->pos < 0 || (Locus)ev->pos < s) continue;
            context_.clear();
            model_->apply(*ev, context_);
            VCFWriter::RecordGuard g(*writer_, (uint32_t)ev->pos, (uint32_t)ev->end);
            context_.write(writer_->output(), header_.samples);
        }
    }

    Algo::Result* result() override {
        auto r = std::make_unique<TNModelApplyAlgo::Result>();
        r->tempPath = tempPath_;
        writer_->finishContig(r.get());
        writer_->close();
        tempPath_.clear();
        r->modelResult = model_->getResult();
        return r.release();
    }

private:
    TNModelApplyAlgo& algo_;
    std::unique_ptr<VCFCache> vcf_;
    std::unique_ptr<VCFWriter> writer_;
    std::unique_ptr<VariantModel> model_;
    const VCFHeader& header_;
    std::string tempPath_;
    std::vector<const VCFCache::Event*> events_;
    VariantContext context_;
};

TNModelApplyAlgo::TNModelApplyAlgo(const AlgoContext& c, int argc, char** argv)
    : Algo(c, argc > 0 ? argv[0] : "TNModelApply") {
    OptionParser parser;
    optionTable().addTo(parser);
    if (printHelpIfAsked(parser, kUsage)) return;
    commandLine = quotedCommandLine(*ctx, argc, argv);
    optionTable().parse(*this, parser, argc, argv);
    const int words = argc - optind;
    if (words < 1) throw InvalidArgument(name + ":missing output file");
    if (words > 1) throw InvalidArgument(name + ": extra argument after output");
    if (!ctx->reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    outputPath = argv[optind];
    if (vcfPath.empty()) throw InvalidArgument(name + ": no vcf file for analysis");
    if (modelPath.empty()) throw InvalidArgument(name + ": no model file is provided");
    // Inputs are registered so that the output can never replace one.
    RunInputs::add(modelPath);
    for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(vcfPath + suffix);
    vcf = std::make_unique<VCFCache>(vcfPath.c_str());
    auto header = std::make_unique<VCFHeader>();
    vcf->readHeader(*header);
    inputs.inputHeaders.push_back(std::move(header));
    model = std::make_unique<TNModelApply>(inputs, modelPath);
}

TNModelApplyAlgo::~TNModelApplyAlgo() {
    // An output not closed by finish() is abandoned with its writer.
    writer.reset();
    if (!partDir.empty() && partDir != ctx->tempDir && rmdir(partDir.c_str()) == 0)
        ExitCleanup::watchDirectory(partDir, false);
}

void TNModelApplyAlgo::checkOutputNames() const {
    if (!outputPath.empty()) VCFWriter::checkOutputName(name, outputPath);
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
    writer->open(outputPath.c_str());
    writer->writeHeader(header);
    if (!ctx->tempDir.empty()) {
        partDir = ctx->tempDir;
    } else {
        partDir = Algo::makeTempDir(outputPath == "-" ? "./stdout.vcf" : outputPath);
        ExitCleanup::watchDirectory(partDir, true);
    }
    model->reset();
}

Algo::Engine* TNModelApplyAlgo::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

void TNModelApplyAlgo::merge(const Shard&, Algo::Result* result) {
    if (!result) return;
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    writer->merge(r.get(), r->tempPath.c_str());
    unlink(r->tempPath.c_str());
    model->merge(std::move(r->modelResult));
}

void TNModelApplyAlgo::finish() {
    if (!writer) return;
    writer->close();
    writer.reset();
    printf("Output File %s is produced\n", outputPath.c_str());
    printf("%s\n", model->summary().c_str());
    fflush(stdout);
}

} // namespace quiravel
