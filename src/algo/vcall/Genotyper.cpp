#include "algo/vcall/Genotyper.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algo/AlgoBuilder.h"
#include "algo/OptionParser.h"
#include "algo/vcall/GenotyperEngine.h"
#include "base/Exception.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

namespace {

// Gap open and gap continuation of the indel model the engines score with.
constexpr uint8_t kGapOpen = 45;
constexpr uint8_t kGapContinuation = 10;

const OptionSpec kOptions[] = {
    {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", 1, 'd', "dbSNP file"},
    {"var_type", 1, 0, "Variant type to call: snp, indel or both (default: snp)"},
    {"call_conf", 1, 0, "Call confidence level (default: 30)"},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 17)"},
    {"cap_base_qual", 1, 0, nullptr},
    {"phmm_param", 1, 0, nullptr},
    {"ploidy", 1, 0, "Sample ploidy (default: 2)"},
    {"given", 1, 0, "Call only the variants given in a vcf file"},
    {"merge", 0, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"sample", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<Genotyper> builder("Genotyper", "Genotyper");

// A whole-text integer; false when any character is left over or the value
// does not fit.
bool parseLong(const char* text, long& v) {
    if (!*text) return false;
    char* end = nullptr;
    errno = 0;
    v = strtol(text, &end, 10);
    return *end == '\0' && errno == 0;
}

bool parseDouble(const char* text, double& v) {
    if (!*text) return false;
    char* end = nullptr;
    v = strtod(text, &end);
    return *end == '\0';
}

void appendList(std::vector<std::string>& out, const char* text) {
    for (const char* p = text;;) {
        const char* comma = strchr(p, ',');
        std::string item = comma ? std::string(p, comma) : std::string(p);
        if (!item.empty()) out.push_back(std::move(item));
        if (!comma) break;
        p = comma + 1;
    }
}

} // namespace

bool Genotyper::parsePhmmParam(const std::string& text, std::map<std::string, double>& out) {
    size_t at = 0;
    while (at < text.size()) {
        size_t itemEnd = text.find(',', at);
        if (itemEnd == std::string::npos) itemEnd = text.size();
        const size_t eq = text.find('=', at);
        // The "=" inside the item, with at least one character after it.
        if (eq == std::string::npos || eq + 1 >= itemEnd) return false;
        const std::string number = text.substr(eq + 1, itemEnd - eq - 1);
        char* stop = nullptr;
        const double v = strtod(number.c_str(), &stop);
        if (stop != number.c_str() + number.size()) return false;
        out[text.substr(at, eq - at)] = v;
        at = itemEnd + 1;
    }
    return true;
}

Genotyper::Genotyper(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
    setCommandLine(argc, argv);
    OptionParser parser;
    parser.add(kOptions);
    if (printHelpIfAsked(parser,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s [algo_options] output.vcf[.gz]\n\n"))
        return;
    const char* nm = name.c_str();
    auto fail = [&](const char* what, const char* value) {
        return InvalidArgument(err_msg("%s: %s%s", nm, what, value ? value : ""));
    };
    std::vector<std::string> annotations, samples;
    std::string givenFile;
    bool merge = false;
    int longIndex = -1, c;
    while ((c = parser.parse(argc, argv, &longIndex)) != -1) {
        if (c == 'd') {
            dbsnpPath = optarg;
            continue;
        }
        if (c != 0) throw fail("unknown option", nullptr);
        const std::string opt_name = parser.longName(longIndex);
        const char* v = optarg;
        long n = 0;
        double d = 0;
        if (opt_name == "annotation") {
            appendList(annotations, v);
        } else if (opt_name == "dbsnp") {
            dbsnpPath = v;
        } else if (opt_name == "var_type") {
            if (strcasecmp(v, "SNP") == 0)
                opt.varType = 1;
            else if (strcasecmp(v, "INDEL") == 0)
                opt.varType = 2;
            else if (strcasecmp(v, "BOTH") == 0 || strcasecmp(v, "ALL") == 0)
                opt.varType = 3;
            else
                throw fail("unknown variant type ", v);
        } else if (opt_name == "call_conf") {
            if (!parseDouble(v, d)) throw fail("invalid call_conf ", v);
            call_conf = d;
        } else if (opt_name == "emit_conf") {
            if (!parseDouble(v, d)) throw fail("invalid emit_conf ", v);
            emit_conf = d;
        } else if (opt_name == "emit_mode") {
            emit_mode = emitModeByName(v, false);
            if (emit_mode < 0) throw fail("unknown emit mode ", v);
        } else if (opt_name == "genotype_model") {
            genotype_model = genotypeModelByName(v);
            if (genotype_model < 0) throw fail("unknown genotype model ", v);
        } else if (opt_name == "min_base_qual") {
            if (!parseLong(v, n) || n < 0 || n > 255) throw fail("invalid min_base_qual ", v);
            opt.minBaseQual = (int32_t)n;
        } else if (opt_name == "cap_base_qual") {
            if (!parseLong(v, n) || (n != 0 && n != 1)) throw fail("invalid cap_base_qual ", v);
            opt.capBaseQual = (int32_t)n;
        } else if (opt_name == "phmm_param") {
            if (!opt.phmmParam.empty()) opt.phmmParam += ',';
            opt.phmmParam += v;
        } else if (opt_name == "ploidy") {
            if (!parseLong(v, n) || n < 1 || n > kMaxPloidy) throw fail("invalid ploidy ", v);
            opt.ploidy = (int32_t)n;
        } else if (opt_name == "given") {
            givenFile = v;
        } else if (opt_name == "merge") {
            merge = true;
        } else if (opt_name == "read_flag_mask") {
            opt.readFlagMask = (uint32_t)parseReadFlagMask((int)opt.readFlagMask, v, (int)opt.fixedFlagMask);
        } else if (opt_name == "sample") {
            appendList(samples, v);
        } else {
            throw fail("unknown option", nullptr);
        }
    }
    const int words = argc - optind;
    if (words < 1) throw fail("missing output file", nullptr);
    if (words > 1 && !merge) throw fail("extra argument after output", nullptr);
    output = argv[optind];
    if (merge) {
        if (ctx.mode != RunMode::NonTraversal)
            throw fail("--merge must not have input reference or bam files", nullptr);
        if (words < 2) throw fail("no partial files for merge", nullptr);
        setMergeInputs(std::vector<std::string>(argv + optind + 1, argv + argc));
        return;
    }
    if (!ctx.reference && ctx.reads) throw InvalidArgument(err_msg("%s: Missing reference", nm));
    if (!ctx.reference && !ctx.reads)
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", nm));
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
        given = std::move(cache);
    }
    if (!samples.empty()) selectSamples(samples);
    if (!annotations.empty()) {
        std::string list;
        for (const std::string& a : annotations) list += (list.empty() ? "" : ",") + a;
        parseAnnotations(list);
    }
    phmm = std::make_unique<PairHMM>(kGapOpen, kGapContinuation);
    if (!opt.phmmParam.empty()) {
        std::map<std::string, double> params;
        if (!parsePhmmParam(opt.phmmParam, params))
            throw fail("invalid phmm_param format ", opt.phmmParam.c_str());
        if (!phmm->setParams(params)) throw fail("invalid phmm_param settings ", opt.phmmParam.c_str());
    }
    initLookup(lookup, opt);
}

Genotyper::~Genotyper() = default;

void Genotyper::initLookup(GenotypeLookup& lk, const Options& o) {
    lk.init(o.ploidy, o.minBaseQual, o.capBaseQual);
}

Algo::Engine* Genotyper::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

} // namespace quiravel
