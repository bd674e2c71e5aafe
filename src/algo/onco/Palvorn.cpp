/*
 * Turns the command line into a configured caller and carries its run from set-up to the final
 * output. The helper functions append option rows to one table, and the constructor writes
 * defaults, parses against that table and lets the row handlers change novo, param, sv and
 * svOptions, where the order of application decides which value stands. A merge option ends the
 * constructor early; otherwise it sets up the detector and creates svStage. After that init,
 * createEngine, merge and finish ask svStage whether this is a solver run, which bypasses
 * small-variant calling, or a normal run, in which SV evidence travels beside the small variants.
 * finish depends on its order of steps, because the evidence files are tagged from the completed
 * VCF and both are read again afterwards.
 */
#include "algo/onco/Palvorn.h"

#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/CopiedInputs.h"
#include "algo/MergeParts.h"
#include "algo/OptionParser.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/onco/AnnotationContextTNnovo.h"
#include "algo/onco/NovoRows.h"
#include "algo/onco/NovoSetup.h"
#include "algo/onco/PalvornEngine.h"
#include "algo/vcall/Genotyper.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/ParseUtils.h"
#include "base/RunTag.h"
#include "base/StringUtils.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineReader.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/OutputGroup.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<Palvorn> builder("Palvorn", "Palvorn");

// The cast is unchecked, so a handler that uses it may only be given a Palvorn. That holds because
// the table is parsed with the Palvorn under construction as its owner.
Palvorn& pal(Algo& a) {
    return static_cast<Palvorn&>(a);
}

// Integers: base 0 as strtol reads them, nothing after the number.
// A bad value is a run-time error of this caller, not an invalid argument.
constexpr NumberMessages kPalvornMessages{IntSyntax::AnyBase, "%s: Invalid %s value %s\n",
                                          "%s: %s val %s is %s\n", nullptr, ErrorKind::RuntimeError};
QV_REGISTER_NUMBER_MESSAGES(kPalvornMessages);

[[noreturn]] void unknownPalvornOption(const Algo& owner, int) {
    throw InvalidArgument(owner.name + ": unknown option ");
}

// Shared by the option table and by the two direct integer() calls, for syndbgmode and
// trim_adaptor, so that a bad number is reported in the same form wherever it was read.
const NumberRule kPalvornNumbers(kPalvornMessages, unknownPalvornOption);

using Row = AlgoOptionRow;
using P = Palvorn;
using G = FeatureGraphParam;
constexpr ValueKind Int = ValueKind::Int, Real = ValueKind::Real, Text = ValueKind::PlainText;
// Row limits are doubles for integer and real options alike. 2147483647 is exact in a double and
// is the largest 32-bit int, so an integer within a row's limits survives the (int) casts in the
// handlers.
constexpr double kIntMax = 2147483647.0, kDblMax = DBL_MAX;

void setPcrModel(Algo& a, const OptionValue& v) {
    NovoSetup::setPcrIndelModel(pal(a), v.text);
}

// Gives a row that must parse but has no effect something to call.
void ignoreValue(Algo&, const OptionValue&) {}

// An --annotation list is checked as it is read (every plain or "!" key
// must be served for Palvorn) and applied over the default keys at init.
void checkAnnotations(Algo& a, const OptionValue& v) {
    // Kept as a flag instead of throwing at the first bad key, so that one run prints every
    // unknown key of the list before it stops.
    bool unknown = false;
    for (const std::string& item : splitByChar(v.text, ',')) {
        const std::string key = !item.empty() && item[0] == '!' ? item.substr(1) : item;
        // Being served by either registry is enough, since a key may name an INFO or a FORMAT
        // annotation. Empty items and "none" pass without a lookup. For "FS,!SOR" the keys looked
        // up are FS and SOR, the "!" having been cut off.
        if (key.empty() || key == "none" || findAnnotatorBuilder(infoAnnotatorRegistry(), key, &a) ||
            findAnnotatorBuilder(formatAnnotatorRegistry(), key, &a))
            continue;
        fprintf(stderr, "%s: unknown annotation %s\n", a.name.c_str(), key.c_str());
        unknown = true;
    }
    if (unknown) throw InvalidArgument(err_msg("%s: unknown annotations", a.name.c_str()));
    // The whole text is kept, "!" marks included, because initHeader parses it again after adding
    // the default keys. Nothing is stored when a key was refused.
    pal(a).annotationList.push_back(v.text);
}

// Of the three merge options the last one given decides.
template <int32_t Mode>
void setMergeMode(Algo& a, const OptionValue&) {
    pal(a).svOptions.merge_mode = Mode;
    // True for mode 1 alone. It is written on each call, so --merge followed by --merge_sv_data
    // ends with mode 2 and mergeOption false again.
    pal(a).mergeOption = Mode == 1;
}

// Serves both --disable_detector and --enable_detector. Names are compared without regard to case,
// and the two rows are applied as they are read, so the order on the command line counts:
// disabling sv and then enabling it leaves it enabled.
void setDetectors(Algo& a, const OptionValue& v) {
    // The first letter of the option's name tells the two options apart, 'd' for disable_detector
    // and 'e' for enable_detector. Renaming either option has to keep that difference.
    const bool off = v.name[0] == 'd';
    std::vector<std::string> pieces = splitByChar(v.text, ',');
    // A trailing comma ends the list.
    if (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();
    // Only one empty piece at the end has been dropped, so an empty piece elsewhere reaches the
    // comparison and is refused as an unknown detector.
    for (const std::string& piece : pieces) {
        if (!strcasecmp(piece.c_str(), "snv_indel"))
            pal(a).snv_indel_disabled = off;
        else if (!strcasecmp(piece.c_str(), "sv"))
            pal(a).sv_disabled = off;
        else
            throw InvalidArgument(err_msg("%s: Unknown detector %s\n", a.name.c_str(), piece.c_str()));
    }
}

// The order is the column order of synTable: setKeyed uses a key's index here as the column index
// there. Adding, removing or moving a key therefore needs the same change in all four rows of the
// table and in kSynKeyCount.
const char* const kSynKeys[] = {"syn_min_tlod_lowmq",
                                "syn_min_taf_lowmq",
                                "syn_min_nlodf_lowmq",
                                "syn_min_nlod_lowmq_db",
                                "syn_max_pv",
                                "syn_max_pv2",
                                "syn_alt_in_normal_qss",
                                "syn_alt_in_normal_nafhc_lowmq",
                                "syn_alt_in_normal_nhc_lowmq",
                                "syn_cluster_ecnt",
                                "syn_cluster_min_ed",
                                "syn_homologuous_ecnt",
                                "syn_multievents_alt_in_normal_ecnt",
                                "syn_multievents_alt_in_normal_nhc_lowmq"};

// The 56 keyed thresholds' names: kind prefix, then key.
// The keyed options' row prefixes, in the table's row order.
const char* const kSynRowPrefixes[4] = {"snv:", "snv:chrx:", "indel:", "indel:chrx:"};

// The names are static because the option rows take their c_str() pointers, and the option table
// lives as long as the process. This vector is complete before that table is, so it is also
// destroyed after it. The prefix order differs from kSynRowPrefixes without harm, as setKeyed
// finds its row by comparing the full name and not by position.
const std::vector<std::string>& keyedNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const char* prefix : {"snv:", "indel:", "snv:chrx:", "indel:chrx:"})
            for (const char* key : kSynKeys) out.push_back(std::string(prefix) + key);
        return out;
    }();
    return names;
}

// The syn mode's level and the values it sets; the options that override
// them are applied after it.
void applySynMode(Algo& a) {
    P& p = pal(a);
    // The environment's level wins over the option.
    if (const char* level = Env::get("syndbgmode"))
        p.novo.syn_mode = (int32_t)kPalvornNumbers.integer(a, "syndbgmode", level, 0, 4);
    // Level 0 writes nothing, even when --syn_mode was given and the environment lowered the level
    // to 0. Levels 1 to 4 all write the values below; the level itself matters later, when
    // defaultMaskExt looks for 4 and initHeader for 1 or more.
    if (p.novo.syn_mode == 0) return;
    // These assignments replace the constructor's defaults, so they have to run after it and
    // before the handlers of the options that set the same fields. Run later, they would overwrite
    // what the user asked for.
    p.novo.no_mapq_cap = p.novo.ignore_normal_lod_loc = true;
    p.param.pcr_indel_model = 0;
    // 6 takes the place of the constructor's 20 for both the read filter and the feature graph.
    // sv.min_maq_sv is left alone here; only --min_map_qual and --min_maq_sv write it among the
    // options.
    p.param.min_map_qual_filter = p.param.featureGraph.min_map_qual = 6;
    p.param.assemble_mode = 4;
    p.param.max_error_per_read = 3.0;
}

// A keyed threshold, kept by the syn mode only.
void setKeyed(Algo& a, const OptionValue& v) {
    // Outside the syn mode the option is accepted and its value dropped. The test is reliable
    // because the keyed rows stand after the syn_mode row, so the level, including one from the
    // environment, is settled by now.
    if (pal(a).novo.syn_mode == 0) return;
    // Rebuilds each of the full names and compares it with the option's. "indel:syn_max_pv"
    // matches at row 2, column 4 and replaces the 0.01 there. The names are distinct, so one cell
    // at most changes.
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < P::kSynKeyCount; ++k)
            if (std::string(kSynRowPrefixes[row]) + kSynKeys[k] == v.name) P::synTable()[row][k] = v.real;
}

// Runs once the command line has been read, when the as-read detector options have all taken
// effect, so disabling a detector and enabling it again later does not trip it.
void checkDetectors(Algo& a) {
    if (pal(a).sv_disabled && pal(a).snv_indel_disabled)
        throw InvalidArgument(a.name + ": sv and snv_indel detectors cannot be both disabled\n");
}

// Calling given alleles turns the structural-variant detector off, whatever the detector options
// said. This handler makes the detector check itself, because the row's orElse, which would make
// it, stands for the case where --given is absent.
void setGiven(Algo& a, const OptionValue& v) {
    checkDetectors(a);
    pal(a).sv_disabled = true;
    pal(a).givenText = v.text;
}

// First link of a chain of defaults: min_tumor_allele_frac feeds filter_t_alt_frac, which feeds
// the two feature graph ratios. With only --min_tumor_allele_frac 0.1 all of them end near 0.1;
// the value passes through a float, so the widened number is about 0.1000000015.
void followTumorFrac(Algo& a) {
    pal(a).novo.filter_t_alt_frac = (double)pal(a).novo.min_tumor_allele_frac;
}

// Second link of the chain. It needs filter_t_alt_frac to be final, which is why it runs from the
// --filter_t_alt_frac row, whether that option is given or not, and before the rows that set one
// ratio alone.
void followFilterFrac(Algo& a) {
    FeatureGraphParam& g = pal(a).param.featureGraph;
    g.fg_min_indel_ratio = g.fg_min_snp_ratio = pal(a).novo.filter_t_alt_frac;
}

// The mask's extension is wide in the syn mode.
void defaultMaskExt(Algo& a) {
    // Only level 4, the one --syn_mode sets, widens the mask. A level of 1 to 3 from the
    // environment changes the calling values but leaves the extension at 0.
    pal(a).sv.sv_mask_ext = pal(a).novo.syn_mode == 4 ? 1000 : 0;
}

// The structural-variant rows.
void addSvRows(std::vector<Row>& rows) {
    // These options each take a value that is read and discarded, so a command line that carries
    // them still parses. The rows keep pointers to these literals, which last for the whole run.
    const char* const kSvIgnored[] = {"MinMutLen",          "MinReadSupport", "InitMinMutLen",
                                      "InitMinReadSupport", "gaptolinit",     "svtype",
                                      "MinSVMatchedLen",    "isize_margin",   "MinReadPairSupport"};
    rows.insert(
        rows.end(),
        {
            {{"max_locus_gap", 1, 0, nullptr}, Int, 0, kIntMax, storeIn<&P::sv, &P::SvParam::max_locus_gap>},
            {{"min_read_support", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             storeIn<&P::sv, &P::SvParam::min_read_support>},
            {{"max_seq_padding", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             storeIn<&P::sv, &P::SvParam::max_seq_padding>},
            {{"min_mut_len", 1, 0, nullptr}, Int, 0, kIntMax, storeIn<&P::sv, &P::SvParam::min_mut_len>},
            {{"init_min_read_support", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             storeIn<&P::sv, &P::SvParam::init_min_read_support>},
            // After --min_map_qual, which sets it too.
            Row{{"min_maq_sv", 1, 0, nullptr},
                Int,
                0,
                255,
                [](Algo& a, const OptionValue& v) {
                    pal(a).sv.min_maq_sv = (int)v.integer;
                    // Records that the value came from an option and not from a default.
                    // --min_map_qual raises the same flag, so after either option the value counts
                    // as given.
                    pal(a).sv.min_maq_sv_set = true;
                }}
                .appliedAfter("min_map_qual"),
            {{"sv_data_tmp_output", 1, 0,
              "SV data evidence file of a sharded run (with --shard),\nread back by --sv_solver"},
             Text,
             0,
             0,
             storeIn<&P::svOptions, &PalvornSvOptions::sv_data_tmp_output>},
            {{"sv_mate_tmp_output", 1, 0,
              "SV mate evidence file of a sharded run (with --shard),\nread back by --sv_solver"},
             Text,
             0,
             0,
             storeIn<&P::svOptions, &PalvornSvOptions::sv_mate_tmp_output>},
            {{"SVIntrusionThres", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             [](Algo& a, const OptionValue& v) {
                 // This handler and the two size handlers below store the value together with a
                 // flag, since the number by itself cannot show whether the user gave it or the
                 // default happens to be the same.
                 pal(a).sv.SVIntrusionThres = (int)v.integer;
                 pal(a).sv.SVIntrusionThres_set = true;
             }},
            {{"MinSVSize", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             [](Algo& a, const OptionValue& v) {
                 pal(a).sv.MinSVSize = (int)v.integer;
                 pal(a).sv.MinSVSize_set = true;
             }},
            {{"MaxSVSize", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             [](Algo& a, const OptionValue& v) {
                 pal(a).sv.MaxSVSize = (int)v.integer;
                 pal(a).sv.MaxSVSize_set = true;
             }},
        });
    for (const char* n : kSvIgnored) rows.push_back(Row{{n, 1, 0, nullptr}, Text, 0, 0, ignoreValue});
}

// The samples, the syn mode and the assembly and likelihood rows.
void addAssemblyRows(std::vector<Row>& rows) {
    const NovoRows& nr = NovoRows::get();
    rows.insert(
        rows.end(),
        {
            nr.normalSample,
            nr.tumorSample,
            // Set after the syn mode, whose value it overrides.
            Row{{"min_map_qual", 1, 0, nullptr},
                Int,
                0,
                255,
                [](Algo& a, const OptionValue& v) {
                    P& p = pal(a);
                    // One option drives three cut-offs: the read filter, the feature graph and, on
                    // the next line, the SV evidence. With --syn_mode --min_map_qual 30
                    // --min_maq_sv 10, the first two go from 6 to 30, and the SV one is set to 30
                    // and then to 10 by its own row.
                    p.param.min_map_qual_filter = p.param.featureGraph.min_map_qual = (int)v.integer;
                    p.sv.min_maq_sv = (int)v.integer;
                    p.sv.min_maq_sv_set = true;
                }}
                .appliedAfter("syn_mode"),
            // The syn mode's values come before the options that override them.
            Row{{"syn_mode", 0, 0,
                 "Syn mode: a low-mapping-quality read class with keyed\nthresholds; SV deletions, "
                 "inversions and duplications"},
                ValueKind::Switch,
                0,
                0,
                [](Algo& a, const OptionValue&) {
                    // The level is set before the call because applySynMode lets the environment
                    // replace it: with syndbgmode at 2, --syn_mode runs at level 2. The row's
                    // orElse calls the same function, so the environment can also turn the mode on
                    // when the switch is absent.
                    pal(a).novo.syn_mode = 4;
                    applySynMode(a);
                }}
                .orElse(applySynMode),
            {{"max_isize", 1, 0, nullptr}, Int, 0, kIntMax, storeIn<&P::sv, &P::SvParam::max_isize>},
            {{"min_isize", 1, 0, nullptr}, Int, 0, kIntMax, storeIn<&P::sv, &P::SvParam::min_isize>},
            {{"min_base_qual", 1, 0, "Minimal base quality to consider in calling\n(default: 15)"},
             Int,
             0,
             255,
             storeIn<&P::param, &P::Param::min_base_qual_call>},
            {{"min_base_qual_asm", 1, 0, nullptr}, Int, 0, 255, storeIn<&P::param, &P::Param::min_base_qual>},
            {{"min_clip_len", 1, 0, nullptr}, Int, 0, 255, storeIn<&P::novo, &NovoParam::min_clip_len>},
            {{"pcr_indel_model", 1, 0,
              "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
             ValueKind::ReadPathIfExists,
             0,
             0,
             setPcrModel},
            {{"phasing", 1, 0, "Disable/enable phasing: 0 or 1 (default: 1)"},
             Int,
             0,
             1,
             storeNonZero<&P::param, &P::Param::phasing>},
            {{"phmm_chunk_size", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             storeIn<&P::param, &P::Param::phmm_chunk_size>},
            {{"phmm_param", 1, 0, nullptr},
             Text,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 std::string& t = pal(a).param.phmm_param;
                 // Adds to the text already held, with a comma between: "b=2" on top of "a=1"
                 // gives "a=1,b=2", while an empty text gets no leading comma.
                 t += (t.empty() ? "" : ",") + std::string(v.text);
             }},
            {{"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)"},
             Int,
             0,
             kIntMax,
             [](Algo& a, const OptionValue& v) {
                 pal(a).param.prune_factor = (int)v.integer;
                 // A factor of 0 is not a plain threshold but the way to ask for adaptive pruning.
                 // Any other factor switches adaptive pruning off, so the two fields are written
                 // together.
                 pal(a).param.adaptive_pruning = v.integer == 0;
             }},
            {{"prune_init_err", 1, 0, nullptr}, Real, 0, 1, storeIn<&P::param, &P::Param::prune_init_err>},
            {{"prune_min_lod", 1, 0, nullptr}, Real, -20, 200, storeIn<&P::param, &P::Param::prune_min_lod>},
            {{"prune_min_seed_lod", 1, 0, nullptr},
             Real,
             -20,
             200,
             storeIn<&P::param, &P::Param::prune_min_seed_lod>},
            {{"prune_max_variants", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             storeIn<&P::param, &P::Param::prune_max_variants>},
            // Its value is read once the kmer sizes are.
            Row{{"trim_adaptor", 2, 0, "Disable/enable adaptor trimming: 0 or 1 (default: 1)"},
                Text,
                0,
                0,
                [](Algo& a, const OptionValue& v) {
                    // The argument is optional, and the bare option means on. Since the row is
                    // plain text, the number rule is called by hand here to hold a given value to
                    // 0 or 1.
                    const bool on = !*v.text || kPalvornNumbers.integer(a, "trim_adaptor", v.text, 0, 1) != 0;
                    uint32_t& t = pal(a).param.trim_soft_clip;
                    // Adaptor trimming is bit 2 of trim_soft_clip, and the other bits are kept.
                    // Switching it off turns 3 into 1 and the default 2 into 0; switching it on
                    // turns 1 into 3.
                    t = on ? (t | 2u) : (t & ~2u);
                }}
                .appliedAfter("kmer_sizes"),
            nr.trimSoftClip,
            nr.assembleMode,
            nr.resampleDepth,
            nr.resampleReadLen,
            nr.fgMinBaseQual,
            nr.fgMinDepth,
            nr.fgMinIndelSupport,
            // The feature graph's ratios are set after --filter_t_alt_frac, which
            // sets them too.
            nr.fgMinIndelRatio.appliedAfter("filter_t_alt_frac"),
            nr.fgMinSnpSupport,
            nr.fgMinSnpRatio.appliedAfter("filter_t_alt_frac"),
            nr.fgMinScaffoldSupport,
            {{"fg_max_haplotype", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             storeIn<&P::param, &P::Param::featureGraph, &G::fg_max_haplotype>},
            {{"fg_extend_softclip", 1, 0, nullptr},
             Int,
             0,
             1,
             [](Algo& a, const OptionValue& v) {
                 pal(a).param.featureGraph.fg_extend_softclip = v.integer == 1;
             }},
            {{"fg_extend_softclip_thresh", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             storeIn<&P::param, &P::Param::featureGraph, &G::fg_extend_softclip_thresh>},
        });
}

// The resources and the thresholds.
void addThresholdRows(std::vector<Row>& rows) {
    const NovoRows& nr = NovoRows::get();
    rows.insert(
        rows.end(),
        {
            nr.dbsnp,
            // Every panel and COSMIC file given is used.
            nr.cosmic,
            nr.pon,
            {{"min_init_tumor_lod", 1, 0, "Minimum tumorLOD for candidate selection (default: 4.0)"},
             Real,
             0,
             kDblMax,
             storeIn<&P::param, &P::Param::min_init_tumor_lod>},
            {{"min_init_normal_lod", 1, 0, "Minimum normalLOD for candidate selection (default: 0.5)"},
             Real,
             0,
             kDblMax,
             storeIn<&P::novo, &NovoParam::min_init_normal_lod>},
            {{"min_tumor_lod", 1, 0, "Minimum tumorLOD (default: 6.3)"},
             Real,
             0,
             kDblMax,
             [](Algo& a, const OptionValue& v) { pal(a).param.min_tumor_lod = (double)(float)v.real; }},
            {{"min_normal_lod", 1, 0, "Minimum normalLOD (default: 2.2)"},
             Real,
             0,
             kDblMax,
             storeIn<&P::novo, &NovoParam::min_normal_lod>},
            {{"min_dbsnp_normal_lod", 1, 0, "Minimum normalLOD at dbSNP site (default: 5.5)"},
             Real,
             0,
             kDblMax,
             storeIn<&P::novo, &NovoParam::min_dbsnp_normal_lod>},
            {{"max_normal_alt_cnt", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             storeIn<&P::novo, &NovoParam::max_normal_alt_cnt>},
            {{"max_normal_alt_qsum", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             storeIn<&P::novo, &NovoParam::max_normal_alt_qsum>},
            {{"max_normal_alt_frac", 1, 0, nullptr},
             Real,
             0,
             1,
             storeIn<&P::novo, &NovoParam::max_normal_alt_frac>},
            // The filter's fraction follows it unless given.
            Row{{"min_tumor_allele_frac", 1, 0, nullptr},
                Real,
                0,
                1,
                [](Algo& a, const OptionValue& v) {
                    pal(a).novo.min_tumor_allele_frac = (float)v.real;
                    // Pushes the new fraction on at once. The --filter_t_alt_frac row comes later,
                    // so a value given there still replaces it.
                    followTumorFrac(a);
                }}
                .orElse(followTumorFrac),
            nr.tumorContaminationFrac,
            nr.normalContaminationFrac,
            {{"contamination_downsample_mode", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             storeIn<&P::param, &P::Param::contamination_downsample_mode>},
            nr.kmerSizes,
            {{"no_mapq_cap", 1, 0, nullptr}, Int, 0, 1, storeNonZero<&P::novo, &NovoParam::no_mapq_cap>},
            {{"ignore_normal_lod_loc", 1, 0, nullptr},
             Int,
             0,
             1,
             storeNonZero<&P::novo, &NovoParam::ignore_normal_lod_loc>},
            {{"filter_str_contraction", 1, 0, "Filter str_contraction: 0 or 1 (default: 0)"},
             Int,
             0,
             1,
             storeNonZero<&P::novo, &NovoParam::filter_str_contraction>},
            {{"max_error_per_read", 1, 0, nullptr},
             Real,
             0,
             kDblMax,
             storeIn<&P::param, &P::Param::max_error_per_read>},
            {{"clip_by_minbq", 1, 0, nullptr}, Int, 0, 1, storeNonZero<&P::novo, &NovoParam::clip_by_minbq>},
            {{"trim_primer", 1, 0, "Trim primer"},
             ValueKind::ReadPath,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 pal(a).novo.trim_primer = v.text;
                 // Primer trimming turns clipping by base quality on as well. This row stands
                 // after --clip_by_minbq, so --clip_by_minbq 0 is overridden when --trim_primer is
                 // also given.
                 pal(a).novo.clip_by_minbq = true;
             }},
            // The feature graph's ratios follow it unless given.
            Row{{"filter_t_alt_frac", 1, 0, nullptr},
                Real,
                0,
                1,
                [](Algo& a, const OptionValue& v) {
                    pal(a).novo.filter_t_alt_frac = v.real;
                    followFilterFrac(a);
                }}
                .orElse(followFilterFrac),
            {{"min_normalLOD_active", 1, 0, nullptr},
             Real,
             0,
             kDblMax,
             storeIn<&P::novo, &NovoParam::min_normalLOD_active>},
            {{"max_normalAlt_active", 1, 0, nullptr},
             Int,
             0,
             kIntMax,
             storeIn<&P::novo, &NovoParam::max_normalAlt_active>},
            {{"max_fisher_pv_active", 1, 0, nullptr},
             Real,
             0,
             1,
             storeIn<&P::novo, &NovoParam::max_fisher_pv_active>},
            nr.areaInfo,
        });
}

// The given alleles, the keyed thresholds and the run's own options.
void addRunRows(std::vector<Row>& rows) {
    const NovoRows& nr = NovoRows::get();
    rows.insert(rows.end(), {
                                // The detectors chosen are checked before given alleles switch the
                                // structural-variant one off.
                                Row{{"given", 1, 0, "Call only the variants given in a vcf file"},
                                    ValueKind::ReadPath,
                                    0,
                                    0,
                                    setGiven,
                                    kVcfIndexSuffixes}
                                    .orElse(checkDetectors)
                                    .appliedAfter("syn_mode"),
                                {{"ann_entropy", 0, 0, "Annotate the haplotype entropy (FORMAT HENTROPY)"},
                                 ValueKind::Switch,
                                 0,
                                 0,
                                 storeIn<&P::novo, &NovoParam::ann_entropy>},
                                nr.bamOutput,
                            });
    // Each name becomes a row of its own with a single shared handler, which works out the table
    // cell from the name. The reference is to the static vector's element, so the pointer stored
    // in the row stays valid.
    for (const std::string& n : keyedNames())
        rows.push_back(Row{{n.c_str(), 1, 0, nullptr}, Real, 0, kDblMax, setKeyed});
    rows.insert(
        rows.end(),
        {
            Row{{"sv_mask_ext", 1, 0,
                 "Leave out small calls within this many bases of an SV\ncall, 1000 under --syn_mode "
                 "(default: 0)"},
                Int,
                0,
                kIntMax,
                storeIn<&P::sv, &P::SvParam::sv_mask_ext>}
                .orElse(defaultMaskExt),
            {{"sv_map_cmd", 1, 0,
              "Read mapper command for SV remapping (FASTQ on standard\ninput, SAM on standard output, the "
              "reference appended)"},
             Text,
             0,
             0,
             storeIn<&P::svOptions, &PalvornSvOptions::sv_map_cmd>},
            {{"output_sv_pileup", 0, 0,
              "Write per-base depth files (sv_normal_pileup_CONTIG.bpu,\nsv_tumor_pileup_CONTIG.bpu) for the "
              "SV depth comparison"},
             ValueKind::Switch,
             0,
             0,
             storeIn<&P::svOptions, &PalvornSvOptions::output_sv_pileup>},
            {{"sv_debug", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             storeIn<&P::svOptions, &PalvornSvOptions::sv_debug>},
            nr.readFlagMask,
            Row{{"disable_detector", 1, 0, "Disable variant detector: snv_indel or sv"},
                Text,
                0,
                0,
                setDetectors}
                .appliedAsRead(),
            Row{{"enable_detector", 1, 0, nullptr}, Text, 0, 0, setDetectors}.appliedAsRead(),
            Row{{"merge", 0, 0, "Merge partial VCFs: the output, then the partial files"},
                ValueKind::Switch,
                0,
                0,
                setMergeMode<1>}
                .appliedAsRead(),
            Row{{"merge_sv_data", 0, 0, "Merge partial SV data evidence files, as --merge"},
                ValueKind::Switch,
                0,
                0,
                setMergeMode<2>}
                .appliedAsRead(),
            Row{{"merge_sv_mate", 0, 0, "Merge partial SV mate evidence files, as --merge"},
                ValueKind::Switch,
                0,
                0,
                setMergeMode<3>}
                .appliedAsRead(),
            {{"sv_solver", 0, 0,
              "Run the SV stage on merged sharded outputs (needs\n--pre_output, --sv_data_tmp_output, "
              "--sv_mate_tmp_output)"},
             ValueKind::Switch,
             0,
             0,
             storeIn<&P::svOptions, &PalvornSvOptions::sv_solver>},
            {{"keep_tmp_output", 0, 0, "Keep the intermediate VCFs and SV evidence files\nbeside the output"},
             ValueKind::Switch,
             0,
             0,
             storeIn<&P::svOptions, &PalvornSvOptions::keep_tmp_output>},
            {{"pre_output", 1, 0, "SNV/indel VCF of the sharded runs, for --sv_solver"},
             Text,
             0,
             0,
             storeIn<&P::svOptions, &PalvornSvOptions::pre_output>},
            {{"keep_overlap", 1, 0, nullptr}, Int, 0, kIntMax, storeIn<&P::novo, &NovoParam::keep_overlap>},
            Row{{"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
                Text,
                0,
                0,
                checkAnnotations}
                .appliedAsRead(),
        });
}

// The options in table order: the structural-variant rows, the samples,
// the assembly and likelihood rows, the resources and thresholds, the keyed
// thresholds, then the run's own options. Each row's last value is applied
// once the command line is read, in row order, so that the syn mode's and
// the fractions' defaults come before the options that override them.
AlgoOptionTable buildTable() {
    std::vector<Row> rows;
    // The SV rows come first, ahead of the syn_mode and min_map_qual rows. That is why min_maq_sv
    // carries an explicit appliedAfter: by position alone it would be applied first and then
    // overwritten by --min_map_qual.
    addSvRows(rows);
    addAssemblyRows(rows);
    addThresholdRows(rows);
    addRunRows(rows);
    return AlgoOptionTable(rows, kPalvornNumbers, AlgoOptionTable::Apply::InRowOrder);
}

// The evidence parts of one shard carry one run tag, the digest of that
// shard's VCF, whose last boundary line holds the shard's end: two parts
// with one tag are one shard's evidence, however they are named. A part
// without records adds nothing, and one without a tag is left to the merge.
void refuseCopiedEvidence(const std::string& name, const std::string& option,
                          const std::vector<std::string>& parts) {
    // Holds one key per part, in the same order as parts, so the indexes findPair returns serve
    // for both lists.
    std::vector<std::string> keys;
    for (const std::string& p : parts) {
        std::string tag;
        bool records = false;
        // A part that does not open gets an empty key and raises no error here.
        if (std::unique_ptr<IOHandle> in = IOHandle::openGz(p.c_str(), "r")) {
            LineReader lines(in.get());
            // Stops at the first line that does not begin with '#', so only the header and one
            // record are read however large the part is. The tag must therefore stand in the
            // header, and the first tag found is the one kept.
            while (!records && lines.next()) {
                const char* l = lines.line();
                if (l[0] != '#')
                    records = true;
                else if (tag.empty())
                    tag = runtag::fromLine(l);
            }
        }
        // The tag counts only when the part has a record. Two shards without any evidence may thus
        // sit side by side without being taken for copies of each other.
        keys.push_back(records ? tag : std::string());
    }
    size_t i = 0, j = 0;
    if (CopiedInputs::findPair(keys, i, j))
        CopiedInputs::refuse(name, option, "part", parts, i, j,
                             " (the evidence of one shard, run tag " + keys[i] + ")",
                             "their records would be merged twice");
}

} // namespace

// Built on first use instead of at program start, so it does not depend on the order in which
// other files' static objects are set up. Later callers get the same table.
const AlgoOptionTable& Palvorn::optionTable() {
    static const AlgoOptionTable table = buildTable();
    return table;
}

// Order matters throughout: defaults first, then the parse that overrides them, then the output
// name, then either a merge or the detector's set-up. When startOptions returns true the
// constructor stops before all of this, and svStage stays unset.
Palvorn::Palvorn(const AlgoContext& ctx, int argc, char** argv) : NovoCaller(ctx, argv[0]) {
    assemblyLog = &novoEngineLogger();
    withStats_ = false;
    OptionParser parser;
    if (startOptions(argc, argv, optionTable(), parser)) return;
    // The detector's own defaults.
    Param& p = param;
    p.min_base_qual_call = 15;
    p.min_base_qual = 20;
    p.phmm_chunk_size = 1000;
    p.assemble_mode = 1;
    p.resample_depth = 10000;
    // The factor and the adaptive flag form a pair, as in the --prune_factor handler: a factor
    // other than 0 goes with adaptive pruning off.
    p.prune_factor = 2;
    p.adaptive_pruning = false;
    p.pcr_indel_model = 3;
    p.resample_read_len = 100;
    // A negative default lies below the option's range, which starts at 0, so it is in force only
    // while --fg_extend_softclip_thresh is not given.
    p.featureGraph.fg_extend_softclip_thresh = -10;
    p.kmer_sizes = {10, 25};
    // 2 is the adaptor bit that --trim_adaptor sets and clears, so adaptor trimming starts out on.
    p.trim_soft_clip = 2;
    p.min_init_tumor_lod = 4.0f;
    // Goes through float just as the --min_tumor_lod handler does. Typing 6.3 on the command line
    // therefore gives the same double as leaving the option out, about 6.3000002, and calls at the
    // limit do not shift.
    p.min_tumor_lod = (double)6.3f;
    p.min_map_qual_filter = p.featureGraph.min_map_qual = 20;
    p.max_error_per_read = 2.0;
    p.max_mnp_distance = 0;
    p.independent_mates = true;
    p.min_read_len = 0;

    optionTable().parse(*this, parser, argc, argv);
    // Valid only after the parse, because the three merge options write it. 0 means an ordinary
    // calling run.
    const int32_t mergeMode = svOptions.merge_mode;
    // In a merge, more arguments follow the output name, and this constructor takes them itself;
    // otherwise nothing may follow it.
    output = requireOutput(*this, argc, argv, kMissingOutput, MessageText::Plain,
                           mergeMode != 0 ? AfterOutput::TakenByCaller : AfterOutput::Nothing);
    const int rest = argc - optind;
    if (mergeMode != 0) {
        if (ctx.mode != RunMode::NonTraversal)
            throw InvalidArgument(name + ": --merge must not have input reference or bam files");
        // rest counts the output name too, so 2 is the least that leaves one part. For "out.vcf
        // a.vcf b.vcf" rest is 3, and the parts, taken from the argument after the output, are
        // a.vcf and b.vcf.
        if (rest < 2) throw InvalidArgument(name + ": no partial files for merge");
        const std::vector<std::string> parts(argv + optind + 1, argv + argc);
        if (mergeMode == 1) {
            // Must come before the wrapping below: the lambda copies the runAction in place at
            // that moment and calls it once the tag line is ready. Wrapping first would leave it
            // holding an older action.
            setMergeInputs(parts);
            // The parts' tags are read when the merge runs, beside their
            // records, so that a part it cannot read is named by the merge.
            runAction = [this, parts, merge = runAction]() {
                mergeRunTagLine = svMergeRunTagLine(parts);
                merge();
            };
            return;
        }
        // Evidence parts are joined now: a part that cannot be read is bad
        // input of the run, and an output over a part or its index is
        // refused.
        for (const std::string& p : parts) RunInputs::add(p, kVcfIndexSuffixes);
        // Runs after the parts have been registered as inputs and before anything is written, so
        // that an unfit part stops the run before the merge starts.
        MergeParts::refuseUnfitVcfParts(name, parts);
        // Records of each part are merged by position with the others', so
        // a part given twice would give each of its records twice.
        const char* option = mergeMode == 2 ? "--merge_sv_data" : "--merge_sv_mate";
        MergeParts::refuseRepeats(name, option, "part", parts, "its records would be merged twice");
        // Complements the repeat check above by comparing what the parts contain: a copy saved
        // under another name still carries the run tag of its shard.
        refuseCopiedEvidence(name, option, parts);
        mergeSvEvidence(name, output, parts);
        // The evidence has already been joined on the line above, inside the constructor, so the
        // action left for the run itself is empty.
        runAction = []() {};
        return;
    }
    // Reached only when no merge was asked for. It needs the parsed options, since it hands on
    // novo and the texts the handlers filled in.
    setUpDetector();
    svStage = std::make_unique<PalvornSv>(*this);
    // Added on the calling path alone, so a merge does not offer the sharded mode.
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

// Defaulted here and not in the class, because destroying a unique_ptr needs the complete type it
// points to, and PalvornSv is complete at this point.
Palvorn::~Palvorn() = default;

// Rows run SNV, SNV on X, indel, indel on X, as in synRow and kSynRowPrefixes, and columns follow
// kSynKeys. Row 2, column 0 holds 20.55, the default of "indel:syn_min_tlod_lowmq". The table is a
// single static object that setKeyed writes to, so an override is seen by every user of the table
// in the process and not by one caller object alone.
Palvorn::SynTable& Palvorn::synTable() {
    static SynTable table = {
        {16.8, 0.055, 0.45, 6.95, 0.0075, 0.0075, 0.0, 0.01, 1.5, 0.5, 12.5, 2.5, 1.5, 0.5},
        {12.3, 0.06, 4.2, 9.7, 0.05, 0.05, 40.0, 0.03, 1.5, 0.5, 7.5, 2.5, 1.5, 0.5},
        {20.55, 0.045, 2.95, 11.95, 0.01, 0.0075, 0.0, 0.02, 1.5, 0.5, 17.0, 7.5, 2.5, 3.5},
        {20.3, 0.0, 4.2, 9.7, 0.05, 0.05, 40.0, 0.03, 1.5, 0.5, 0.0, 4.5, 1.5, 0.5},
    };
    return table;
}

// Picks the synTable row: 2 for an indel plus 1 for the X chromosome, so an indel on chrX gives 3
// and an SNV on chr1 gives 0. Only the four exact spellings count as X; any other contig name uses
// the general row.
int Palvorn::synRow(const std::string& contig, bool snv) {
    const bool x = contig == "X" || contig == "x" || contig == "chrX" || contig == "chrx";
    return (snv ? 0 : 2) + (x ? 1 : 0);
}

void Palvorn::setUpDetector() {
    NovoSetup::Inputs in;
    // The addresses are those of members, so they stay valid for as long as this object exists,
    // even if they are kept beyond the call.
    in.novo = &novo;
    in.power = &power;
    in.dbsnp = dbsnpText;
    in.given = givenText;
    in.areaInfo = area_info;
    in.cosmic = &cosmic;
    NovoSetup::initCommon(*this, in);
}

void Palvorn::addReadFilters() {
    // Without --trim_primer no filter is added. Otherwise the file name is passed on as a key and
    // value, so "p.txt" becomes "amplicon_table=p.txt".
    if (novo.trim_primer.empty()) return;
    const std::string args = "amplicon_table=" + novo.trim_primer;
    if (!reads->add("TrimPrimerReadTransform", args.c_str()))
        throw RuntimeError(name + ": failed to instantiate the \"TrimPrimerReadTransform\" read filter\n");
}

// Declares the fields before any record can use them. Descriptions are wrapped in double quotes
// here because the VCF header format requires them and the tables below hold the bare text.
void Palvorn::initHeader() {
    NovoSetup::Header h;
    h.rankSums = novo.ann_ranksum_ps;
    h.entropy = novo.ann_entropy;
    NovoSetup::addHeader(*this, h);
    // ID, Number, Type, Description.
    static const char* const kFormats[][4] = {
        {"AFDP", "1", "Integer", "Read depth to calculate AF"},
        {"DPHC", "1", "Integer", "Read depth of high confidence alt and ref"},
        {"ALTHC", "1", "Integer", "Depth of high confidence alt"},
        {"AFLOWMQ", "1", "Float", "Allele fraction of the event in the tumor with low mapq reads"},
        {"AFDPLOWMQ", "1", "Integer", "Read depth to calculate AF with low mapq reads"},
        {"DPHCLOWMQ", "1", "Integer", "Read depth of high confidence alt and ref with low mapq reads"},
        {"ALTHCLOWMQ", "1", "Integer", "Depth of high confidence alt with low mapq reads"},
    };
    static const char* const kInfos[][4] = {
        {"NLODF", "1", "Float", "Normal LOD score at tumor frac"},
        {"PV", "1", "Float", "Fisher's exact test p-value"},
        {"PV2", "1", "Float", "Fisher's exact test p-value for high-confidence reads"},
    };
    for (const auto& f : kFormats)
        header.addFormat(f[0], f[1], f[2], (std::string("\"") + f[3] + "\"").c_str());
    for (const auto& f : kInfos) header.addInfo(f[0], f[1], f[2], (std::string("\"") + f[3] + "\"").c_str());
    // The low-mapping-quality INFO keys go with every level that writes them.
    static const char* const kLowmqInfos[][2] = {
        {"NLODLOWMQ", "Normal LOD score with low mapq reads"},
        {"NLODFLOWMQ", "Normal LOD score at tumor frac with low mapq reads"},
        {"TLODLOWMQ", "Tumor LOD score with low mapq reads"},
        {"PVLOWMQ", "Fisher's exact test p-value for reads with lowmq"},
        {"PVLOWMQ2", "Fisher's exact test p-value for high-confidence reads with lowmq"},
    };
    // Tested against 1 and not 4, so the lower levels that only the environment can set declare
    // these keys too.
    if (novo.syn_mode >= 1)
        for (const auto& f : kLowmqInfos)
            header.addInfo(f[0], "1", "Float", (std::string("\"") + f[1] + "\"").c_str());
    // The default keys go in before the user's lists, so that an entry such as "!FS" finds the key
    // it is meant to exclude.
    for (const char* k : {"FS", "SOR"}) addInfoAnnotation(k);
    for (const std::string& list : annotationList) parseAnnotations(list);
}

void Palvorn::init() {
    // The mode is tested before svStage is touched: in a merge, which requires NonTraversal, the
    // constructor returned without creating the stage, and the pointer is empty.
    if (ctx->mode != RunMode::Help && ctx->mode != RunMode::NonTraversal) {
        // The SV solver writes its output at the end, from earlier runs' files.
        if (svStage->solver()) {
            // Calls the base class directly and skips NovoCaller::init, which would prepare the
            // small-variant calling that a solver run does not do.
            Algo::init();
            return;
        }
        // The small-variant VCF is a scratch file when the SV records join it
        // at the end.
        svStage->init();
    }
    // Comes after svStage->init(), which may have turned the small-variant output into a scratch
    // file. In the other order the output would be set up under its final name first.
    NovoCaller::init();
}

// Every use of svStage here is guarded, because the stage exists only when the constructor went
// down the calling path.
void Palvorn::finish() {
    if (svStage && svStage->solver()) {
        svStage->finishRun();
        return;
    }
    {
        // With SV evidence, the evidence files and the small-variant VCF
        // are read again to make the final VCF: they go out now.
        OutputGroup parts(svStage && svStage->evidence() ? OutputGroup::kOfItsOwn : OutputGroup::kJoinsOuter);
        // The evidence files carry the digest of the small-variant VCF as
        // their run tag: they are finished once it is whole.
        const std::string vcfWorking =
            svStage && svStage->evidence() && writer && output != "-" ? writer->workingPath() : std::string();
        // Completes the small-variant VCF, whose content is digested on the next line. The working
        // path was copied beforehand, so it does not matter what this call leaves of the writer.
        VOradudivera2::finish();
        if (svStage) svStage->finishEvidence(runtag::ofVcfContent(vcfWorking));
        // Has to happen before svStage->finishRun(), which reads the evidence and the
        // small-variant VCF back to make the final output.
        parts.publish();
    }
    areaInfo_.publish();
    if (svStage) svStage->finishRun();
}

// Takes over the result in both branches: a solver run has no use for it and deletes it, and a
// normal run passes it on to NovoCaller::merge.
void Palvorn::merge(const Shard& shard, Algo::Result* result) {
    if (svStage->solver()) {
        delete result;
        return;
    }
    // The SV part is released from the result first, so the stage owns it by the time the result
    // itself is handed on. Doing this after NovoCaller::merge would read a result that is no
    // longer ours.
    svStage->mergeShard(shard, static_cast<NovoResult*>(result)->svPart.release());
    NovoCaller::merge(shard, result);
}

const NovoAnnotationRules& Palvorn::annotationRules() const {
    return palvornAnnotationRules();
}

Algo::Engine* Palvorn::createEngine(const AlgoContext& c) {
    // A solver run works from the files of earlier runs at finish, so its engines are idle ones,
    // and merge discards whatever result reaches it.
    if (svStage->solver()) return new PalvornSv::IdleEngine(c, *this);
    return new Engine(c, *this);
}

} // namespace quiravel
