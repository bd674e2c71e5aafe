/*
 * Calls somatic variants of a tumor against an optional normal, and is the base for callers that
 * bring their own table and settings. Construction parses the options, checks the inputs and finds
 * the samples; init then opens statistics, reads, VCFs and header; merge folds each shard's result
 * into the VCF, the haplotype BAM and callableTotal; finish closes the outputs and publishes the
 * statistics. A merge run takes a shorter path: it sums the parts' statistics while being
 * constructed and skips reads and samples.
 */
#include "algo/onco/VOradudivera2.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/SampleChoice.h"
#include "algo/onco/VOradudivera2Engine.h"
#include "algo/onco/VOradudivera2Stats.h"
#include "algo/vcall/Genotyper.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "algo/vcall/RegionFrame.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/LogMath.h"
#include "base/Logger.h"
#include "base/StringUtils.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<VOradudivera2> builder("VOradudivera2", "VOradudivera2");

Logger& logger() {
    static Logger l("VOradudivera2");
    return l;
}
const Logger& kLoggerAtStart = logger(); // made before main

VOradudivera2& algoOf(Algo& a) {
    return static_cast<VOradudivera2&>(a);
}

VOradudivera2::Param& paramOf(Algo& a) {
    return static_cast<VOradudivera2&>(a).param;
}

using Row = AlgoOptionRow;
constexpr double kLo = kAnyIntMin, kHi = kAnyIntMax;

Row intRow(const char* name, void (*set)(Algo&, const OptionValue&), double lo = kLo, double hi = kHi,
           const char* help = nullptr) {
    return Row{{name, 1, 0, help}, ValueKind::Int, lo, hi, set};
}

Row realRow(const char* name, void (*set)(Algo&, const OptionValue&), const char* help = nullptr) {
    return Row{{name, 1, 0, help}, ValueKind::Real, -kAnyReal, kAnyReal, set};
}

Row textRow(const char* name, void (*set)(Algo&, const OptionValue&), const char* help = nullptr) {
    return Row{{name, 1, 0, help}, ValueKind::PlainText, 0, 0, set};
}

Row vcfRow(const char* name, void (*set)(Algo&, const OptionValue&), const char* help = nullptr) {
    return Row{{name, 1, 0, help}, ValueKind::ReadPath, 0, 0, set, kVcfIndexSuffixes};
}

Row switchRow(const char* name, void (*set)(Algo&, const OptionValue&), const char* help = nullptr) {
    return Row{{name, 0, 0, help}, ValueKind::Switch, 0, 0, set};
}

// A contamination fraction: a share of reads removed, in [0, 1).
void setFraction(Algo& a, const OptionValue& v, double& field) {
    // Written as a negated test so that NaN, which fails both comparisons, is refused too. 0 and
    // 0.999 pass, 1 does not: removing every read would leave nothing to call.
    if (!(v.real >= 0 && v.real < 1))
        throw InvalidArgument(err_msg("%s: invalid %s %s", a.name.c_str(), v.name, v.text));
    field = v.real;
}

} // namespace

const AlgoOptionTable& VOradudivera2::optionTable() {
    using V = VariantCallAlgo;
    static const AlgoOptionTable table(
        {
            intRow(
                "min_base_qual",
                [](Algo& a, const OptionValue& v) {
                    paramOf(a).min_base_qual = paramOf(a).min_base_qual_call = (int)v.integer;
                },
                0, 255, "Minimum base quality to consider (default: 10)"),
            Row{{"pcr_indel_model", 1, 0,
                 "PCR indel error model: none, hostile, aggressive,\nor conservative (default: "
                 "conservative)"},
                ValueKind::ReadPathIfExists,
                0,
                0,
                [](Algo& a, const OptionValue& v) { algoOf(a).pcrIndelModelText = v.text; }},
            intRow("phasing", [](Algo& a, const OptionValue& v) { paramOf(a).phasing = v.integer != 0; }),
            intRow(
                "phmm_chunk_size",
                [](Algo& a, const OptionValue& v) { paramOf(a).phmm_chunk_size = (int)v.integer; }, 1, kHi),
            textRow("phmm_param", [](Algo& a, const OptionValue& v) { paramOf(a).phmm_param = v.text; }),
            intRow(
                "prune_factor",
                [](Algo& a, const OptionValue& v) {
                    paramOf(a).prune_factor = (int)v.integer;
                    // Derived from the same number, so a nonzero factor also turns the adaptive
                    // mode off: 0 gives true, 3 gives false.
                    paramOf(a).adaptive_pruning = v.integer == 0;
                },
                kLo, kHi, "Pruning factor in the kmer graph. 0 means adaptive \npruning (default: 0)"),
            intRow("assemble_mode",
                   [](Algo& a, const OptionValue& v) { paramOf(a).assemble_mode = (int)v.integer; }),
            intRow("resample_depth",
                   [](Algo& a, const OptionValue& v) { paramOf(a).resample_depth = (int)v.integer; }),
            // A window size and a divisor.
            intRow(
                "resample_read_len",
                [](Algo& a, const OptionValue& v) { paramOf(a).resample_read_len = (int)v.integer; }, 1, kHi),
            intRow(
                "fg_min_base_qual",
                [](Algo& a, const OptionValue& v) {
                    paramOf(a).featureGraph.fg_min_base_qual = (int)v.integer;
                },
                0, 255),
            intRow(
                "fg_min_depth",
                [](Algo& a, const OptionValue& v) { paramOf(a).featureGraph.fg_min_depth = (int)v.integer; }),
            intRow("fg_min_indel_support",
                   [](Algo& a, const OptionValue& v) {
                       paramOf(a).featureGraph.fg_min_indel_support = (int)v.integer;
                   }),
            realRow(
                "fg_min_indel_ratio",
                [](Algo& a, const OptionValue& v) { paramOf(a).featureGraph.fg_min_indel_ratio = v.real; }),
            intRow("fg_min_snp_support",
                   [](Algo& a, const OptionValue& v) {
                       paramOf(a).featureGraph.fg_min_snp_support = (int)v.integer;
                   }),
            realRow("fg_min_snp_ratio",
                    [](Algo& a, const OptionValue& v) { paramOf(a).featureGraph.fg_min_snp_ratio = v.real; }),
            intRow("fg_min_scaffold_support",
                   [](Algo& a, const OptionValue& v) {
                       paramOf(a).featureGraph.fg_min_scaffold_support = (int)v.integer;
                   }),
            intRow("fg_max_haplotype",
                   [](Algo& a, const OptionValue& v) {
                       paramOf(a).featureGraph.fg_max_haplotype = (int)v.integer;
                   }),
            intRow("fg_extend_softclip",
                   [](Algo& a, const OptionValue& v) {
                       // Strictly 1: a 2 counts as off here, while phasing and independent_mates
                       // take any nonzero number as on.
                       paramOf(a).featureGraph.fg_extend_softclip = v.integer == 1;
                   }),
            intRow("fg_extend_softclip_thresh",
                   [](Algo& a, const OptionValue& v) {
                       paramOf(a).featureGraph.fg_extend_softclip_thresh = (int)v.integer;
                   }),
            textRow(
                "normal_sample", [](Algo& a, const OptionValue& v) { algoOf(a).normal_sample = v.text; },
                "Normal sample name"),
            textRow(
                "tumor_sample", [](Algo& a, const OptionValue& v) { algoOf(a).tumor_sample = v.text; },
                "Tumor sample name"),
            vcfRow(
                "germline_vcf", [](Algo& a, const OptionValue& v) { algoOf(a).germlineText = v.text; },
                "Germline VCF file contains allele frequency"),
            Row{{"default_af", 1, 0,
                 "Default allele frequency if allele is not found in germline vcf\n(default: 1e-6 for "
                 "tumor-normal, 5e-8 for tumor-only)"},
                ValueKind::Real,
                -kAnyReal,
                kAnyReal,
                [](Algo& a, const OptionValue& v) {
                    // A frequency of 0 would make POPAF infinite.
                    if (!(v.real > 0 && v.real <= 1))
                        throw InvalidArgument(a.name + ": invalid " + v.name + " " + v.text +
                                              ": an allele frequency is in (0, 1]");
                    // One value overrides both built-in defaults, since the samples that tell the
                    // two modes apart are looked up only later.
                    paramOf(a).default_af_tumor_normal = paramOf(a).default_af_tumor_only = v.real;
                }},
            realRow(
                "max_germline_af", [](Algo& a, const OptionValue& v) { paramOf(a).max_germline_af = v.real; },
                "Maximum germline allele frequency in \ntumor-only mode (default: 0.01)"),
            // Every panel given is used.
            vcfRow(
                "pon", [](Algo& a, const OptionValue& v) { algoOf(a).pon.emplace_back(v.text); },
                "Panel-of-normal file")
                .listOfFiles(),
            switchRow(
                "call_pon_sites", [](Algo& a, const OptionValue&) { paramOf(a).call_pon_sites = true; },
                "Call candidates even in the PoN"),
            switchRow("detect_pon", [](Algo& a, const OptionValue&) { paramOf(a).detect_pon = true; }),
            realRow(
                "min_init_tumor_lod",
                [](Algo& a, const OptionValue& v) { paramOf(a).min_init_tumor_lod = (float)v.real; },
                "Minimum tumorLOD for candidate selection (default: 2.0)"),
            realRow(
                "min_normal_lod",
                [](Algo& a, const OptionValue& v) { paramOf(a).min_normal_lod = (float)v.real; },
                "Minimum normalLOD (default: 2.2)"),
            realRow(
                "min_tumor_lod", [](Algo& a, const OptionValue& v) { paramOf(a).min_tumor_lod = v.real; },
                "Minimum tumorLOD to emit (default: 3.0)"),
            realRow("tumor_contamination_frac",
                    [](Algo& a, const OptionValue& v) {
                        setFraction(a, v, paramOf(a).tumor_contamination_frac);
                    }),
            realRow("normal_contamination_frac",
                    [](Algo& a, const OptionValue& v) {
                        setFraction(a, v, paramOf(a).normal_contamination_frac);
                    }),
            intRow("contamination_downsample_mode",
                   [](Algo& a, const OptionValue& v) {
                       paramOf(a).contamination_downsample_mode = (int)v.integer;
                   }),
            textRow("kmer_sizes", [](Algo& a, const OptionValue& v) { algoOf(a).kmerSizesText = v.text; }),
            intRow("min_map_qual",
                   [](Algo& a, const OptionValue& v) {
                       paramOf(a).featureGraph.min_map_qual = paramOf(a).min_map_qual_filter = (int)v.integer;
                   }),
            realRow("max_error_per_read",
                    [](Algo& a, const OptionValue& v) { paramOf(a).max_error_per_read = v.real; }),
            intRow("max_mnp_distance",
                   [](Algo& a, const OptionValue& v) {
                       paramOf(a).max_mnp_distance = v.integer < 0 ? 0 : (int)v.integer;
                   }),
            intRow("independent_mates",
                   [](Algo& a, const OptionValue& v) { paramOf(a).independent_mates = v.integer != 0; }),
            V::callerOption("merge"),
            textRow("read_flag_mask",
                    [](Algo& a, const OptionValue& v) { paramOf(a).read_flag_mask_text = v.text; }),
            textRow("bam_output", [](Algo& a, const OptionValue& v) { algoOf(a).bam_output = v.text; }),
            switchRow(
                "trim_soft_clip", [](Algo& a, const OptionValue&) { paramOf(a).trim_soft_clip |= 1; },
                "Trim off soft-clipped bases"),
            realRow("prune_init_err",
                    [](Algo& a, const OptionValue& v) { paramOf(a).prune_init_err = v.real; }),
            realRow("prune_min_lod",
                    [](Algo& a, const OptionValue& v) { paramOf(a).prune_min_lod = v.real; }),
            realRow("prune_min_seed_lod",
                    [](Algo& a, const OptionValue& v) { paramOf(a).prune_min_seed_lod = v.real; }),
            intRow("prune_max_variants",
                   [](Algo& a, const OptionValue& v) { paramOf(a).prune_max_variants = (int)v.integer; }),
            intRow(
                "callable_depth",
                [](Algo& a, const OptionValue& v) { paramOf(a).callable_depth = (int)v.integer; }, kLo, kHi,
                "Minimum depth to be considered callable for output \nstatistics (default 10)"),
            intRow("trim_itr_errors",
                   [](Algo& a, const OptionValue& v) { algoOf(a).trim_itr_errors = (int)v.integer; }),
            vcfRow(
                "given", [](Algo& a, const OptionValue& v) { algoOf(a).givenText = v.text; },
                "Call the variants given in a vcf file, in addition to others"),
            intRow("given_include_all",
                   [](Algo& a, const OptionValue& v) { paramOf(a).given_include_all = v.integer != 0; }),
            switchRow(
                "call_germline_sites",
                [](Algo& a, const OptionValue&) { paramOf(a).call_germline_sites = true; },
                "Call candidates even at germline sites"),
            intRow("min_read_len",
                   [](Algo& a, const OptionValue& v) { paramOf(a).min_read_len = (int)v.integer; }),
        },
        kCallerNumbers);
    return table;
}

// The order carries the checks: applyOptions settles the names and the merge decision, setUp
// builds on both, and the haplotype BAM needs the reads that setUp has verified. Bad input is
// thrown from here, before init opens an output.
VOradudivera2::VOradudivera2(const AlgoContext& ctx, int argc, char** argv)
    : VariantCallAlgo(ctx, argv[0]), assemblyLog(&logger()) {
    OptionParser parser;
    if (startOptions(argc, argv, optionTable(), parser)) return;
    optionTable().parse(*this, parser, argc, argv);
    applyOptions(argc, argv);
    // A merge run has no reads or reference, so setUp would refuse it. It also stays out of the
    // sharded mode added at the end.
    if (merging) return;
    setUp();
    if (!bam_output.empty()) {
        // The BAM must not share a name with the VCF, its indexes or its statistics, because two
        // writers on one path would overwrite each other. For out.vcf.gz the list holds
        // out.vcf.gz.tbi, out.vcf.gz.idx and out.vcf.gz.stats besides the output.
        checkHapBamOutput(name, bam_output, {output, output + ".tbi", output + ".idx", output + ".stats"});
        hapWriter = makeHapBamWriter(*ctx.reads->getHeader(), name, bamCommandLine_);
    }
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

// For derived callers. It parses nothing, which leaves them to set defaults first and then call
// startOptions with a table of their own.
VOradudivera2::VOradudivera2(const AlgoContext& ctx, const char* name)
    : VariantCallAlgo(ctx, name), assemblyLog(&logger()) {}

bool VOradudivera2::startOptions(int argc, char** argv, const AlgoOptionTable& table, OptionParser& parser) {
    bamCommandLine_ = ctx->commandLine + " --algo";
    // Each word passes through redactCommandWord before it is stored, so the BAM writer is given
    // the redacted form. argv[0] is the algorithm's name, which is why the text before the loop
    // ends in --algo: the result continues with VOradudivera2 --tumor_sample T and so on.
    for (int i = 0; i < argc; ++i) bamCommandLine_ += " " + redactCommandWord(argv[i]);
    setCommandLine(argc, argv);
    return table.addAndHelp(*this, parser,
                            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                            "         --algo %s [algo_options] output.vcf[.gz]\n\n");
}

// Settles the flag mask and demands both inputs. The rest of setUp relies on it: findSamples uses
// ctx->reads without testing it again.
void VOradudivera2::checkInputs() {
    const char* n = name.c_str();
    Param& p = param;
    // An empty text keeps the default mask. Otherwise the parser is given the current mask and the
    // fixed flags, and init later hands the outcome to AlgoReadCache.
    if (!p.read_flag_mask_text.empty())
        p.read_flag_mask = (uint32_t)parseReadFlagMask((int)p.read_flag_mask, p.read_flag_mask_text.c_str(),
                                                       (int)p.fixed_flag_mask);
    if (!ctx->reference && !ctx->reads)
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", n));
    if (!ctx->reference) throw InvalidArgument(err_msg("%s: Missing reference", n));
    if (!ctx->reads) throw InvalidArgument(err_msg("%s: Missing bam input", n));
}

void VOradudivera2::configureDebug() {
    static bool debugRead = false;
    // The setting is process-wide, so it is read from the environment once, however many
    // algorithms are constructed. The plain static flag relies on construction staying on one
    // thread.
    if (!debugRead) {
        HaplotyperDebug::configure(Env::get("dbgloc"));
        debugRead = true;
    }
}

// Applies the user's pair-HMM settings to the model already built, so pairhmm must exist. The
// checks go from coarse to fine: the text must parse into pairs, then the keys are checked, and
// only then are the values tried.
void VOradudivera2::applyPhmmParam() {
    const std::string& text = param.phmm_param;
    if (text.empty()) return;
    std::map<std::string, double> m;
    if (!Genotyper::parsePhmmParam(text, m))
        throw InvalidArgument(err_msg("%s: invalid phmm_param format %s", name.c_str(), text.c_str()));
    pairhmm->checkParamKeys(name, m);
    if (!pairhmm->setParams(m))
        throw InvalidArgument(err_msg("%s: invalid phmm_param settings %s", name.c_str(), text.c_str()));
}

// Undoes earlier addSampleColumn calls. sampleToOutput keeps its length, since it is indexed by
// input sample, and -1 marks a sample without a column.
void VOradudivera2::clearSampleColumns() {
    sampleNames.clear();
    outputToSample.clear();
    std::fill(sampleToOutput.begin(), sampleToOutput.end(), -1);
}

void VOradudivera2::addSampleColumn(const std::string& sampleName, int index) {
    // The column number is the size before the push, so this step has to come first. With normal
    // sample 1 added before tumor sample 0, sampleToOutput becomes {1, 0} and outputToSample {1,
    // 0}. An index of -1 still gets a column but no slot in sampleToOutput.
    if (index >= 0 && (size_t)index < sampleToOutput.size())
        sampleToOutput[(size_t)index] = (int)sampleNames.size();
    sampleNames.push_back(sampleName);
    outputToSample.push_back(index);
}

VOradudivera2::~VOradudivera2() = default;

// Interprets the stored option texts and decides between calling and merging. It touches no reads,
// so it works for both; a merge ends it early with mergeParts_ filled and callableTotal summed.
void VOradudivera2::applyOptions(int argc, char** argv) {
    const char* n = name.c_str();
    Param& p = param;
    if (!kmerSizesText.empty() && !Haplotyper::parseKmerSizes(kmerSizesText.c_str(), p.kmer_sizes))
        throw InvalidArgument(Haplotyper::kmerSizesZeroLine(n, kmerSizesText.c_str()) +
                              err_msg("%s: kmer size list %s", n, kmerSizesText.c_str()));
    if (!pcrIndelModelText.empty()) {
        static const char* const kModels[] = {"NONE", "HOSTILE", "AGGRESSIVE", "CONSERVATIVE"};
        // The position in kModels is the level the pair-HMM is built with, so the order of the
        // names matters. Matching ignores case: Aggressive gives 2. With no match level stays -1
        // and the text is tried as a file name.
        int level = -1;
        for (int i = 0; i < 4; ++i)
            if (!strcasecmp(pcrIndelModelText.c_str(), kModels[i])) level = i;
        struct stat st;
        // A model name wins over a file of the same name; such a file can still be reached as
        // ./none.
        if (level >= 0) {
            p.pcr_indel_model = level;
            // setUp prefers the file whenever this is not empty, so choosing a level has to clear
            // it.
            p.pcr_indel_model_file.clear();
        } else if (stat(pcrIndelModelText.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            p.pcr_indel_model_file = pcrIndelModelText;
            RunInputs::add(pcrIndelModelText);
        } else {
            throw InvalidArgument(err_msg("%s: invalid PCR indel model %s", n, pcrIndelModelText.c_str()));
        }
    }
    // Has to wait until the options are parsed, because it reads param.phasing.
    selectAnnotations();

    const int rest = argc - optind;
    merging = mergeOption;
    output = requireOutput(*this, argc, argv, kMissingOutput, MessageText::LookedUp,
                           merging ? AfterOutput::TakenByCaller : AfterOutput::Nothing);
    if (merging) {
        if (ctx->mode != RunMode::NonTraversal)
            throw InvalidArgument(err_msg("%s: --merge must not have input reference or bam files", n));
        // rest counts the output as well, so 1 means an output with no parts.
        if (rest < 2) throw InvalidArgument(err_msg("%s: no partial files for merge", n));
        mergeParts_.assign(argv + optind + 1, argv + argc);
        setMergeInputs(mergeParts_);
        // An output over a part, or in a folder it cannot be made in, is a
        // refused name, found before the parts' statistics are read.
        RunInputs::checkOutputAhead(output);
        mergeStats(mergeParts_);
        return;
    }
    if (!givenText.empty()) {
        probeVariantFile(givenText, false);
        givenPath = givenText;
    }
}

// Pins the annotation set: the lists name what must be on and what must be off, so an annotation
// in neither keeps the state the base gave it. DP is on both as INFO and FORMAT, while MBQ, MFRL,
// MMQ and MPOS are on as INFO and off as FORMAT.
void VOradudivera2::selectAnnotations() {
    for (const char* k : {"DP", "AS_SB_TABLE", "MBQ", "MFRL", "MMQ", "MPOS", "POPAF", "RPA", "RU", "STR"})
        addInfoAnnotation(k);
    for (const char* k :
         {"AS_FS", "FS", "AS_SOR", "SOR", "AC", "AF", "AN", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "GERMQ",
          "BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet"})
        removeInfoAnnotation(k);
    for (const char* k : {"AD", "DP", "F1R2", "F2R1", "SB"}) addFormatAnnotation(k);
    for (const char* k : {"SA_MAP_AF", "SA_POST_PROB", "MBQ", "MFRL", "MMQ", "MPOS"})
        removeFormatAnnotation(k);
    for (const char* k : {"PID", "PGT", "PS"}) {
        if (param.phasing)
            addFormatAnnotation(k);
        else
            removeFormatAnnotation(k);
    }
}

void VOradudivera2::probeVariantFile(const std::string& path, bool resourceStyle) const {
    // Opened here only to refuse a missing, unindexed or foreign file before
    // any output exists; init opens it for the run.
    for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(path + suffix);
    try {
        VCFCache probe(path.c_str());
    } catch (const Exception& e) {
        const char* why = e.what();
        // The caught text may start with the 7 characters of "Error: "; skipping them keeps that
        // prefix out of the middle of the new message. why points into e, so the message must be
        // built inside this handler.
        if (strncmp(why, "Error: ", 7) == 0) why += 7;
        throw InvalidArgument(err_msg("%s: cannot read vcf %s: %s", name.c_str(), path.c_str(), why));
    }
    // The null test matters for the given file, which applyOptions probes before checkInputs has
    // demanded a reference.
    if (ctx->reference && !checkVcfContigs(ctx->reference, path.c_str(), false))
        throw InvalidArgument(resourceStyle
                                  ? err_msg("%s: Contigs in vcf %s are not compatible with reference",
                                            name.c_str(), path.c_str())
                                  : err_msg("%s: contigs in vcf %s are not compatible with the reference",
                                            name.c_str(), path.c_str()));
}

// Readies a calling run. checkInputs goes first because the contig checks and findSamples depend
// on the inputs it demands, and applyPhmmParam has to follow the making of pairhmm. The VCFs are
// only probed here; init opens them for the run.
void VOradudivera2::setUp() {
    Param& p = param;
    checkInputs();
    if (!germlineText.empty()) {
        probeVariantFile(germlineText, true);
        germline_vcf = germlineText;
    }
    for (const std::string& path : pon) probeVariantFile(path, true);
    configureDebug();
    findSamples();

    pairhmm = p.pcr_indel_model_file.empty() ? std::make_unique<PairHMM>(p.pcr_indel_model)
                                             : std::make_unique<PairHMM>(p.pcr_indel_model_file.c_str());
    // Set ahead of applyPhmmParam, so a user's phmm_param is applied after it and has the last
    // word on the same key.
    pairhmm->setParams({{"useSymmetricalCap", 1.0}});
    applyPhmmParam();
    emit_mode = kEmitVariant;
    const int32_t trims[4] = {75, 20, 75, 100};
    std::copy(trims, trims + 4, trim_params);
}

// Maps the sample names onto indexes in the reads header. It walks read groups, not samples, so
// one sample can turn up many times. For groups of samples T, T, N the first sets tumorIndex, the
// second is skipped and the third sets normalIndex. Two different samples claiming one role throw
// at once; the other errors wait until the walk has ended.
void VOradudivera2::findSamples() {
    const ReadFileHeader* h = ctx->reads->getHeader();
    bool stray = false;
    std::string tumorName = tumor_sample;
    for (const ReadGroup& rg : h->readGroups) {
        const int32_t s = rg.sampleIndex;
        // Another read group of a sample already assigned. The test for s >= 0 keeps a group
        // without a sample index from matching a role that is still unset, which is also negative.
        if (s >= 0 && (s == tumorIndex || s == normalIndex)) continue;
        const std::string sm = rg.sample ? rg.sample : "";
        // Panel mode takes the single sample present under whatever name it has, so tumor_sample
        // need not match; a second sample is an error, and stray is not set.
        if (param.detect_pon) {
            if (tumorIndex >= 0) throw InvalidArgument(name + ": multiple tumor sample id");
            tumorIndex = s;
            tumorName = sm;
        } else if (sm == tumor_sample) {
            if (tumorIndex >= 0) throw InvalidArgument(name + ": multiple tumor sample id");
            tumorIndex = s;
        } else if (!normal_sample.empty() && sm == normal_sample) {
            if (normalIndex >= 0) throw InvalidArgument(name + ": multiple normal sample id");
            normalIndex = s;
        } else {
            // Remembered and reported last, so a mistyped tumor name is reported as missing and
            // not as an unused sample.
            stray = true;
        }
    }
    if (tumorIndex < 0)
        throw InvalidArgument(
            inputSampleChoiceLine(name, h, tumor_sample.empty() ? "tumor_sample" : nullptr) + name +
            ": tumor sample SM tag \"" + tumor_sample + "\" is not present in the bam file");
    // In panel mode the walk never assigns normalIndex, so naming a normal sample there ends here
    // as well.
    if (!normal_sample.empty() && normalIndex < 0)
        throw InvalidArgument(inputSampleChoiceLine(name, h) + name + ": normal sample SM tag \"" +
                              normal_sample + "\" is not present in the bam file");
    if (stray)
        throw InvalidArgument(inputSampleChoiceLine(name, h) + name +
                              ": the input bam file has SM tags that are not being used");
    // From here on the header and the column use the name found in the reads, not the option's
    // text.
    if (param.detect_pon) tumor_sample = tumorName;
}

// Declares the fields and fixes the sample columns. The columns are rebuilt from empty, so the
// maps describe this caller's own samples even if a base had filled them before.
void VOradudivera2::initHeader() {
    header.addFormat("AF", "A", "Float", "\"Allele fractions of alternate alleles in the tumor\"");
    header.addFormat("GT", "1", "String", "\"Genotype\"");
    header.addFormat("PS", "1", "Integer",
                     "\"Phasing set (typically the position of the first variant in the set)\"");
    header.addInfo("ECNT", "1", "Integer", "\"Number of events in this haplotype\"");
    header.addInfo("NALOD", "A", "Float",
                   "\"Negative log 10 odds of artifact in normal with same allele fraction as tumor\"");
    header.addInfo("NLOD", "A", "Float",
                   "\"Normal log 10 likelihood ratio of diploid het or hom alt genotypes\"");
    header.addInfo("PON", "0", "Flag", "\"site found in panel of normals\"");
    header.addInfo("POPAF", "A", "Float", "\"negative log 10 population allele frequencies of alt alleles\"");
    header.addInfo("TLOD", "A", "Float",
                   "\"Log 10 likelihood ratio score of variant existing versus not existing\"");
    // The columns: the tumor alone, or tumor and normal in byte order of
    // their names.
    clearSampleColumns();
    if (tumorOnly()) {
        addSampleColumn(tumor_sample, tumorIndex);
        header.add("tumor_sample", tumor_sample.c_str());
        return;
    }
    const std::string normalName = normal_sample.empty() ? "NORMAL" : normal_sample;
    // Comparison is by byte value, so upper case sorts before lower case: normal Z comes ahead of
    // tumor a. Only the column order changes; each name keeps its own index and its own header
    // line.
    if (normalName < tumor_sample) {
        addSampleColumn(normalName, normalIndex);
        addSampleColumn(tumor_sample, tumorIndex);
    } else {
        addSampleColumn(tumor_sample, tumorIndex);
        addSampleColumn(normalName, normalIndex);
    }
    header.add("tumor_sample", tumor_sample.c_str());
    header.add("normal_sample", normalName.c_str());
}

// Reads each part's statistics, checks them and sums the callable counts into callableTotal, which
// finish writes out for the merged VCF. The files are all read before anything is summed, so the
// tag comparison sees the complete set.
void VOradudivera2::mergeStats(const std::vector<std::string>& parts) {
    std::vector<VOradudivera2Stats> stats;
    const std::string* tagged = nullptr;
    const std::string* untagged = nullptr;
    for (const std::string& part : parts) {
        stats.push_back(VOradudivera2Stats::read(name, part + ".stats"));
        (stats.back().tag.empty() ? untagged : tagged) = &part;
    }
    // A part's statistics without a tag among parts whose statistics carry
    // one were written by another run (an earlier release's, or a run
    // killed before it wrote its tag over such a part's).
    if (tagged && untagged)
        throw InvalidArgument(name + ": the statistics " + *untagged + ".stats of part " + *untagged +
                              " carry no run tag, and those of part " + *tagged +
                              " carry one: the parts were written by different runs; give the parts of one "
                              "run.");
    callableTotal = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        // A part's statistics are those of the VCF beside it.
        stats[i].checkCalls(name, parts[i]);
        // Subtracting from the limit avoids the overflow that adding first could cause.
        // callableTotal is never negative here, so the difference fits: with a total of INT64_MAX
        // - 5, a part of 5 is taken and one of 6 is refused.
        if (stats[i].callable > static_cast<uint64_t>(INT64_MAX - callableTotal))
            throw InvalidArgument(name + ": the callable counts of the parts up to " + stats[i].path +
                                  " add up to more than a count holds");
        callableTotal += static_cast<int64_t>(stats[i].callable);
    }
}

void VOradudivera2::init() {
    if (ctx->mode == RunMode::Help) return;
    // The statistics file is made first, so that a place it cannot be
    // written fails the run before any work; with the VCF on standard
    // output the count is only logged.
    if (ctx->mode == RunMode::NonTraversal) {
        if (output != "-") stats_ = std::make_unique<OutputFile>(output + ".stats");
        VariantCallAlgo::init();
        return;
    }
    if (withStats_ && output != "-") stats_ = std::make_unique<OutputFile>(output + ".stats");
    reads = std::make_unique<AlgoReadCache>(name, *ctx, (int)param.read_flag_mask);
    // Virtual, so a derived caller can drop or replace these filters.
    addReadFilters();
    if (!germline_vcf.empty()) germline = std::make_unique<VCFCache>(germline_vcf.c_str());
    for (const std::string& path : pon) pons.push_back(std::make_unique<VCFCache>(path.c_str()));
    // Comes before the base init, so the fields and columns are in place when the base takes over.
    initHeader();
    VariantCallAlgo::init();
    if (hapWriter) hapWriter->open(bam_output.c_str());
    callableTotal = 0;
}

void VOradudivera2::addReadFilters() {
    // A filter that cannot be made stops the run; going on without it would let in reads that the
    // options exclude.
    auto addFilter = [&](const char* filter, const std::string& args) {
        if (!reads->add(filter, args.c_str()))
            throw RuntimeError(name + ": failed to instantiate the \"" + filter + "\" read filter\n");
    };
    addFilter("MapQualFilter", "min_map_qual=" + std::to_string(param.min_map_qual_filter));
    addFilter("ReadLengthFilter", "min_read_len=" + std::to_string(param.min_read_len));
    // trim_itr_errors acts as a switch: any nonzero value adds the same transform with the same
    // palindrome size.
    if (trim_itr_errors) addFilter("ClipPalindromeReadTransform", "min_palindrome_size=5");
}

void VOradudivera2::finish() {
    // The statistics are read with the VCF (TNfilter, a merge): they carry
    // the digest of its records as their run tag, once it is whole.
    const std::string vcfWorking = writer && stats_ ? writer->workingPath() : std::string();
    // Must precede the tag below, whose digest has to cover the finished VCF. The working path was
    // copied before this call, while the writer could still be asked for it.
    VariantCallAlgo::finish();
    if (hapWriter) {
        hapWriter->close();
        hapWriter.reset();
    }
    // Without a statistics file a run on standard output still logs the count, while a caller that
    // turned withStats_ off stays silent.
    if (!stats_) {
        if (withStats_) logger().info("callable loci: %" PRId64, callableTotal);
        return;
    }
    // The records may still sit under the working name or already under the final one, so an empty
    // tag from the first is answered by reading the second.
    std::string tag = VOradudivera2Stats::recordsTag(vcfWorking);
    if (tag.empty()) tag = VOradudivera2Stats::recordsTag(output);
    const std::string text = VOradudivera2Stats::text(static_cast<uint64_t>(callableTotal), tag);
    // Written under the working name and published last, so a failed write does not leave a
    // statistics file under its real name. fclose is tested too, as buffered data may fail to be
    // written only then.
    FILE* f = fopen(stats_->workingPath().c_str(), "w");
    if (!f || fputs(text.c_str(), f) < 0 || fclose(f) != 0)
        throw RuntimeError(err_msg("Failed to close file %s: %s", stats_->path().c_str(), strerror(errno)));
    stats_->publish();
}

// Takes ownership of result and frees it on return, even when an exception passes through. The
// base part is released to VariantCallAlgo::merge, which takes it over. callableTotal and
// hapWriter are used without a lock, so calls must not overlap.
void VOradudivera2::merge(const Shard& shard, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    VariantCallAlgo::merge(shard, r->base.release());
    if (hapWriter && !r->bamPath.empty()) {
        hapWriter->merge(r->bamPath.c_str());
        ExitCleanup::watchFile(r->bamPath, false);
    }
    callableTotal += r->callable;
}

// The raw pointer passes to the caller. The engine is given this object by reference, so the
// algorithm must outlive it.
Algo::Engine* VOradudivera2::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

} // namespace quiravel
