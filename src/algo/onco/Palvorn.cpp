#include "algo/onco/Palvorn.h"

#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <strings.h>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/onco/NovoSetup.h"
#include "algo/onco/PalvornEngine.h"
#include "algo/vcall/Genotyper.h"
#include "algo/vcall/Haplotyper.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/ParseUtils.h"
#include "base/StringUtils.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/OutputGroup.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<Palvorn> builder("Palvorn", "Palvorn");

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

const NumberRule kPalvornNumbers(kPalvornMessages, unknownPalvornOption);

using Row = AlgoOptionRow;
using P = Palvorn;
using RowAdder = std::function<void(Row)>;
constexpr double kIntMax = 2147483647.0, kDblMax = DBL_MAX;

Row intRow(const char* name, double lo, double hi, void (*set)(Algo&, const OptionValue&)) {
    return Row{{name, 1, 0, nullptr}, ValueKind::Int, lo, hi, set};
}
Row realRow(const char* name, double lo, double hi, void (*set)(Algo&, const OptionValue&)) {
    return Row{{name, 1, 0, nullptr}, ValueKind::Real, lo, hi, set};
}
constexpr ValueKind kPlainText = ValueKind::PlainText;
Row textRow(const char* name, void (*set)(Algo&, const OptionValue&)) {
    return Row{{name, 1, 0, nullptr}, kPlainText, 0, 0, set};
}
// A file to read, and what stands beside it (kVcfIndexSuffixes, or null).
Row pathRow(const char* name, const char* const* besides, void (*set)(Algo&, const OptionValue&)) {
    return Row{{name, 1, 0, nullptr}, ValueKind::ReadPath, 0, 0, set, besides};
}
// A word, or a file to read when one of that name exists.
Row wordOrPathRow(const char* name, void (*set)(Algo&, const OptionValue&)) {
    return Row{{name, 1, 0, nullptr}, ValueKind::ReadPathIfExists, 0, 0, set};
}
Row switchRow(const char* name, void (*set)(Algo&, const OptionValue&)) {
    return Row{{name, 0, 0, nullptr}, ValueKind::Switch, 0, 0, set};
}
// A row applied as it is read: every value counts.
Row asRead(Row r) {
    r.asRead = true;
    return r;
}
// A row applied right after the row `lead`.
Row after(const char* lead, Row r) {
    r.after = lead;
    return r;
}
// A row that calls `byDefault` in its turn when it was not given.
Row orElse(void (*byDefault)(Algo&), Row r) {
    r.byDefault = byDefault;
    return r;
}

void setPcrModel(Algo& a, const OptionValue& v) {
    NovoSetup::setPcrIndelModel(pal(a), v.text);
}

void setKmerSizes(Algo& a, const OptionValue& v) {
    if (!Haplotyper::parseKmerSizes(v.text, pal(a).param.kmer_sizes))
        throw InvalidArgument(a.name + ": kmer size list " + (v.text[0] == '+' ? v.text + 1 : v.text));
}

void ignoreValue(Algo&, const OptionValue&) {}

// An --annotation list is checked as it is read (every plain or "!" key
// must be served for Palvorn) and applied over the default keys at init.
void checkAnnotations(Algo& a, const OptionValue& v) {
    bool unknown = false;
    for (const std::string& item : splitByChar(v.text, ',')) {
        const std::string key = !item.empty() && item[0] == '!' ? item.substr(1) : item;
        if (key.empty() || key == "none" || findAnnotatorBuilder(infoAnnotatorRegistry(), key, &a) ||
            findAnnotatorBuilder(formatAnnotatorRegistry(), key, &a))
            continue;
        fprintf(stderr, "%s: unknown annotation %s\n", a.name.c_str(), key.c_str());
        unknown = true;
    }
    if (unknown) throw InvalidArgument(err_msg("%s: unknown annotations", a.name.c_str()));
    pal(a).annotationList.push_back(v.text);
}

template <std::string PalvornSvOptions::*F>
void setSvText(Algo& a, const OptionValue& v) {
    pal(a).svOptions.*F = v.text;
}
template <bool PalvornSvOptions::*F>
void setSvSwitch(Algo& a, const OptionValue&) {
    pal(a).svOptions.*F = true;
}
// Of the three merge options the last one given decides.
template <int32_t Mode>
void setMergeMode(Algo& a, const OptionValue&) {
    pal(a).svOptions.merge_mode = Mode;
    pal(a).mergeOption = Mode == 1;
}

void setDetectors(Algo& a, const OptionValue& v) {
    const bool off = v.name[0] == 'd';
    std::vector<std::string> pieces = splitByChar(v.text, ',');
    // A trailing comma ends the list.
    if (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();
    for (const std::string& piece : pieces) {
        if (!strcasecmp(piece.c_str(), "snv_indel"))
            pal(a).snv_indel_disabled = off;
        else if (!strcasecmp(piece.c_str(), "sv"))
            pal(a).sv_disabled = off;
        else
            throw InvalidArgument(err_msg("%s: Unknown detector %s\n", a.name.c_str(), piece.c_str()));
    }
}

// The help lines of the rows that have one.
const std::map<std::string, const char*>& helpTexts() {
    static const std::map<std::string, const char*> texts = {
        {"normal_sample", "Normal sample name"},
        {"tumor_sample", "Tumor sample name"},
        {"min_base_qual", "Minimal base quality to consider in calling\n(default: 15)"},
        {"pcr_indel_model",
         "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
        {"phasing", "Disable/enable phasing: 0 or 1 (default: 1)"},
        {"prune_factor", "Pruning factor in the kmer graph (default: 2)"},
        {"trim_adaptor", "Disable/enable adaptor trimming: 0 or 1 (default: 1)"},
        {"trim_soft_clip", "Trim off soft-clipped bases"},
        {"dbsnp", "dbSNP file"},
        {"cosmic", "Cosmic file"},
        {"pon", "Panel-of-normal file"},
        {"min_init_tumor_lod", "Minimum tumorLOD for candidate selection (default: 4.0)"},
        {"min_init_normal_lod", "Minimum normalLOD for candidate selection (default: 0.5)"},
        {"min_tumor_lod", "Minimum tumorLOD (default: 6.3)"},
        {"min_normal_lod", "Minimum normalLOD (default: 2.2)"},
        {"min_dbsnp_normal_lod", "Minimum normalLOD at dbSNP site (default: 5.5)"},
        {"tumor_contamination_frac", "Estimated tumor contamination fraction (default: 0.)"},
        {"normal_contamination_frac", "Estimated normal contamination fraction (default: 0.)"},
        {"trim_primer", "Trim primer"},
        {"given", "Call only the variants given in a vcf file"},
        {"disable_detector", "Disable variant detector: snv_indel or sv"},
    };
    return texts;
}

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
    if (p.novo.syn_mode == 0) return;
    p.novo.no_mapq_cap = p.novo.ignore_normal_lod_loc = true;
    p.param.pcr_indel_model = 0;
    p.param.min_map_qual_filter = p.param.featureGraph.min_map_qual = 6;
    p.param.assemble_mode = 4;
    p.param.max_error_per_read = 3.0;
}

// A keyed threshold, kept by the syn mode only.
void setKeyed(Algo& a, const OptionValue& v) {
    if (pal(a).novo.syn_mode == 0) return;
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < P::kSynKeyCount; ++k)
            if (std::string(kSynRowPrefixes[row]) + kSynKeys[k] == v.name) P::synTable()[row][k] = v.real;
}

void checkDetectors(Algo& a) {
    if (pal(a).sv_disabled && pal(a).snv_indel_disabled)
        throw InvalidArgument(a.name + ": sv and snv_indel detectors cannot be both disabled\n");
}

void setGiven(Algo& a, const OptionValue& v) {
    checkDetectors(a);
    pal(a).sv_disabled = true;
    pal(a).givenText = v.text;
}

void followTumorFrac(Algo& a) {
    pal(a).novo.filter_t_alt_frac = (double)pal(a).novo.min_tumor_allele_frac;
}

void followFilterFrac(Algo& a) {
    FeatureGraphParam& g = pal(a).param.featureGraph;
    g.fg_min_indel_ratio = g.fg_min_snp_ratio = pal(a).novo.filter_t_alt_frac;
}

// The mask's extension is wide in the syn mode.
void defaultMaskExt(Algo& a) {
    pal(a).sv.sv_mask_ext = pal(a).novo.syn_mode == 4 ? 1000 : 0;
}

// The structural-variant rows.
void addSvRows(const RowAdder& add) {
    const char* const kSvIgnored[] = {"MinMutLen",          "MinReadSupport", "InitMinMutLen",
                                      "InitMinReadSupport", "gaptolinit",     "svtype",
                                      "MinSVMatchedLen",    "isize_margin",   "MinReadPairSupport"};
    add(intRow("max_locus_gap", 0, kIntMax, storeIn<&P::sv, &P::SvParam::max_locus_gap>));
    add(intRow("min_read_support", 0, kIntMax, storeIn<&P::sv, &P::SvParam::min_read_support>));
    add(intRow("max_seq_padding", 0, kIntMax, storeIn<&P::sv, &P::SvParam::max_seq_padding>));
    add(intRow("min_mut_len", 0, kIntMax, storeIn<&P::sv, &P::SvParam::min_mut_len>));
    add(intRow("init_min_read_support", 0, kIntMax, storeIn<&P::sv, &P::SvParam::init_min_read_support>));
    // After --min_map_qual, which sets it too.
    add(after("min_map_qual", intRow("min_maq_sv", 0, 255, [](Algo& a, const OptionValue& v) {
                  pal(a).sv.min_maq_sv = (int)v.integer;
                  pal(a).sv.min_maq_sv_set = true;
              })));
    add(textRow("sv_data_tmp_output", setSvText<&PalvornSvOptions::sv_data_tmp_output>));
    add(textRow("sv_mate_tmp_output", setSvText<&PalvornSvOptions::sv_mate_tmp_output>));
    add(intRow("SVIntrusionThres", 0, kIntMax, [](Algo& a, const OptionValue& v) {
        pal(a).sv.SVIntrusionThres = (int)v.integer;
        pal(a).sv.SVIntrusionThres_set = true;
    }));
    add(intRow("MinSVSize", 0, kIntMax, [](Algo& a, const OptionValue& v) {
        pal(a).sv.MinSVSize = (int)v.integer;
        pal(a).sv.MinSVSize_set = true;
    }));
    add(intRow("MaxSVSize", 0, kIntMax, [](Algo& a, const OptionValue& v) {
        pal(a).sv.MaxSVSize = (int)v.integer;
        pal(a).sv.MaxSVSize_set = true;
    }));
    for (const char* n : kSvIgnored) add(textRow(n, ignoreValue));
}

// The samples, the syn mode and the assembly and likelihood rows.
void addAssemblyRows(const RowAdder& add) {
    add(textRow("normal_sample", [](Algo& a, const OptionValue& v) { pal(a).normal_sample = v.text; }));
    add(textRow("tumor_sample", [](Algo& a, const OptionValue& v) { pal(a).tumor_sample = v.text; }));
    // Set after the syn mode, whose value it overrides.
    add(after("syn_mode", intRow("min_map_qual", 0, 255, [](Algo& a, const OptionValue& v) {
                  P& p = pal(a);
                  p.param.min_map_qual_filter = p.param.featureGraph.min_map_qual = (int)v.integer;
                  p.sv.min_maq_sv = (int)v.integer;
                  p.sv.min_maq_sv_set = true;
              })));
    // The syn mode's values come before the options that override them.
    add(orElse(applySynMode, switchRow("syn_mode", [](Algo& a, const OptionValue&) {
                   pal(a).novo.syn_mode = 4;
                   applySynMode(a);
               })));
    add(intRow("max_isize", 0, kIntMax, storeIn<&P::sv, &P::SvParam::max_isize>));
    add(intRow("min_isize", 0, kIntMax, storeIn<&P::sv, &P::SvParam::min_isize>));
    add(intRow("min_base_qual", 0, 255, storeIn<&P::param, &P::Param::min_base_qual_call>));
    add(intRow("min_base_qual_asm", 0, 255, storeIn<&P::param, &P::Param::min_base_qual>));
    add(intRow("min_clip_len", 0, 255, storeIn<&P::novo, &P::NovoParam::min_clip_len>));
    add(wordOrPathRow("pcr_indel_model", setPcrModel));
    add(intRow("phasing", 0, 1,
               [](Algo& a, const OptionValue& v) { pal(a).param.phasing = v.integer != 0; }));
    add(intRow("phmm_chunk_size", 0, kIntMax, storeIn<&P::param, &P::Param::phmm_chunk_size>));
    add(textRow("phmm_param", [](Algo& a, const OptionValue& v) {
        std::string& t = pal(a).param.phmm_param;
        t += (t.empty() ? "" : ",") + std::string(v.text);
    }));
    add(intRow("prune_factor", 0, kIntMax, [](Algo& a, const OptionValue& v) {
        pal(a).param.prune_factor = (int)v.integer;
        pal(a).param.adaptive_pruning = v.integer == 0;
    }));
    add(realRow("prune_init_err", 0, 1, storeIn<&P::param, &P::Param::prune_init_err>));
    add(realRow("prune_min_lod", -20, 200, storeIn<&P::param, &P::Param::prune_min_lod>));
    add(realRow("prune_min_seed_lod", -20, 200, storeIn<&P::param, &P::Param::prune_min_seed_lod>));
    add(intRow("prune_max_variants", 0, kIntMax, storeIn<&P::param, &P::Param::prune_max_variants>));
    // Its value is read once the kmer sizes are.
    add(after("kmer_sizes",
              Row{{"trim_adaptor", 2, 0, nullptr}, kPlainText, 0, 0, [](Algo& a, const OptionValue& v) {
                      const bool on =
                          !*v.text || kPalvornNumbers.integer(a, "trim_adaptor", v.text, 0, 1) != 0;
                      uint32_t& t = pal(a).param.trim_soft_clip;
                      t = on ? (t | 2u) : (t & ~2u);
                  }}));
    add(switchRow("trim_soft_clip", [](Algo& a, const OptionValue&) { pal(a).param.trim_soft_clip |= 1u; }));
    add(intRow("assemble_mode", 0, kIntMax, storeIn<&P::param, &P::Param::assemble_mode>));
    add(intRow("resample_depth", 0, kIntMax, storeIn<&P::param, &P::Param::resample_depth>));
    // A window length and a divisor: 0 would divide by zero.
    add(intRow("resample_read_len", 1, kIntMax, storeIn<&P::param, &P::Param::resample_read_len>));
    add(intRow("fg_min_base_qual", 0, 255, [](Algo& a, const OptionValue& v) {
        pal(a).param.featureGraph.fg_min_base_qual = (int)v.integer;
    }));
    add(intRow("fg_min_depth", 0, kIntMax, [](Algo& a, const OptionValue& v) {
        pal(a).param.featureGraph.fg_min_depth = (int)v.integer;
    }));
    add(intRow("fg_min_indel_support", 0, kIntMax, [](Algo& a, const OptionValue& v) {
        pal(a).param.featureGraph.fg_min_indel_support = (int)v.integer;
    }));
    // The feature graph's ratios are set after --filter_t_alt_frac, which
    // sets them too.
    add(after("filter_t_alt_frac",
              realRow("fg_min_indel_ratio", 0, 1,
                      storeIn<&P::param, &P::Param::featureGraph, &FeatureGraphParam::fg_min_indel_ratio>)));
    add(intRow("fg_min_snp_support", 0, kIntMax, [](Algo& a, const OptionValue& v) {
        pal(a).param.featureGraph.fg_min_snp_support = (int)v.integer;
    }));
    add(after("filter_t_alt_frac",
              realRow("fg_min_snp_ratio", 0, 1,
                      storeIn<&P::param, &P::Param::featureGraph, &FeatureGraphParam::fg_min_snp_ratio>)));
    add(intRow("fg_min_scaffold_support", 0, kIntMax, [](Algo& a, const OptionValue& v) {
        pal(a).param.featureGraph.fg_min_scaffold_support = (int)v.integer;
    }));
    add(intRow("fg_max_haplotype", 0, kIntMax, [](Algo& a, const OptionValue& v) {
        pal(a).param.featureGraph.fg_max_haplotype = (int)v.integer;
    }));
    add(intRow("fg_extend_softclip", 0, 1, [](Algo& a, const OptionValue& v) {
        pal(a).param.featureGraph.fg_extend_softclip = v.integer == 1;
    }));
    add(intRow("fg_extend_softclip_thresh", 0, kIntMax, [](Algo& a, const OptionValue& v) {
        pal(a).param.featureGraph.fg_extend_softclip_thresh = (int)v.integer;
    }));
}

// The resources and the thresholds.
void addThresholdRows(const RowAdder& add) {
    add(Row{{"dbsnp", 1, 'd', nullptr},
            ValueKind::ReadPath,
            0,
            0,
            [](Algo& a, const OptionValue& v) { pal(a).dbsnpText = v.text; },
            kVcfIndexSuffixes});
    // Every panel and COSMIC file given is used.
    add(asRead(pathRow("cosmic", kVcfIndexSuffixes,
                       [](Algo& a, const OptionValue& v) { pal(a).cosmic.emplace_back(v.text); })));
    add(asRead(pathRow("pon", kVcfIndexSuffixes,
                       [](Algo& a, const OptionValue& v) { pal(a).pon.emplace_back(v.text); })));
    add(realRow("min_init_tumor_lod", 0, kDblMax,
                [](Algo& a, const OptionValue& v) { pal(a).param.min_init_tumor_lod = (float)v.real; }));
    add(realRow("min_init_normal_lod", 0, kDblMax, storeIn<&P::novo, &P::NovoParam::min_init_normal_lod>));
    add(realRow("min_tumor_lod", 0, kDblMax,
                [](Algo& a, const OptionValue& v) { pal(a).param.min_tumor_lod = (double)(float)v.real; }));
    add(realRow("min_normal_lod", 0, kDblMax, storeIn<&P::novo, &P::NovoParam::min_normal_lod>));
    add(realRow("min_dbsnp_normal_lod", 0, kDblMax,
                [](Algo& a, const OptionValue& v) { pal(a).novo.min_dbsnp_normal_lod = (float)v.real; }));
    add(intRow("max_normal_alt_cnt", 0, kIntMax, storeIn<&P::novo, &P::NovoParam::max_normal_alt_cnt>));
    add(intRow("max_normal_alt_qsum", 0, kIntMax, storeIn<&P::novo, &P::NovoParam::max_normal_alt_qsum>));
    add(realRow("max_normal_alt_frac", 0, 1, storeIn<&P::novo, &P::NovoParam::max_normal_alt_frac>));
    // The filter's fraction follows it unless given.
    add(orElse(followTumorFrac, realRow("min_tumor_allele_frac", 0, 1, [](Algo& a, const OptionValue& v) {
                   pal(a).novo.min_tumor_allele_frac = (float)v.real;
                   followTumorFrac(a);
               })));
    add(realRow("tumor_contamination_frac", 0, 1, storeIn<&P::param, &P::Param::tumor_contamination_frac>));
    add(realRow("normal_contamination_frac", 0, 1, storeIn<&P::param, &P::Param::normal_contamination_frac>));
    add(intRow("contamination_downsample_mode", 0, kIntMax, [](Algo& a, const OptionValue& v) {
        pal(a).param.contamination_downsample_mode = (int)v.integer;
    }));
    add(textRow("kmer_sizes", setKmerSizes));
    add(intRow("no_mapq_cap", 0, 1,
               [](Algo& a, const OptionValue& v) { pal(a).novo.no_mapq_cap = v.integer != 0; }));
    add(intRow("ignore_normal_lod_loc", 0, 1,
               [](Algo& a, const OptionValue& v) { pal(a).novo.ignore_normal_lod_loc = v.integer != 0; }));
    add(intRow("filter_str_contraction", 0, 1,
               [](Algo& a, const OptionValue& v) { pal(a).novo.filter_str_contraction = v.integer != 0; }));
    add(realRow("max_error_per_read", 0, kDblMax, storeIn<&P::param, &P::Param::max_error_per_read>));
    add(intRow("clip_by_minbq", 0, 1,
               [](Algo& a, const OptionValue& v) { pal(a).novo.clip_by_minbq = v.integer != 0; }));
    add(pathRow("trim_primer", nullptr, [](Algo& a, const OptionValue& v) {
        pal(a).novo.trim_primer = v.text;
        pal(a).novo.clip_by_minbq = true;
    }));
    // The feature graph's ratios follow it unless given.
    add(orElse(followFilterFrac, realRow("filter_t_alt_frac", 0, 1, [](Algo& a, const OptionValue& v) {
                   pal(a).novo.filter_t_alt_frac = v.real;
                   followFilterFrac(a);
               })));
    add(realRow("min_normalLOD_active", 0, kDblMax, storeIn<&P::novo, &P::NovoParam::min_normalLOD_active>));
    add(intRow("max_normalAlt_active", 0, kIntMax, storeIn<&P::novo, &P::NovoParam::max_normalAlt_active>));
    add(realRow("max_fisher_pv_active", 0, 1, storeIn<&P::novo, &P::NovoParam::max_fisher_pv_active>));
    add(textRow("area_info", [](Algo& a, const OptionValue& v) { pal(a).area_info = v.text; }));
}

// The given alleles, the keyed thresholds and the run's own options.
void addRunRows(const RowAdder& add) {
    // The detectors chosen are checked before given alleles switch the
    // structural-variant one off.
    add(after("syn_mode", orElse(checkDetectors, pathRow("given", kVcfIndexSuffixes, setGiven))));
    add(switchRow("ann_entropy", [](Algo& a, const OptionValue&) { pal(a).novo.ann_entropy = true; }));
    add(textRow("bam_output", [](Algo& a, const OptionValue& v) { pal(a).bam_output = v.text; }));
    for (const std::string& n : keyedNames()) add(realRow(n.c_str(), 0, kDblMax, setKeyed));
    add(orElse(defaultMaskExt, intRow("sv_mask_ext", 0, kIntMax, [](Algo& a, const OptionValue& v) {
                   pal(a).sv.sv_mask_ext = (int)v.integer;
               })));
    add(textRow("sv_map_cmd", setSvText<&PalvornSvOptions::sv_map_cmd>));
    add(switchRow("output_sv_pileup", setSvSwitch<&PalvornSvOptions::output_sv_pileup>));
    add(switchRow("sv_debug", setSvSwitch<&PalvornSvOptions::sv_debug>));
    add(textRow("read_flag_mask", storeIn<&P::param, &P::Param::read_flag_mask_text>));
    add(asRead(textRow("disable_detector", setDetectors)));
    add(asRead(textRow("enable_detector", setDetectors)));
    add(asRead(switchRow("merge", setMergeMode<1>)));
    add(asRead(switchRow("merge_sv_data", setMergeMode<2>)));
    add(asRead(switchRow("merge_sv_mate", setMergeMode<3>)));
    add(switchRow("sv_solver", setSvSwitch<&PalvornSvOptions::sv_solver>));
    add(switchRow("keep_tmp_output", setSvSwitch<&PalvornSvOptions::keep_tmp_output>));
    add(textRow("pre_output", setSvText<&PalvornSvOptions::pre_output>));
    add(intRow("keep_overlap", 0, kIntMax, storeIn<&P::novo, &P::NovoParam::keep_overlap>));
    add(asRead(textRow("annotation", checkAnnotations)));
}

// The options in table order: the structural-variant rows, the samples,
// the assembly and likelihood rows, the resources and thresholds, the keyed
// thresholds, then the run's own options. Each row's last value is applied
// once the command line is read, in row order, so that the syn mode's and
// the fractions' defaults come before the options that override them.
AlgoOptionTable buildTable() {
    std::vector<Row> rows;
    const RowAdder add = [&rows](Row r) {
        auto h = helpTexts().find(r.spec.name);
        if (h != helpTexts().end()) r.spec.help = h->second;
        rows.push_back(r);
    };
    addSvRows(add);
    addAssemblyRows(add);
    addThresholdRows(add);
    addRunRows(add);
    return AlgoOptionTable(rows, kPalvornNumbers, AlgoOptionTable::Apply::InRowOrder);
}

} // namespace

const AlgoOptionTable& Palvorn::optionTable() {
    static const AlgoOptionTable table = buildTable();
    return table;
}

Palvorn::Palvorn(const AlgoContext& ctx, int argc, char** argv) : VOradudivera2(ctx, argv[0]) {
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
    p.prune_factor = 2;
    p.adaptive_pruning = false;
    p.pcr_indel_model = 3;
    p.resample_read_len = 100;
    p.featureGraph.fg_extend_softclip_thresh = -10;
    p.kmer_sizes = {10, 25};
    p.trim_soft_clip = 2;
    p.min_init_tumor_lod = 4.0f;
    p.min_tumor_lod = (double)6.3f;
    p.min_map_qual_filter = p.featureGraph.min_map_qual = 20;
    p.max_error_per_read = 2.0;
    p.max_mnp_distance = 0;
    p.independent_mates = true;
    p.min_read_len = 0;

    optionTable().parse(*this, parser, argc, argv);
    const int rest = argc - optind;
    if (rest < 1) throw InvalidArgument(name + ": missing output file");
    const int32_t mergeMode = svOptions.merge_mode;
    if (rest > 1 && mergeMode == 0) throw InvalidArgument(name + ": extra argument after output");
    output = argv[optind];
    if (mergeMode != 0) {
        if (ctx.mode != RunMode::NonTraversal)
            throw InvalidArgument(name + ": --merge must not have input reference or bam files");
        if (rest < 2) throw InvalidArgument(name + ": no partial files for merge");
        const std::vector<std::string> parts(argv + optind + 1, argv + argc);
        if (mergeMode == 1) {
            setMergeInputs(parts);
            return;
        }
        // Evidence parts are joined now: a part that cannot be read is bad
        // input of the run.
        mergeSvEvidence(name, output, parts);
        runAction = []() {};
        return;
    }
    setUpDetector();
    svStage = std::make_unique<PalvornSv>(*this);
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

Palvorn::~Palvorn() = default;

Palvorn::SynTable& Palvorn::synTable() {
    static SynTable table = {
        {16.8, 0.055, 0.45, 6.95, 0.0075, 0.0075, 0.0, 0.01, 1.5, 0.5, 12.5, 2.5, 1.5, 0.5},
        {12.3, 0.06, 4.2, 9.7, 0.05, 0.05, 40.0, 0.03, 1.5, 0.5, 7.5, 2.5, 1.5, 0.5},
        {20.55, 0.045, 2.95, 11.95, 0.01, 0.0075, 0.0, 0.02, 1.5, 0.5, 17.0, 7.5, 2.5, 3.5},
        {20.3, 0.0, 4.2, 9.7, 0.05, 0.05, 40.0, 0.03, 1.5, 0.5, 0.0, 4.5, 1.5, 0.5},
    };
    return table;
}

int Palvorn::synRow(const std::string& contig, bool snv) {
    const bool x = contig == "X" || contig == "x" || contig == "chrX" || contig == "chrx";
    return (snv ? 0 : 2) + (x ? 1 : 0);
}

void Palvorn::setUpDetector() {
    NovoSetup::Inputs in;
    in.novo = &novo;
    in.power = &power;
    in.dbsnp = dbsnpText;
    in.given = givenText;
    in.areaInfo = area_info;
    in.cosmic = &cosmic;
    NovoSetup::initCommon(*this, in);
}

void Palvorn::addReadFilters() {
    if (novo.trim_primer.empty()) return;
    const std::string args = "amplicon_table=" + novo.trim_primer;
    if (!reads->add("TrimPrimerReadTransform", args.c_str()))
        throw RuntimeError(name + ": failed to instantiate the \"TrimPrimerReadTransform\" read filter\n");
}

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
    if (novo.syn_mode >= 1)
        for (const auto& f : kLowmqInfos)
            header.addInfo(f[0], "1", "Float", (std::string("\"") + f[1] + "\"").c_str());
    for (const char* k : {"FS", "SOR"}) addInfoAnnotation(k);
    for (const std::string& list : annotationList) parseAnnotations(list);
}

void Palvorn::init() {
    if (ctx->mode != RunMode::Help && ctx->mode != RunMode::NonTraversal) {
        // The SV solver writes its output at the end, from earlier runs' files.
        if (svStage->solver()) {
            Algo::init();
            return;
        }
        // The small-variant VCF is a scratch file when the SV records join it
        // at the end.
        svStage->init();
    }
    NovoSetup::init(*this, areaInfo_, area_info, cosmic, cosmics);
}

void Palvorn::finish() {
    if (svStage && svStage->solver()) {
        svStage->finishRun();
        return;
    }
    {
        // With SV evidence, the evidence files and the small-variant VCF
        // are read again to make the final VCF: they go out now.
        OutputGroup parts(svStage && svStage->evidence() ? OutputGroup::kOfItsOwn : OutputGroup::kJoinsOuter);
        // The evidence files are complete before the small-variant VCF.
        if (svStage) svStage->finishEvidence();
        VOradudivera2::finish();
        parts.publish();
    }
    areaInfo_.publish();
    if (svStage) svStage->finishRun();
}

void Palvorn::merge(const Shard& shard, Algo::Result* result) {
    if (svStage->solver()) {
        delete result;
        return;
    }
    svStage->mergeShard(shard, static_cast<PalvornResult*>(result)->svPart.release());
    NovoSetup::merge(*this, areaInfo_, shard, result);
}

Algo::Engine* Palvorn::createEngine(const AlgoContext& c) {
    if (svStage->solver()) return new PalvornSv::IdleEngine(c, *this);
    return new Engine(c, *this);
}

} // namespace quiravel
