#include "TestSomaticSV.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/VUdi/DetectSomaticSV.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/OutputGroup.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<TestSomaticSV> testSomaticSVBuilder("TestSomaticSV", kHiddenAlgoLabel);

} // namespace

class TestSomaticSV::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& c, TestSomaticSV& a) : Algo::Engine(c, a), inner(a.evidence->createEngine(c)) {}
    ~Engine() override { delete inner; }
    void init() override {
        Algo::Engine::init();
        inner->init();
        start = inner->start;
        end = inner->end;
    }
    void exec(Locus s, Locus e) override {
        inner->exec(s, e);
        start = inner->start;
    }
    Algo::Result* result() override { return inner->result(); }
    Algo::Engine* inner;
};

TestSomaticSV::TestSomaticSV(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "TestSomaticSV") {
    OptionParser parser;
    static const NumberRule numbers{readDecimalOption, readDoubleOption, [](const Algo& a, int) {
                                        throw InvalidArgument(a.name + ": unknown option ");
                                    }};
    static const AlgoOptionTable table(
        {
            {{"tumor_sample", 1, 0, "Tumor sample name"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&TestSomaticSV::tumor_sample>},
            {{"normal_sample", 1, 0, "Normal sample name"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&TestSomaticSV::normal_sample>},
            {{"sv_type", 1, 0, "SV types: DEL, INV, DUP, FUS, ALL, comma-separated, '-' removes"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { static_cast<TestSomaticSV&>(a).param.sv_type = v.text; }},
            {{"syn_mode", 0, 0, "Syn mode"},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue&) { static_cast<TestSomaticSV&>(a).param.syn_mode = 1; }},
            {{"pairend_mode", 1, 0, "Read-pair mode: 0 or 1 (default: 1)"},
             ValueKind::Int,
             0,
             1,
             [](Algo& a, const OptionValue& v) {
                 static_cast<TestSomaticSV&>(a).param.pairend_mode = static_cast<int32_t>(v.integer);
             }},
            {{"sv_map_cmd", 1, 0,
              "Read mapper for remapping: reads FASTQ on stdin, writes SAM on stdout; "
              "the reference path is appended as its last argument"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&TestSomaticSV::sv_map_cmd>},
            {{"sv_pileup", 1, 0, "Pileup file prefixes: NORMAL_PREFIX,TUMOR_PREFIX"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 TestSomaticSV& t = static_cast<TestSomaticSV&>(a);
                 const std::string text = v.text;
                 const size_t comma = text.find(',');
                 if (comma == std::string::npos || comma == 0 || comma + 1 == text.size())
                     throw InvalidArgument(t.name + ": --sv_pileup needs NORMAL_PREFIX,TUMOR_PREFIX");
                 t.sv_pileup = {text.substr(0, comma), text.substr(comma + 1)};
             }},
            {{"sv_debug", 0, 0, "Diagnostic lines of the detection"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&TestSomaticSV::sv_debug>},
        },
        numbers);
    table.addTo(parser);
    if (printHelpIfAsked(parser, "Usage for %s: driver-test ... --algo %s --tumor_sample T out.vcf.gz\n"))
        return;
    table.parse(*this, parser, argc, argv);
    if (argc - optind < 1) throw InvalidArgument(name + ": missing output file");
    if (argc - optind > 1) throw InvalidArgument(name + ": extra argument after output");
    output = argv[optind];
    const size_t slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : output.substr(0, slash);
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw InvalidArgument(name + ": cannot write output " + output + ": " + strerror(errno));
    RunInputs::checkOutput(output);
    const std::string names[5] = {normal_sample, tumor_sample, output, "", ""};
    evidence.reset(new VUdi(ctx, name.c_str(), param, names));
    // The pileup files are written by the evidence pass and read by the
    // detection of the same run.
    evidence->setPileupPrefixes(sv_pileup);
    modeMask = evidence->modeMask;
}

TestSomaticSV::~TestSomaticSV() {
    // The evidence files are scratch files of the caller.
    if (!evidence) return;
    for (const std::string& p : {evidence->data_tmp_output, evidence->mate_tmp_output}) {
        if (p.empty()) continue;
        for (const std::string& f : {p, p + ".tbi"}) {
            unlink(f.c_str());
            ExitCleanup::watchFile(f, false);
        }
    }
}

void TestSomaticSV::init() {
    Algo::init();
    evidence->init();
    // Scratch files of the run: a run that fails later (in the detection,
    // say) ends without destructors, and must not leave them behind.
    for (const std::string& p : {evidence->data_tmp_output, evidence->mate_tmp_output})
        if (!p.empty())
            for (const std::string& f : {p, p + ".tbi"}) ExitCleanup::watchFile(f, true);
}

void TestSomaticSV::merge(const Shard& shard, Algo::Result* result) {
    evidence->merge(shard, result);
}

Algo::Engine* TestSomaticSV::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

void TestSomaticSV::finish() {
    {
        // The evidence files are read again by the detection below.
        OutputGroup parts(OutputGroup::kOfItsOwn);
        evidence->finish();
        parts.publish();
    }
    const std::string samples[2] = {normal_sample, tumor_sample};
    std::vector<Contig> contigs = ctx->reads->getHeader()->contigs;
    // The remapping scratch name, made new in the run's temporary directory;
    // the detection removes it with its ".fq" and ".sam" files.
    const std::string mapTmp = sv_map_cmd.empty() ? "" : Algo::tempfile(ctx->tempDir, output + "_map_tmp", 0);
    DetectSomaticSV(
        name, ctx->coop, evidence->data_tmp_output.c_str(), evidence->mate_tmp_output.c_str(), output.c_str(),
        evidence->params, samples, sv_map_cmd.empty() ? nullptr : sv_map_cmd.c_str(),
        ctx->reference ? ctx->reference->path.c_str() : "", mapTmp.c_str(), sv_pileup, &contigs,
        sv_debug ? 1 : 0, ctx->reference, ctx->reads, evidence->tumor_index, evidence->params, ctx->tempDir);
}

} // namespace quiravel
