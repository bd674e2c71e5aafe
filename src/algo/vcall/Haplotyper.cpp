#include "algo/vcall/Haplotyper.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "algo/AlgoBuilder.h"
#include "algo/OptionParser.h"
#include "algo/vcall/Genotyper.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

namespace {

const OptionSpec kOptions[] = {
    {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", 1, 'd', "dbSNP file"},
    {"call_conf", 1, 0, "Call confidence level (default: 30)"},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"given", 1, 0, "Call only the variants given in a vcf file"},
    {"gq_bands", 1, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
    {"indel_heterozygosity", 1, 0, nullptr},
    {"kmer_sizes", 1, 0, nullptr},
    {"kmer_missing_rate", 1, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"max_alt_alleles", 1, 0, nullptr},
    {"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)"},
    {"min_map_qual", 1, 0, nullptr},
    {"pcr_indel_model", 1, 0,
     "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
    {"phasing", 1, 0,
     "Disable/enable phasing: 0 or 1 (default: 1)\n(applicable only to diploid in gvcf mode)"},
    {"phmm_chunk_size", 1, 0, nullptr},
    {"phmm_param", 1, 0, nullptr},
    {"ploidy", 1, 0, "Sample ploidy (default: 2)"},
    {"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)"},
    {"refconf_margin", 1, 0, nullptr},
    {"snp_heterozygosity", 1, 0, nullptr},
    {"sample", 1, 0, nullptr},
    {"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
    {"assemble_mode", 1, 0, nullptr},
    {"assemble_qlen", 1, 0, nullptr},
    {"resample_depth", 1, 0, nullptr},
    {"resample_read_len", 1, 0, nullptr},
    {"fg_min_base_qual", 1, 0, nullptr},
    {"fg_min_depth", 1, 0, nullptr},
    {"fg_min_indel_support", 1, 0, nullptr},
    {"fg_min_indel_ratio", 1, 0, nullptr},
    {"fg_min_snp_support", 1, 0, nullptr},
    {"fg_min_snp_ratio", 1, 0, nullptr},
    {"fg_min_scaffold_support", 1, 0, nullptr},
    {"fg_max_haplotype", 1, 0, nullptr},
    {"fg_extend_softclip", 1, 0, nullptr},
    {"fg_extend_softclip_thresh", 1, 0, nullptr},
    {"bam_output", 1, 0, nullptr},
    {"max_region_size", 1, 0, nullptr},
    {"region_extension", 1, 0, nullptr},
    {"expect_dcov_MK", 1, 0, nullptr},
    {"output_assemble_metric", 0, 0, nullptr},
    {"clean_nocall_base", 1, 0, nullptr},
    {"read_flag_mask", 1, 0, nullptr},
    {"coalign_hap", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

TemplateAlgoBuilder<Haplotyper> builder("Haplotyper", "Haplotyper");

bool wholeInt(const char* s, int& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    errno = 0;
    const long v = strtol(s, &end, 10);
    if (*end || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    out = (int)v;
    return true;
}

bool wholeDouble(const char* s, double& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    out = strtod(s, &end);
    return !*end && !std::isnan(out);
}

void splitList(const char* text, std::vector<std::string>& out) {
    for (const char* p = text;;) {
        const char* comma = strchr(p, ',');
        std::string item = comma ? std::string(p, comma) : std::string(p);
        if (!item.empty()) out.push_back(item);
        if (!comma) break;
        p = comma + 1;
    }
}

std::string dirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool sameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

int Haplotyper::derivedMaxAltAlleles(int ploidy) {
    // binom(ploidy + n, n) = binom(ploidy + n - 1, n - 1) * (ploidy + n) / n,
    // exact in 64 bits while it stays near one million.
    int64_t c = ploidy + 1;
    for (int n = 2;; ++n) {
        c = c * (ploidy + n) / n;
        if (c > 1000000) return n - 1;
    }
}

bool Haplotyper::parseKmerSizes(const char* text, std::vector<int32_t>& sizes) {
    const char* p = text;
    if (*p == '+')
        ++p;
    else
        sizes.clear();
    while (true) {
        char* end = nullptr;
        errno = 0;
        const long v = strtol(p, &end, 0);
        if (end == p || (*end && *end != ',') || errno == ERANGE || v < 1 || v > INT_MAX) return false;
        sizes.push_back((int32_t)v);
        if (!*end) break;
        p = end + 1;
    }
    return !sizes.empty();
}

Haplotyper::Haplotyper(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
    static bool debugRead = false;
    if (!debugRead) {
        HaplotyperDebug::configure(getenv("dbgloc"));
        debugRead = true;
    }
    bamCommandLine = ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i) bamCommandLine += std::string(" ") + argv[i];
    setCommandLine(argc, argv);
    loadModel(argc, argv);

    OptionParser parser;
    parser.add(kOptions);
    if (printHelpIfAsked(parser,
                         "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo %s [algo_options] output.vcf[.gz]\n\n"))
        return;
    const char* n = name.c_str();
    auto invalid = [&](const char* what, const char* value) {
        return InvalidArgument(err_msg("%s: invalid %s %s", n, what, value));
    };
    auto intOpt = [&](const char* what, const char* value) {
        int v;
        if (!wholeInt(value, v)) throw invalid(what, value);
        return v;
    };
    auto realOpt = [&](const char* what, const char* value) {
        double v;
        if (!wholeDouble(value, v)) throw invalid(what, value);
        return v;
    };
    bool merge = false;
    std::string annotations, given, kmerText;
    std::vector<std::string> samples;
    std::vector<std::string> phmmItems;
    int longIndex = -1, c;
    Param& P = param;
    while ((c = parser.parse(argc, argv, &longIndex)) != -1) {
        std::string opt;
        if (c == 0)
            opt = parser.longName(longIndex);
        else if (c == 'd')
            opt = "dbsnp";
        else
            throw InvalidArgument(err_msg("%s: unknown option", n));
        const char* v = optarg;
        if (opt == "annotation") {
            if (!annotations.empty()) annotations += ",";
            annotations += v;
        } else if (opt == "dbsnp") {
            dbsnpPath = v;
        } else if (opt == "call_conf") {
            call_conf = realOpt("call_conf", v);
        } else if (opt == "emit_conf") {
            emit_conf = realOpt("emit_conf", v);
        } else if (opt == "emit_mode") {
            emit_mode = emitModeByName(v, true);
            if (emit_mode < 0) throw InvalidArgument(err_msg("%s: unknown emit mode %s", n, v));
        } else if (opt == "genotype_model") {
            genotype_model = genotypeModelByName(v);
            if (genotype_model < 0) throw InvalidArgument(err_msg("%s: unknown genotype model %s", n, v));
        } else if (opt == "given") {
            given = v;
        } else if (opt == "gq_bands") {
            gq_bands = parseGQBands(v);
        } else if (opt == "indel_heterozygosity") {
            indel_heterozygosity = realOpt("indel_heterozygosity", v);
        } else if (opt == "snp_heterozygosity") {
            snp_heterozygosity = realOpt("snp_heterozygosity", v);
        } else if (opt == "kmer_sizes") {
            kmerText = v;
            if (!parseKmerSizes(v, P.kmer_sizes))
                throw InvalidArgument(err_msg("%s: kmer size list %s", n, v));
        } else if (opt == "kmer_missing_rate") {
            P.kmer_missing_rate = realOpt("kmer_missing_rate", v);
            if (!(P.kmer_missing_rate > 0 && P.kmer_missing_rate < 1) || 1.0 - P.kmer_missing_rate == 1.0)
                throw invalid("kmer_missing_rate", v);
        } else if (opt == "merge") {
            merge = true;
        } else if (opt == "max_alt_alleles") {
            P.max_alt_alleles = intOpt("max_alt_alleles", v);
            if (P.max_alt_alleles < 0) throw invalid("max_alt_alleles", v);
        } else if (opt == "min_base_qual") {
            P.min_base_qual = intOpt("min_base_qual", v);
            if ((unsigned)P.min_base_qual > 255) throw invalid("min_base_qual", v);
            P.asm_min_base_qual = P.min_base_qual;
        } else if (opt == "min_map_qual") {
            P.min_map_qual = intOpt("min_map_qual", v);
            if ((unsigned)P.min_map_qual > 255) throw invalid("min_map_qual", v);
        } else if (opt == "pcr_indel_model") {
            static const char* const kModels[] = {"none", "hostile", "aggressive", "conservative"};
            int m = -1;
            for (int i = 0; i < 4; ++i)
                if (!strcasecmp(v, kModels[i])) m = i;
            if (m < 0) throw InvalidArgument(err_msg("%s: invalid PCR indel model %s", n, v));
            P.pcr_indel_model = m;
        } else if (opt == "phasing") {
            P.phasing = intOpt("phasing", v);
        } else if (opt == "phmm_chunk_size") {
            P.phmm_chunk_size = intOpt("phmm_chunk_size", v);
        } else if (opt == "phmm_param") {
            phmmItems.push_back(v);
        } else if (opt == "ploidy") {
            P.ploidy = intOpt("ploidy", v);
            if (P.ploidy < 1 || P.ploidy > 64) throw invalid("ploidy", v);
        } else if (opt == "prune_factor") {
            P.prune_factor = intOpt("prune_factor", v);
        } else if (opt == "refconf_margin") {
            P.refconf_margin = intOpt("refconf_margin", v);
        } else if (opt == "sample") {
            splitList(v, samples);
        } else if (opt == "trim_soft_clip") {
            P.clip_flags |= 1;
        } else if (opt == "assemble_mode") {
            P.assemble_mode = intOpt("assemble_mode", v);
        } else if (opt == "assemble_qlen") {
            P.assemble_qlen = intOpt("assemble_qlen", v);
        } else if (opt == "resample_depth") {
            P.resample_depth = intOpt("resample_depth", v);
        } else if (opt == "resample_read_len") {
            P.resample_read_len = intOpt("resample_read_len", v);
            if (P.resample_read_len < 1) throw invalid("resample_read_len", v);
        } else if (opt == "fg_min_base_qual") {
            P.featureGraph.fg_min_base_qual = intOpt("fg_min_base_qual", v);
            if ((unsigned)P.featureGraph.fg_min_base_qual > 255) throw invalid("fg_min_base_qual", v);
        } else if (opt == "fg_min_depth") {
            P.featureGraph.fg_min_depth = intOpt("fg_min_depth", v);
        } else if (opt == "fg_min_indel_support") {
            P.featureGraph.fg_min_indel_support = intOpt("fg_min_indel_support", v);
        } else if (opt == "fg_min_indel_ratio") {
            P.featureGraph.fg_min_indel_ratio = realOpt("fg_min_indel_ratio", v);
        } else if (opt == "fg_min_snp_support") {
            P.featureGraph.fg_min_snp_support = intOpt("fg_min_snp_support", v);
        } else if (opt == "fg_min_snp_ratio") {
            P.featureGraph.fg_min_snp_ratio = realOpt("fg_min_snp_ratio", v);
        } else if (opt == "fg_min_scaffold_support") {
            P.featureGraph.fg_min_scaffold_support = intOpt("fg_min_scaffold_support", v);
        } else if (opt == "fg_max_haplotype") {
            P.featureGraph.fg_max_haplotype = intOpt("fg_max_haplotype", v);
        } else if (opt == "fg_extend_softclip") {
            P.featureGraph.fg_extend_softclip = intOpt("fg_extend_softclip", v) == 1;
        } else if (opt == "fg_extend_softclip_thresh") {
            P.featureGraph.fg_extend_softclip_thresh = intOpt("fg_extend_softclip_thresh", v);
        } else if (opt == "bam_output") {
            bam_output = v;
        } else if (opt == "max_region_size") {
            P.max_region_size = intOpt("max_region_size", v);
            if (P.max_region_size < 1) throw invalid("max_region_size", v);
        } else if (opt == "region_extension") {
            P.region_extension = intOpt("region_extension", v);
        } else if (opt == "expect_dcov_MK") {
            P.expect_dcov_MK = intOpt("expect_dcov_MK", v);
        } else if (opt == "output_assemble_metric") {
            P.output_assemble_metric = true;
        } else if (opt == "clean_nocall_base") {
            P.clean_nocall_base = intOpt("clean_nocall_base", v) != 0;
        } else if (opt == "read_flag_mask") {
            P.read_flag_mask =
                (uint32_t)parseReadFlagMask((int)P.read_flag_mask, v, (int)P.read_flag_mask_fixed);
        } else if (opt == "coalign_hap") {
            P.coalign_hap = intOpt("coalign_hap", v) != 0;
        } else {
            throw InvalidArgument(err_msg("%s: unknown option", n));
        }
    }
    for (size_t i = 0; i < phmmItems.size(); ++i) P.phmm_param += (i ? "," : "") + phmmItems[i];

    const int rest = argc - optind;
    if (rest < 1) throw InvalidArgument(err_msg("%s: missing output file", n));
    if (rest > 1 && !merge) throw InvalidArgument(err_msg("%s: extra argument after output", n));
    output = argv[optind];
    if (merge) {
        if (ctx.mode != RunMode::NonTraversal)
            throw InvalidArgument(err_msg("%s: --merge must not have input reference or bam files", n));
        if (rest < 2) throw InvalidArgument(err_msg("%s: no partial files for merge", n));
        setMergeInputs(std::vector<std::string>(argv + optind + 1, argv + argc));
        return;
    }
    if (!ctx.reference && !ctx.reads)
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", n));
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", n));
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", n));

    if (!given.empty()) {
        if (emit_mode == kEmitGVCF)
            throw InvalidArgument(err_msg("%s: cannot specify a given vcf in gvcf emit mode", n));
        givenPath = given;
        probeVariantFile(givenPath);
    }
    if (!dbsnpPath.empty()) probeVariantFile(dbsnpPath);
    if (!samples.empty()) selectSamples(samples);
    removeInfoAnnotation("MQ0");
    if (!annotations.empty()) parseAnnotations(annotations);
    auto noPhasing = [&]() {
        P.phasing = 0;
        removeFormatAnnotation("PID");
        removeFormatAnnotation("PGT");
    };
    if (emit_mode == kEmitGVCF) {
        // Refused here, before any output opens.
        if (sampleNames.size() != 1)
            throw InvalidArgument(err_msg("%s: gvcf emit mode requires exactly one sample", n));
        call_conf = emit_conf = 0;
        for (const char* k : {"AC", "AF", "AN", "QD"}) removeInfoAnnotation(k);
        if (P.phasing == 0) {
            noPhasing();
        } else if (P.ploidy == 2) {
            addFormatAnnotation("PID");
            addFormatAnnotation("PGT");
        } else if (P.phasing > 0) {
            throw InvalidArgument(err_msg("%s: phasing is only support for diploid samples", n));
        } else {
            noPhasing();
        }
    } else {
        // Phasing works on gVCF output only.
        noPhasing();
    }

    pairhmm = std::make_unique<PairHMM>(P.pcr_indel_model);
    if (!P.phmm_param.empty()) {
        std::map<std::string, double> m;
        if (!Genotyper::parsePhmmParam(P.phmm_param, m))
            throw InvalidArgument(err_msg("%s: invalid phmm_param format %s", n, P.phmm_param.c_str()));
        if (!pairhmm->setParams(m))
            throw InvalidArgument(err_msg("%s: invalid phmm_param settings %s", n, P.phmm_param.c_str()));
    }
    if (P.max_alt_alleles == 0) P.max_alt_alleles = derivedMaxAltAlleles(P.ploidy);
    baseTable = std::make_unique<BaseLikelihoodTable>(P.ploidy);
    ploidy_hint = P.ploidy;

    initKmerEstimateParams(P.kmerEstimate);
    // Only the multi-k-mer assembler reads the derived thresholds.
    if (P.assemble_mode & 8) {
        try {
            calcActiveRegionThresholds(P.smallestKmer(), P.prune_factor, P.kmerEstimate, 0.5 / P.ploidy,
                                       P.kmer_missing_rate, 80.0);
        } catch (const InvalidArgument&) {
            std::string list;
            for (int32_t k : P.kmer_sizes) list += (list.empty() ? "" : ",") + std::to_string(k);
            throw InvalidArgument(
                err_msg("%s: kmer size list %s", n, kmerText.empty() ? list.c_str() : kmerText.c_str()));
        }
    }

    if (!bam_output.empty()) {
        checkBamOutput();
        OutputHeader oh(ctx.reads->getHeader());
        oh.addProgramRecord("quiravel-" + name, bamCommandLine, "");
        hapWriter =
            std::make_unique<HapBamWriter>(*ctx.reads->getHeader(), oh, std::map<std::string, std::string>());
    }
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

void Haplotyper::probeVariantFile(const std::string& path) const {
    // Opened here only to refuse a missing, unindexed or foreign file before
    // any output exists; init opens it for the run.
    std::unique_ptr<VCFCache> cache;
    try {
        cache = std::make_unique<VCFCache>(path.c_str());
    } catch (const Exception& e) {
        const char* why = e.what();
        if (strncmp(why, "Error: ", 7) == 0) why += 7;
        throw InvalidArgument(err_msg("%s: cannot read vcf %s: %s", name.c_str(), path.c_str(), why));
    }
    std::vector<Contig> refContigs;
    std::map<std::string, int> refIndex;
    ctx->reference->getContigs(refContigs, refIndex);
    for (const Contig& c : cache->getContigs())
        if (!refIndex.count(c.name))
            throw InvalidArgument(err_msg("%s: contigs in vcf %s are not compatible with the reference",
                                          name.c_str(), path.c_str()));
}

void Haplotyper::checkBamOutput() const {
    const char* n = name.c_str();
    struct stat st;
    const std::string dir = dirOf(bam_output);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw InvalidArgument(
            err_msg("%s: cannot write bam output %s: no such directory", n, bam_output.c_str()));
    const std::string bai = bam_output + ".bai";
    for (const std::string& o : {output, output + ".tbi", output + ".idx"})
        if (sameFile(bam_output, o) || sameFile(bai, o))
            throw InvalidArgument(
                err_msg("%s: bam output %s collides with the vcf output", n, bam_output.c_str()));
}

Haplotyper::~Haplotyper() = default;

void Haplotyper::init() {
    VariantCallAlgo::init();
    if (ctx->mode == RunMode::NonTraversal || ctx->mode == RunMode::Help) return;
    if (hapWriter) hapWriter->open(bam_output.c_str());
}

void Haplotyper::finish() {
    VariantCallAlgo::finish();
    if (hapWriter) {
        hapWriter->close();
        hapWriter.reset();
    }
    if (param.output_assemble_metric) stats.print(output == "-" ? stderr : stdout);
}

void Haplotyper::merge(const Shard& shard, Algo::Result* result) {
    if (!result) return;
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    VariantCallAlgo::merge(shard, r->base.release());
    if (hapWriter && !r->bamPath.empty()) {
        hapWriter->merge(r->bamPath.c_str());
        ExitCleanup::watchFile(r->bamPath, false);
    }
    if (param.output_assemble_metric) stats.add(r->stats);
}

Algo::Engine* Haplotyper::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

} // namespace quiravel
