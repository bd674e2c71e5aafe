/*
 * Sets up a haplotype-based variant caller from its command line and runs its optional BAM output
 * beside the variant output. construct reads the options through a table, checks them against each
 * other and builds the pair HMM and likelihood table, so that bad settings are refused before init
 * opens the BAM file. createEngine then hands this object to each engine, merge takes in one
 * shard's result at a time, and finish closes the BAM file and prints the statistics. A run that
 * only merges partial files leaves construct early, without models or a BAM writer.
 */
#include "algo/vcall/Haplotyper.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/vcall/Genotyper.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "algo/vcall/RegionFrame.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/NumberText.h"
#include "base/StringUtils.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<Haplotyper> builder("Haplotyper", "Haplotyper");

// The option handlers receive the base class. The cast is unchecked, so the table may only be read
// into a Haplotyper or a class derived from it.
Haplotyper& hap(Algo& a) {
    return static_cast<Haplotyper&>(a);
}

Haplotyper::Param& hapParam(Algo& a) {
    return static_cast<Haplotyper&>(a).param;
}

} // namespace

// Finds the largest number of alternative alleles whose genotype count stays within 1000000. For
// ploidy 2 the count is 3, 6, 10 and so on; it is 999999 - 1008 = 998991 at 1412 alleles and
// 1000405 at 1413, so the result is 1412. The ploidy must be at least 1, because at 0 the count
// stays 1 and the loop does not end.
int Haplotyper::derivedMaxAltAlleles(int ploidy) {
    // binom(ploidy + n, n) = binom(ploidy + n - 1, n - 1) * (ploidy + n) / n,
    // exact in 64 bits while it stays near one million.
    int64_t c = ploidy + 1;
    // Starts at 2 because c already holds the count for one allele, so the result is at least 1
    // even for a very high ploidy.
    for (int n = 2;; ++n) {
        c = c * (ploidy + n) / n;
        if (c > 1000000) return n - 1;
    }
}

// A leading plus sign adds to the sizes already in the list and anything else replaces them: with
// 10 and 25 present, "+35" gives 10, 25, 35, while "35" leaves only 35. Order and duplicates are
// kept. On a false return the list may already be cleared or partly filled, so the caller should
// not go on with it.
bool Haplotyper::parseKmerSizes(const char* text, std::vector<int32_t>& sizes) {
    const char* p = text;
    if (*p == '+')
        ++p;
    else
        sizes.clear();
    while (true) {
        // Each size read whole, decimal or 0x hexadecimal ("010" would be octal).
        const char* end = strchr(p, ',');
        const std::string piece = end ? std::string(p, end) : std::string(p);
        long v = 0;
        if (parseWholeLongInRange(piece.c_str(), IntDigits::AnyBase, 1, INT_MAX, v) != 0) return false;
        // The range check above ends at INT_MAX, so the cast loses nothing.
        sizes.push_back((int32_t)v);
        if (!end) break;
        p = end + 1;
    }
    return !sizes.empty();
}

// Supplies the extra line for the message about a refused size list. It splits the text as
// parseKmerSizes does and returns the first line leadingZeroLine has for a piece, or an empty
// string, which leaves the message as it is.
std::string Haplotyper::kmerSizesZeroLine(const std::string& who, const char* text) {
    for (const char* p = *text == '+' ? text + 1 : text;;) {
        const char* end = strchr(p, ',');
        const std::string piece = end ? std::string(p, end) : std::string(p);
        const std::string line = leadingZeroLine(who, "kmer_sizes", piece.c_str());
        if (!line.empty()) return line;
        if (!end) return "";
        p = end + 1;
    }
}

const AlgoOptionTable& Haplotyper::optionTable() {
    using V = VariantCallAlgo;
    // Built on the first call and shared by later ones. The handlers capture nothing and reach the
    // object being configured through their Algo argument.
    static const AlgoOptionTable table(
        {
            V::callerOption("annotation"),
            V::callerOption("dbsnp"),
            V::callerOption("call_conf"),
            V::callerOption("emit_conf"),
            V::callerOption("emit_mode", "Emit mode: variant, confident, all or gvcf\n(default: variant)"),
            V::callerOption("genotype_model"),
            V::callerOption("given"),
            {{"gq_bands", 1, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { hap(a).gq_bands = hap(a).parseGQBands(v.text); }},
            V::callerOption("indel_heterozygosity"),
            {{"kmer_sizes", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // The text is stored before it is parsed, because construct quotes it if the
                 // sizes are refused later, when the thresholds are computed.
                 hap(a).kmerSizesOption = v.text;
                 if (!parseKmerSizes(v.text, hapParam(a).kmer_sizes))
                     throw InvalidArgument(kmerSizesZeroLine(a.name, v.text) +
                                           err_msg("%s: kmer size list %s", a.name.c_str(), v.text));
             }},
            {{"kmer_missing_rate", 1, 0, nullptr},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             [](Algo& a, const OptionValue& v) {
                 // The rate must leave a count of missing k-mers that 1 - rate can tell from 1.
                 if (!(v.real > 0 && v.real < 1) || 1.0 - v.real == 1.0)
                     throw InvalidArgument(err_msg("%s: invalid %s %s", a.name.c_str(), v.name, v.text));
                 // A rate such as 1e-17 does not get here: it is above 0, but 1 - 1e-17 rounds to
                 // 1.0 in double precision. NaN is refused as well, since it fails both
                 // comparisons.
                 hapParam(a).kmer_missing_rate = v.real;
             }},
            V::callerOption("merge"),
            {{"max_alt_alleles", 1, 0, nullptr},
             ValueKind::Int,
             0,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).max_alt_alleles = (int32_t)v.integer; }},
            {{"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)"},
             ValueKind::Int,
             0,
             255,
             [](Algo& a, const OptionValue& v) {
                 // One option sets both limits, so calling and assembly use the same minimum when
                 // it is given.
                 hapParam(a).min_base_qual = hapParam(a).asm_min_base_qual = (int32_t)v.integer;
             }},
            {{"min_map_qual", 1, 0, nullptr},
             ValueKind::Int,
             0,
             255,
             [](Algo& a, const OptionValue& v) { hapParam(a).min_map_qual = (int32_t)v.integer; }},
            {{"pcr_indel_model", 1, 0,
              "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // The position in this list is the stored value, so "aggressive" in any letter
                 // case gives 2. That number goes to the PairHMM constructor, so the order of the
                 // names must not change.
                 static const char* const kModels[] = {"none", "hostile", "aggressive", "conservative"};
                 int m = -1;
                 for (int i = 0; i < 4; ++i)
                     if (!strcasecmp(v.text, kModels[i])) m = i;
                 if (m < 0)
                     throw InvalidArgument(err_msg("%s: invalid PCR indel model %s", a.name.c_str(), v.text));
                 hapParam(a).pcr_indel_model = m;
             }},
            {{"phasing", 1, 0,
              "Disable/enable phasing: 0 off, any positive value on (default: 1)\n"
              "(applicable only to diploid in gvcf mode)"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).phasing = (int32_t)v.integer; }},
            {{"phmm_chunk_size", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).phmm_chunk_size = (int32_t)v.integer; }},
            {{"phmm_param", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // Repeated options add up instead of replacing each other: the texts x and y
                 // become "x,y". The joined text is parsed in construct, once all options are
                 // read.
                 std::string& p = hapParam(a).phmm_param;
                 if (!p.empty()) p += ",";
                 p += v.text;
             }},
            V::callerOption("ploidy"),
            {{"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).prune_factor = (int32_t)v.integer; }},
            {{"refconf_margin", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).refconf_margin = (int32_t)v.integer; }},
            V::callerOption("snp_heterozygosity"),
            V::callerOption("sample"),
            {{"trim_soft_clip", 0, 0, "Trim off soft-clipped bases"},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue& v) { hapParam(a).clip_flags |= 1; }},
            {{"assemble_mode", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).assemble_mode = (int32_t)v.integer; }},
            {{"assemble_qlen", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).assemble_qlen = (int32_t)v.integer; }},
            {{"resample_depth", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).resample_depth = (int32_t)v.integer; }},
            {{"resample_read_len", 1, 0, nullptr},
             ValueKind::Int,
             1,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).resample_read_len = (int32_t)v.integer; }},
            {{"fg_min_base_qual", 1, 0, nullptr},
             ValueKind::Int,
             0,
             255,
             [](Algo& a, const OptionValue& v) {
                 hapParam(a).featureGraph.fg_min_base_qual = (int32_t)v.integer;
             }},
            {{"fg_min_depth", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 hapParam(a).featureGraph.fg_min_depth = (int32_t)v.integer;
             }},
            {{"fg_min_indel_support", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 hapParam(a).featureGraph.fg_min_indel_support = (int32_t)v.integer;
             }},
            {{"fg_min_indel_ratio", 1, 0, nullptr},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             [](Algo& a, const OptionValue& v) { hapParam(a).featureGraph.fg_min_indel_ratio = v.real; }},
            {{"fg_min_snp_support", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 hapParam(a).featureGraph.fg_min_snp_support = (int32_t)v.integer;
             }},
            {{"fg_min_snp_ratio", 1, 0, nullptr},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             [](Algo& a, const OptionValue& v) { hapParam(a).featureGraph.fg_min_snp_ratio = v.real; }},
            {{"fg_min_scaffold_support", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 hapParam(a).featureGraph.fg_min_scaffold_support = (int32_t)v.integer;
             }},
            {{"fg_max_haplotype", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 hapParam(a).featureGraph.fg_max_haplotype = (int32_t)v.integer;
             }},
            {{"fg_extend_softclip", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 // Only the value 1 switches this on; 2 or -1 switch it off. clean_nocall_base and
                 // coalign_hap differ, taking any nonzero value as on.
                 hapParam(a).featureGraph.fg_extend_softclip = v.integer == 1;
             }},
            {{"fg_extend_softclip_thresh", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) {
                 hapParam(a).featureGraph.fg_extend_softclip_thresh = (int32_t)v.integer;
             }},
            {{"bam_output", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { hap(a).bam_output = v.text; }},
            {{"max_region_size", 1, 0, nullptr},
             ValueKind::Int,
             1,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).max_region_size = (int32_t)v.integer; }},
            {{"region_extension", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).region_extension = (int32_t)v.integer; }},
            {{"expect_dcov_MK", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).expect_dcov_MK = (int32_t)v.integer; }},
            {{"output_assemble_metric", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             [](Algo& a, const OptionValue& v) { hapParam(a).output_assemble_metric = true; }},
            {{"clean_nocall_base", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).clean_nocall_base = v.integer != 0; }},
            {{"read_flag_mask", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // The current mask is passed in as the starting point, so a repeated option works
                 // on the result of the one before it.
                 hapParam(a).read_flag_mask = (uint32_t)parseReadFlagMask(
                     (int)hapParam(a).read_flag_mask, v.text, (int)hapParam(a).read_flag_mask_fixed);
             }},
            {{"coalign_hap", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { hapParam(a).coalign_hap = v.integer != 0; }},
        },
        kCallerNumbers);
    return table;
}

Haplotyper::Haplotyper(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0]) {
    construct(argc, argv, optionTable());
}

// Reads no options. A derived class that uses this constructor has to call construct with its own
// table.
Haplotyper::Haplotyper(const AlgoContext& ctx, const char* algoName) : VariantCallAlgo(ctx, algoName) {}

// The order matters: the model is loaded first, then options are read, then the checks and derived
// values follow, since they depend on the final ploidy, emit mode and k-mer sizes. Each refusal is
// thrown as InvalidArgument.
void Haplotyper::construct(int argc, char** argv, const AlgoOptionTable& table) {
    const AlgoContext& ctx = *this->ctx;
    // The environment is consulted at the first construction in the process; later objects leave
    // the debug setting alone.
    static bool debugRead = false;
    if (!debugRead) {
        HaplotyperDebug::configure(Env::get("dbgloc"));
        debugRead = true;
    }
    // Rebuilds the algorithm's part of the command line for the BAM header. argv[0] is the
    // algorithm's name and so follows "--algo" directly. Each word passes through
    // redactCommandWord before it is added.
    bamCommandLine = ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i) bamCommandLine += " " + redactCommandWord(argv[i]);
    setCommandLine(argc, argv);
    // Comes before the options are read, so an option can override a value the model has put into
    // param.
    loadModel(argc, argv);

    gvcfModeOffered = true;
    // A false return ends the setup here, before the output name is taken or a model is built.
    if (!table.read(*this, argc, argv,
                    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                    "         --algo %s [algo_options] output.vcf[.gz]\n\n"))
        return;
    const char* n = name.c_str();
    Param& P = param;
    // Zero means the option was not given, and the ploidy already in param stays.
    if (ploidyOption) P.ploidy = ploidyOption;
    const bool merge = mergeOption;
    const std::string& given = givenOption;
    const std::string& kmerText = kmerSizesOption;

    const int rest = argc - optind;
    output = requireOutput(*this, argc, argv, kMissingOutput, MessageText::LookedUp,
                           merge ? AfterOutput::TakenByCaller : AfterOutput::Nothing);
    checkCallerOptions(merge);
    if (merge) {
        if (ctx.mode != RunMode::NonTraversal)
            throw InvalidArgument(err_msg("%s: --merge must not have input reference or bam files", n));
        // The words left over are the output and then the partial files, so at least two are
        // needed. With "out.vcf a.vcf b.vcf" rest is 3 and the inputs are a.vcf and b.vcf.
        if (rest < 2) throw InvalidArgument(err_msg("%s: no partial files for merge", n));
        setMergeInputs(std::vector<std::string>(argv + optind + 1, argv + argc));
        // Merging needs none of what follows: no reference, no samples, no pair HMM. The sharded
        // mode bit at the end is not added either.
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
        // Checked as soon as the path is known, so a bad file stops the run before the costlier
        // setup below.
        probeVariantFile(givenPath);
    }
    if (!dbsnpPath.empty()) probeVariantFile(dbsnpPath);
    prepareCaller();
    if (!sampleOption.empty()) selectSamples(sampleOption);
    // Done before the annotation option is applied, so that option starts from a list without MQ0.
    removeInfoAnnotation("MQ0");
    if (!annotationOption.empty()) parseAnnotations(annotationOption);
    // Clears the setting and both format fields together, so PID and PGT are not announced when
    // nothing is phased. It runs after the annotation option and so also removes these fields if
    // that option asked for them.
    auto noPhasing = [&]() {
        P.phasing = 0;
        removeFormatAnnotation("PID");
        removeFormatAnnotation("PGT");
    };
    if (emit_mode == kEmitGVCF) {
        // Refused here, before any output opens.
        if (sampleNames.size() != 1)
            throw InvalidArgument(err_msg("%s: gvcf emit mode requires exactly one sample", n));
        // Overrides the call_conf and emit_conf options in this mode. Like the annotation removal
        // below, it must follow the option handling to have the last word.
        call_conf = emit_conf = 0;
        for (const char* k : {"AC", "AF", "AN", "QD"}) removeInfoAnnotation(k);
    }
    // Zero turns phasing off. For diploid samples any other value keeps it on. For other ploidies
    // a positive value is an explicit request and is refused, while a negative one falls back to
    // off: with ploidy 4, phasing 1 throws and phasing -1 runs unphased.
    if (emit_mode == kEmitGVCF || P.phase_every_mode) {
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

    // A model file takes precedence over the numbered built-in model.
    pairhmm = P.pcr_indel_model_file.empty() ? std::make_unique<PairHMM>(P.pcr_indel_model)
                                             : std::make_unique<PairHMM>(P.pcr_indel_model_file.c_str());
    if (!P.phmm_param.empty()) {
        std::map<std::string, double> m;
        // The settings go on top of the pair HMM just built, so this has to follow its
        // construction. Text that cannot be parsed and values that setParams refuses get separate
        // messages.
        if (!Genotyper::parsePhmmParam(P.phmm_param, m))
            throw InvalidArgument(err_msg("%s: invalid phmm_param format %s", n, P.phmm_param.c_str()));
        pairhmm->checkParamKeys(name, m);
        if (!pairhmm->setParams(m))
            throw InvalidArgument(err_msg("%s: invalid phmm_param settings %s", n, P.phmm_param.c_str()));
    }
    // Zero stands for a limit derived from the ploidy, which is final by now; a diploid run gets
    // 1412.
    if (P.max_alt_alleles == 0) P.max_alt_alleles = derivedMaxAltAlleles(P.ploidy);
    baseTable = std::make_unique<BaseLikelihoodTable>(P.ploidy);
    ploidy_hint = P.ploidy;

    initKmerEstimateParams(P.kmerEstimate);
    // Only the multi-k-mer assembler reads the derived thresholds.
    if (P.assemble_mode & 8) {
        // An InvalidArgument from the calculation is replaced by one that names the k-mer sizes,
        // which the user can change.
        try {
            // The minimum fraction passed here is half of one allele copy's share: 0.5 / 2 = 0.25
            // for a diploid sample.
            calcActiveRegionThresholds(P.smallestKmer(), P.prune_factor, P.kmerEstimate, 0.5 / P.ploidy,
                                       P.kmer_missing_rate, 80.0);
        } catch (const InvalidArgument&) {
            // Used when the sizes did not come from the option: 10 and 25 are shown as "10,25".
            // Otherwise the message quotes the user's own text.
            std::string list;
            for (int32_t k : P.kmer_sizes) list += (list.empty() ? "" : ",") + std::to_string(k);
            throw InvalidArgument(
                err_msg("%s: kmer size list %s", n, kmerText.empty() ? list.c_str() : kmerText.c_str()));
        }
    }

    if (!bam_output.empty()) {
        // The variant output and the two index names beside it are passed along, so the BAM name
        // can be checked against them.
        checkHapBamOutput(name, bam_output, {output, output + ".tbi", output + ".idx"});
        // Only builds the writer and its header; the file itself is opened in init.
        hapWriter = makeHapBamWriter(*ctx.reads->getHeader(), name, bamCommandLine);
    }
    // Reached only by a complete setup, so the help and merge paths return without this mode.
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
        // Drops the 7 characters of "Error: " so the prefix does not turn up in the middle of the
        // new message.
        if (strncmp(why, "Error: ", 7) == 0) why += 7;
        throw InvalidArgument(err_msg("%s: cannot read vcf %s: %s", name.c_str(), path.c_str(), why));
    }
    std::vector<Contig> refContigs;
    std::map<std::string, int> refIndex;
    ctx->reference->getContigs(refContigs, refIndex);
    // Each contig the file lists must exist in the reference by name. Lengths and order are not
    // compared, and the reference may hold more contigs than the file.
    for (const Contig& c : cache->getContigs())
        if (!refIndex.count(c.name))
            throw InvalidArgument(err_msg("%s: contigs in vcf %s are not compatible with the reference",
                                          name.c_str(), path.c_str()));
}

Haplotyper::~Haplotyper() = default;

void Haplotyper::init() {
    VariantCallAlgo::init();
    // These modes process no reads, so no BAM file is created for them.
    if (ctx->mode == RunMode::NonTraversal || ctx->mode == RunMode::Help) return;
    if (hapWriter) hapWriter->open(bam_output.c_str());
}

void Haplotyper::finish() {
    VariantCallAlgo::finish();
    if (hapWriter) {
        // Closing finishes the file and throws if that fails. Dropping the writer afterwards makes
        // later checks of hapWriter see that there is no BAM output left.
        hapWriter->close();
        hapWriter.reset();
    }
    // With "-" the variants themselves go to standard output, so the statistics move to standard
    // error to keep the two apart.
    if (param.output_assemble_metric) stats.print(output == "-" ? stderr : stdout);
}

void Haplotyper::merge(const Shard& shard, Algo::Result* result) {
    // A null result adds nothing, and the base class is not called for it.
    if (!result) return;
    // Takes ownership of the result, so it is freed even if a step below throws. The base part is
    // released to VariantCallAlgo::merge, which receives it as a raw pointer.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    VariantCallAlgo::merge(shard, r->base.release());
    // An empty path means the shard left no BAM file to append.
    if (hapWriter && !r->bamPath.empty()) {
        hapWriter->merge(r->bamPath.c_str());
        // The writer has deleted the file by now, so it need not be watched any longer. If the
        // merge throws, this line is not reached and the watch stays on.
        ExitCleanup::watchFile(r->bamPath, false);
    }
    if (param.output_assemble_metric) stats.add(r->stats);
}

// The caller owns the returned engine. It gets this object along with its own context, and through
// it the settings and models that construct prepared.
Algo::Engine* Haplotyper::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

} // namespace quiravel
