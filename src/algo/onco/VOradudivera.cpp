#include "algo/onco/VOradudivera.h"

#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <type_traits>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/annotator/Annotator.h"
#include "algo/onco/NovoSetup.h"
#include "algo/onco/PalvornEngine.h"
#include "algo/vcall/Haplotyper.h"
#include "base/Exception.h"
#include "base/Logger.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<VOradudivera> builder("VOradudivera", "VOradudivera");

// The first-generation caller's own logger, under the novo engine's tag.
Logger& logger() {
    static Logger l("Dari2Duza");
    return l;
}
const Logger& kLoggerAtStart = logger(); // made before main

VOradudivera& fg(Algo& a) {
    return static_cast<VOradudivera&>(a);
}

// A number must convert whole and lie in its range; a typo is refused,
// never read as 0.
[[noreturn]] void invalid(const Algo& owner, const char* key, const char* text) {
    throw InvalidArgument(owner.name + ": invalid " + key + " " + text);
}

long readInt(const Algo& owner, const char* key, const char* text, double min, double max) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < min || v > max) invalid(owner, key, text);
    return v;
}

double readReal(const Algo& owner, const char* key, const char* text, double min, double max) {
    char* end = nullptr;
    const double v = strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= min && v <= max)) invalid(owner, key, text);
    return v;
}

[[noreturn]] void unknownOption(const Algo& owner, int) {
    throw InvalidArgument(owner.name + ": unknown option ");
}

const NumberRule kNumbers = {readInt, readReal, unknownOption};

using Row = AlgoOptionRow;
using Set = void (*)(Algo&, const OptionValue&);
constexpr double kIntMin = kAnyIntMin, kIntMax = kAnyIntMax, kRealMax = DBL_MAX;

Row intRow(const char* name, double lo, double hi, Set set, const char* help = nullptr) {
    return Row{{name, 1, 0, help}, ValueKind::Int, lo, hi, set};
}
Row realRow(const char* name, double lo, double hi, Set set, const char* help = nullptr) {
    return Row{{name, 1, 0, help}, ValueKind::Real, lo, hi, set};
}
Row textRow(const char* name, Set set, const char* help = nullptr) {
    return Row{{name, 1, 0, help}, ValueKind::PlainText, 0, 0, set};
}
Row vcfRow(const char* name, Set set, const char* help = nullptr) {
    return Row{{name, 1, 0, help}, ValueKind::ReadPath, 0, 0, set, kVcfIndexSuffixes};
}
Row switchRow(const char* name, Set set, const char* help = nullptr) {
    return Row{{name, 0, 0, help}, ValueKind::Switch, 0, 0, set};
}

// The blocks the options set.
VOradudivera2::Param& paramOf(Algo& a) {
    return fg(a).param;
}
FeatureGraphParam& graphOf(Algo& a) {
    return fg(a).param.featureGraph;
}
Palvorn::NovoParam& novoOf(Algo& a) {
    return fg(a).novo;
}
VOradudivera::CallParam& callOf(Algo& a) {
    return fg(a).call;
}
VOradudivera& algoOf(Algo& a) {
    return fg(a);
}

// Stores a row's value in a field of a block: an integer, a real (a float
// field keeps the single-precision value), a text; a flag is on for the
// lowest bit of its integer.
template <auto Of, auto Member>
void store(Algo& a, const OptionValue& v) {
    auto& field = Of(a).*Member;
    using F = std::remove_reference_t<decltype(field)>;
    if constexpr (std::is_same_v<F, bool>)
        field = (v.integer & 1) != 0;
    else if constexpr (std::is_integral_v<F>)
        field = (F)v.integer;
    else if constexpr (std::is_floating_point_v<F>)
        field = (F)v.real;
    else
        field = v.text;
}

// An option and how its value is applied; `everyValue` options take each
// value as it comes (lists of files) instead of the last one at the end.
struct Rule {
    Rule(Row r, bool each = false) : row(std::move(r)), everyValue(each) {}
    Row row;
    bool everyValue;
};

// The options in table order, with how each value is applied.
const std::vector<Rule>& rules() {
    using P = VOradudivera2::Param;
    using G = FeatureGraphParam;
    using N = Palvorn::NovoParam;
    using C = VOradudivera::CallParam;
    using V = VOradudivera;
    static const std::vector<Rule> rows = {
        intRow(
            "min_base_qual", 0, 255,
            [](Algo& a, const OptionValue& v) {
                paramOf(a).min_base_qual = paramOf(a).min_base_qual_call = (int)v.integer;
            },
            "Minimum base quality to consider (default: 10)"),
        textRow(
            "pcr_indel_model",
            [](Algo& a, const OptionValue& v) { NovoSetup::setPcrIndelModel(fg(a), v.text); },
            "PCR indel error model: none, hostile, aggressive,\nor conservative (default: hostile)"),
        intRow(
            "phasing", kIntMin, kIntMax,
            [](Algo& a, const OptionValue& v) { paramOf(a).phasing = v.integer != 0; },
            "Disable/enable phasing: 0 or 1 (default: 1)"),
        intRow("phmm_chunk_size", 1, kIntMax, store<paramOf, &P::phmm_chunk_size>),
        textRow("phmm_param", store<paramOf, &P::phmm_param>),
        intRow("prune_factor", 0, kIntMax, store<paramOf, &P::prune_factor>,
               "Pruning factor in the kmer graph (default: 2)"),
        intRow("assemble_mode", 0, kIntMax, store<paramOf, &P::assemble_mode>),
        intRow("resample_depth", 0, kIntMax, store<paramOf, &P::resample_depth>),
        // A window length and a divisor: 0 would divide by zero.
        intRow("resample_read_len", 1, kIntMax, store<paramOf, &P::resample_read_len>),
        intRow("fg_min_base_qual", 0, 255, store<graphOf, &G::fg_min_base_qual>),
        intRow("fg_min_depth", 0, kIntMax, store<graphOf, &G::fg_min_depth>),
        intRow("fg_min_indel_support", 0, kIntMax, store<graphOf, &G::fg_min_indel_support>),
        realRow("fg_min_indel_ratio", 0, 1, store<graphOf, &G::fg_min_indel_ratio>),
        intRow("fg_min_snp_support", 0, kIntMax, store<graphOf, &G::fg_min_snp_support>),
        realRow("fg_min_snp_ratio", 0, 1, store<graphOf, &G::fg_min_snp_ratio>),
        intRow("fg_min_scaffold_support", 0, kIntMax, store<graphOf, &G::fg_min_scaffold_support>),
        intRow("fg_max_haplotype", kIntMin, kIntMax, store<graphOf, &G::fg_max_haplotype>),
        intRow("fg_extend_softclip", kIntMin, kIntMax,
               [](Algo& a, const OptionValue& v) { graphOf(a).fg_extend_softclip = v.integer == 1; }),
        intRow("fg_extend_softclip_thresh", kIntMin, kIntMax, store<graphOf, &G::fg_extend_softclip_thresh>),
        textRow("normal_sample", store<algoOf, &V::normal_sample>, "Normal sample name"),
        textRow("tumor_sample", store<algoOf, &V::tumor_sample>, "Tumor sample name"),
        Row{{"dbsnp", 1, 'd', "dbSNP file"},
            ValueKind::ReadPath,
            0,
            0,
            store<algoOf, &V::dbsnpText>,
            kVcfIndexSuffixes},
        // Every COSMIC and panel file given is used, as Palvorn does.
        Rule(vcfRow(
                 "cosmic", [](Algo& a, const OptionValue& v) { fg(a).cosmic.emplace_back(v.text); },
                 "Cosmic file"),
             true),
        Rule(vcfRow(
                 "pon", [](Algo& a, const OptionValue& v) { fg(a).pon.emplace_back(v.text); },
                 "Panel-of-normal file"),
             true),
        switchRow(
            "detect_pon", [](Algo& a, const OptionValue&) { paramOf(a).detect_pon = true; },
            "Turn on PON VCF generation mode"),
        realRow("min_init_tumor_lod", -kRealMax, kRealMax, store<paramOf, &P::min_init_tumor_lod>,
                "Minimum tumorLOD for candidate selection (default: 4.0)"),
        realRow("min_init_normal_lod", -kRealMax, kRealMax, store<novoOf, &N::min_init_normal_lod>,
                "Minimum normalLOD for candidate selection (default: 0.5)"),
        realRow(
            "min_tumor_lod", -kRealMax, kRealMax,
            [](Algo& a, const OptionValue& v) { paramOf(a).min_tumor_lod = (double)(float)v.real; },
            "Minimum tumorLOD (default: 6.3)"),
        realRow("min_normal_lod", -kRealMax, kRealMax, store<novoOf, &N::min_normal_lod>,
                "Minimum normalLOD (default: 2.2)"),
        realRow("min_dbsnp_normal_lod", -kRealMax, kRealMax, store<novoOf, &N::min_dbsnp_normal_lod>,
                "Minimum normalLOD at dbSNP site (default: 5.5)"),
        intRow("max_normal_alt_cnt", kIntMin, kIntMax, store<novoOf, &N::max_normal_alt_cnt>),
        intRow("max_normal_alt_qsum", kIntMin, kIntMax, store<novoOf, &N::max_normal_alt_qsum>),
        realRow("max_normal_alt_frac", -kRealMax, kRealMax, store<novoOf, &N::max_normal_alt_frac>),
        realRow("min_tumor_allele_frac", 0, 1, store<novoOf, &N::min_tumor_allele_frac>),
        realRow("tumor_contamination_frac", 0, 1, store<paramOf, &P::tumor_contamination_frac>,
                "Estimated tumor contamination fraction (default: 0.)"),
        realRow("normal_contamination_frac", 0, 1, store<paramOf, &P::normal_contamination_frac>,
                "Estimated normal contamination fraction (default: 0.)"),
        intRow("contamination_downsample_mode", kIntMin, kIntMax,
               store<paramOf, &P::contamination_downsample_mode>),
        textRow("kmer_sizes",
                [](Algo& a, const OptionValue& v) {
                    if (!Haplotyper::parseKmerSizes(v.text, paramOf(a).kmer_sizes))
                        throw InvalidArgument(a.name + ": kmer size list " +
                                              (v.text[0] == '+' ? v.text + 1 : v.text));
                }),
        intRow("min_map_qual", 0, 255,
               [](Algo& a, const OptionValue& v) {
                   paramOf(a).min_map_qual_filter = graphOf(a).min_map_qual = (int)v.integer;
               }),
        intRow("no_mapq_cap", kIntMin, kIntMax, store<novoOf, &N::no_mapq_cap>),
        intRow("ignore_normal_lod_loc", kIntMin, kIntMax, store<novoOf, &N::ignore_normal_lod_loc>),
        intRow("filter_str_contraction", kIntMin, kIntMax, store<novoOf, &N::filter_str_contraction>),
        intRow("filter_clustered_read_position", kIntMin, kIntMax,
               store<callOf, &C::filter_clustered_read_position>,
               "Disable/enable clustered read position filter: 0 or 1 \n(default: 0)"),
        realRow("min_pir_median", -kRealMax, kRealMax, store<callOf, &C::min_pir_median>,
                "Threshold of median read position for clustered \nread position filter (default: 10.)"),
        realRow("min_pir_mad", -kRealMax, kRealMax, store<callOf, &C::min_pir_mad>,
                "Threshold of MAD read position for clustered read \nposition filter (default: 3.)"),
        intRow("filter_strand_bias", kIntMin, kIntMax, store<callOf, &C::filter_strand_bias>,
               "Disable/enable strand bias filter: 0 or 1 (default: 0)"),
        // Also the power table's threshold.
        realRow(
            "min_strand_bias_lod", -kRealMax, kRealMax,
            [](Algo& a,
               const OptionValue&
                   v) { callOf(a).min_strand_bias_lod = novoOf(a).min_strand_bias_lod = (float)v.real; },
            "Minimum strand bias LOD (default: 2.0)"),
        realRow("min_strand_bias_power", -kRealMax, kRealMax, store<callOf, &C::min_strand_bias_power>,
                "Minimum strand bias power (default: 0.9)"),
        realRow("max_error_per_read", 0, kRealMax, store<paramOf, &P::max_error_per_read>),
        intRow("clip_by_minbq", kIntMin, kIntMax,
               [](Algo& a, const OptionValue& v) { novoOf(a).clip_by_minbq = v.integer != 0; }),
        realRow("filter_t_alt_frac", -kRealMax, kRealMax, store<novoOf, &N::filter_t_alt_frac>),
        realRow("min_normalLOD_active", -kRealMax, kRealMax, store<novoOf, &N::min_normalLOD_active>),
        intRow("max_normalAlt_active", kIntMin, kIntMax, store<novoOf, &N::max_normalAlt_active>),
        textRow("area_info", store<algoOf, &V::area_info>),
        switchRow("merge", [](Algo& a, const OptionValue&) { fg(a).mergeOption = true; }),
        textRow("read_flag_mask", store<paramOf, &P::read_flag_mask_text>),
        textRow("bam_output", store<algoOf, &V::bam_output>),
        switchRow(
            "trim_soft_clip", [](Algo& a, const OptionValue&) { paramOf(a).trim_soft_clip |= 1u; },
            "Trim off soft-clipped bases"),
    };
    return rows;
}

// Every option is collected by name, its last value kept; the COSMIC and
// panel lists take every file at once.
AlgoOptionTable buildTable() {
    std::vector<Row> rows;
    for (const Rule& rule : rules()) {
        const Row& r = rule.row;
        if (rule.everyValue) {
            rows.push_back(r);
            continue;
        }
        // Applied after the parse, but checked as it is read, by its rule's
        // own kind and range.
        rows.push_back(Row{r.spec, r.kind, r.min, r.max,
                           [](Algo& a, const OptionValue& v) { fg(a).pending[v.name] = v.text; }, r.besides});
    }
    return AlgoOptionTable(rows, kNumbers);
}

// Writes no value; restores the DP line the base's standard one replaced.
class DepthLine : public Annotator {
public:
    DepthLine() : Annotator(nullptr, 0) {}
    void annotate(VariantContext&, const AnnotationContext&) override {}
    void initHeader(VCFHeader& h) override { NovoSetup::addDepthFormat(h); }
};

} // namespace

const AlgoOptionTable& VOradudivera::optionTable() {
    static const AlgoOptionTable table = buildTable();
    return table;
}

VOradudivera::VOradudivera(const AlgoContext& ctx, int argc, char** argv) : VOradudivera2(ctx, argv[0]) {
    assemblyLog = &logger();
    withStats_ = false;
    OptionParser parser;
    if (startOptions(argc, argv, optionTable(), parser)) return;
    setDefaults();
    optionTable().parse(*this, parser, argc, argv);
    applyPending();
    const int rest = argc - optind;
    if (rest < 1) throw InvalidArgument(name + ": missing output file");
    if (rest > 1 && !mergeOption) throw InvalidArgument(name + ": extra argument after output");
    output = argv[optind];
    if (mergeOption) {
        if (ctx.mode != RunMode::NonTraversal)
            throw InvalidArgument(name + ": --merge must not have input reference or bam files");
        if (rest < 2) throw InvalidArgument(name + ": no partial files for merge");
        setMergeInputs(std::vector<std::string>(argv + optind + 1, argv + argc));
        return;
    }
    NovoSetup::Inputs in;
    in.novo = &novo;
    in.power = &power;
    in.dbsnp = dbsnpText;
    in.areaInfo = area_info;
    in.cosmic = &cosmic;
    in.keepPoorlyModeledReads = false;
    NovoSetup::initCommon(*this, in);
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

VOradudivera::~VOradudivera() = default;

void VOradudivera::setDefaults() {
    Param& p = param;
    p.prune_factor = 2;
    p.adaptive_pruning = false;
    p.min_base_qual = p.min_base_qual_call = 10;
    p.phmm_chunk_size = 1000;
    p.pcr_indel_model = 1;
    p.assemble_mode = 1;
    p.resample_depth = 10000;
    p.resample_read_len = 100;
    p.featureGraph.fg_extend_softclip_thresh = -10;
    p.featureGraph.fg_min_indel_ratio = p.featureGraph.fg_min_snp_ratio = 0.01;
    p.kmer_sizes = {10, 25};
    p.trim_soft_clip = 2;
    p.min_init_tumor_lod = 4.0f;
    p.min_tumor_lod = (double)6.3f;
    p.min_map_qual_filter = p.featureGraph.min_map_qual = 20;
    p.max_error_per_read = 2.0;
    p.max_mnp_distance = 0;
    p.independent_mates = true;
    p.min_read_len = 0;
    novo.min_tumor_allele_frac = 0.00001f;
    novo.filter_t_alt_frac = 0;
    novo.max_normal_alt_cnt = 1;
    novo.filter_str_contraction = true;
    novo.clip_by_minbq = false;
    novo.ann_ranksum_ps = false;
    novo.min_clip_len = 30;
    novo.keep_overlap = 0;
    novo.syn_mode = 0;
}

void VOradudivera::applyPending() {
    // Byte order of the names, each once with its last value.
    for (const auto& [key, text] : pending) {
        const Row* r = nullptr;
        for (const Rule& c : rules())
            if (key == c.row.spec.name) r = &c.row;
        if (!r) throw InvalidArgument(name + ": unknown option");
        OptionValue v{r->spec.name, text.c_str(), 0, 0};
        if (r->kind == ValueKind::Int)
            v.integer = readInt(*this, r->spec.name, v.text, r->min, r->max);
        else if (r->kind == ValueKind::Real)
            v.real = readReal(*this, r->spec.name, v.text, r->min, r->max);
        r->set(*this, v);
    }
}

void VOradudivera::init() {
    NovoSetup::init(*this, areaInfo_, area_info, cosmic, cosmics);
}

void VOradudivera::finish() {
    VOradudivera2::finish();
    areaInfo_.publish();
}

void VOradudivera::merge(const Shard& shard, Algo::Result* result) {
    NovoSetup::merge(*this, areaInfo_, shard, result);
}

Algo::Engine* VOradudivera::createEngine(const AlgoContext& c) {
    return new Palvorn::Engine(c, *this, novo, cosmics, area_info, &call, &power);
}

void VOradudivera::addReadFilters() {}

void VOradudivera::initHeader() {
    NovoSetup::Header h;
    h.depthFormat = true;
    h.clusteredReadPosition = call.filter_clustered_read_position;
    h.strandBias = call.filter_strand_bias;
    NovoSetup::addHeader(*this, h);
    if (extraAnnotators.empty()) extraAnnotators.push_back(std::make_unique<DepthLine>());
}

} // namespace quiravel
