/*
 * Turns the command line into the settings, pair-HMM and likelihood tables that the engines share.
 * The option table writes into opt and into the option strings of the base class; the constructor
 * then checks the inputs, opens the given-alleles VCF and builds the scoring objects. Merge runs
 * leave the constructor early, before any scoring object exists. The tables come last because they
 * depend on the final ploidy and quality settings, and createEngine hands the finished object to
 * new engines.
 */
#include "algo/vcall/Genotyper.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/vcall/GenotyperEngine.h"
#include "base/Exception.h"
#include "base/NumberText.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

namespace {

// Gap open and gap continuation of the indel model the engines score with.
constexpr uint8_t kGapOpen = 45;
constexpr uint8_t kGapContinuation = 10;

TemplateAlgoBuilder<Genotyper> builder("Genotyper", "Genotyper");

} // namespace

bool Genotyper::parsePhmmParam(const std::string& text, std::map<std::string, double>& out) {
    size_t at = 0;
    while (at < text.size()) {
        size_t itemEnd = text.find(',', at);
        if (itemEnd == std::string::npos) itemEnd = text.size();
        // The search runs to the end of the text, so an item lacking "=" finds a later item's
        // sign. In "a,b=1" the first item ends at 1 but eq is 3, and the test below rejects it.
        const size_t eq = text.find('=', at);
        // The "=" inside the item, with at least one character after it.
        if (eq == std::string::npos || eq + 1 >= itemEnd) return false;
        const std::string number = text.substr(eq + 1, itemEnd - eq - 1);
        // The value is the whole text after "=", in decimal: " 45" or "45x"
        // was meant as something else.
        double v = 0;
        if (parseWholeDouble(number.c_str(), v) != 0 || !std::isfinite(v)) return false;
        // Items are stored as they are parsed, so after a false return `out` may already hold the
        // earlier ones. Empty text returns true and leaves `out` unchanged.
        out[text.substr(at, eq - at)] = v;
        at = itemEnd + 1;
    }
    return true;
}

const AlgoOptionTable& Genotyper::optionTable() {
    using V = VariantCallAlgo;
    static const AlgoOptionTable table(
        {
            V::callerOption("annotation"),
            V::callerOption("dbsnp"),
            {{"var_type", 1, 0, "Variant type to call: snp, indel or both (default: snp)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // The values are bits that the engine tests separately: 1 switches on the SNP
                 // stage, 2 the indel stage, and 3 is both. Matching ignores case.
                 Genotyper& g = static_cast<Genotyper&>(a);
                 if (strcasecmp(v.text, "SNP") == 0)
                     g.opt.varType = 1;
                 else if (strcasecmp(v.text, "INDEL") == 0)
                     g.opt.varType = 2;
                 else if (strcasecmp(v.text, "BOTH") == 0 || strcasecmp(v.text, "ALL") == 0)
                     g.opt.varType = 3;
                 else
                     throw InvalidArgument(err_msg("%s: unknown variant type %s", g.name.c_str(), v.text));
             }},
            V::callerOption("call_conf"),
            V::callerOption("emit_conf"),
            V::callerOption("emit_mode"),
            V::callerOption("genotype_model"),
            {{"min_base_qual", 1, 0, "Minimum base quality to consider (default: 17)"},
             ValueKind::Int,
             0,
             255,
             [](Algo& a, const OptionValue& v) {
                 static_cast<Genotyper&>(a).opt.minBaseQual = (int32_t)v.integer;
             }},
            {{"cap_base_qual", 1, 0, nullptr},
             ValueKind::Int,
             0,
             1,
             [](Algo& a, const OptionValue& v) {
                 static_cast<Genotyper&>(a).opt.capBaseQual = (int32_t)v.integer;
             }},
            {{"phmm_param", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // Repeated options are joined with commas and parsed as one list later. With
                 // "a=1" followed by "a=2" the text becomes "a=1,a=2", and the second value wins.
                 std::string& p = static_cast<Genotyper&>(a).opt.phmmParam;
                 if (!p.empty()) p += ',';
                 p += v.text;
             }},
            V::callerOption("ploidy"),
            V::callerOption("given"),
            V::callerOption("merge"),
            {{"read_flag_mask", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // The current mask goes in and the result replaces it, so a repeated option
                 // starts from what the previous one left.
                 Options& o = static_cast<Genotyper&>(a).opt;
                 o.readFlagMask =
                     (uint32_t)parseReadFlagMask((int)o.readFlagMask, v.text, (int)o.fixedFlagMask);
             }},
            V::callerOption("sample"),
        },
        kCallerNumbers);
    return table;
}

Genotyper::Genotyper(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
    setCommandLine(argc, argv);
    if (!optionTable().read(*this, argc, argv,
                            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                            "         --algo %s [algo_options] output.vcf[.gz]\n\n"))
        return;
    const char* nm = name.c_str();
    auto fail = [&](const char* what, const char* value) {
        return InvalidArgument(err_msg("%s: %s%s", nm, what, value ? value : ""));
    };
    // Zero means no ploidy was given and keeps the default of 2. This must precede ploidy_hint and
    // initLookup, which both read opt.ploidy.
    if (ploidyOption) opt.ploidy = ploidyOption;
    const std::string& givenFile = givenOption;
    const bool merge = mergeOption;
    // Counts the positional words with the output included, so in merge mode a count of 1 means an
    // output without any partial file.
    const int words = argc - optind;
    output = requireOutput(*this, argc, argv, kMissingOutput, MessageText::LookedUp,
                           merge ? AfterOutput::TakenByCaller : AfterOutput::Nothing);
    if (merge) {
        if (ctx.mode != RunMode::NonTraversal)
            throw fail("--merge must not have input reference or bam files", nullptr);
        if (words < 2) throw fail("no partial files for merge", nullptr);
        setMergeInputs(std::vector<std::string>(argv + optind + 1, argv + argc));
        // Leaving here keeps phmm null and the tables unbuilt; an engine dereferences phmm on
        // construction, so none may be created in this mode.
        return;
    }
    if (!ctx.reference && ctx.reads) throw InvalidArgument(err_msg("%s: Missing reference", nm));
    if (!ctx.reference && !ctx.reads)
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", nm));
    // Past this check both the reference and the reads are present, which the contig comparison
    // below and the engines rely on.
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", nm));
    if (opt.varType < 1 || opt.varType > 3) throw fail("invalid variant type", nullptr);
    var_type = opt.varType;
    ploidy_hint = opt.ploidy;
    modeMask |= modeBit(RunMode::ShardedTraversal);

    if (!givenFile.empty()) {
        // Opened here rather than in init so that a file built on other
        // contigs is an option error of the run.
        auto cache = std::make_unique<VCFCache>(givenFile.c_str());
        std::vector<Contig> refContigs;
        std::map<std::string, int> refIndex;
        ctx.reference->getContigs(refContigs, refIndex);
        if (!cache->checkContigs(refContigs, refIndex, false))
            throw InvalidArgument(err_msg("%s: contigs in vcf %s are not compatible with the reference", nm,
                                          givenFile.c_str()));
        // Ownership moves to the member only after the contigs match. A non-null `given` is also
        // what switches the engines from discovering alleles to genotyping the listed ones.
        given = std::move(cache);
    }
    if (!sampleOption.empty()) selectSamples(sampleOption);
    if (!annotationOption.empty()) parseAnnotations(annotationOption);
    phmm = std::make_unique<PairHMM>(kGapOpen, kGapContinuation);
    if (!opt.phmmParam.empty()) {
        std::map<std::string, double> params;
        if (!parsePhmmParam(opt.phmmParam, params))
            throw fail("invalid phmm_param format ", opt.phmmParam.c_str());
        // Key names are checked before the values are applied, and both happen here on the shared
        // object, before any engine scores with it.
        phmm->checkParamKeys(name, params);
        if (!phmm->setParams(params)) throw fail("invalid phmm_param settings ", opt.phmmParam.c_str());
    }
    initLookup(lookup, opt);
}

Genotyper::~Genotyper() = default;

void Genotyper::initLookup(GenotypeLookup& lk, const Options& o) {
    lk.init(o.ploidy, o.minBaseQual, o.capBaseQual);
}

Algo::Engine* Genotyper::createEngine(const AlgoContext& c) {
    // The engine keeps a reference to this object, so the algorithm has to outlive it.
    return new Engine(c, *this);
}

} // namespace quiravel
