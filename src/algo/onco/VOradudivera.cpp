#include "algo/onco/VOradudivera.h"

#include <cerrno>
#include <cfloat>
#include <cstdlib>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/annotator/Annotator.h"
#include "algo/onco/NovoSetup.h"
#include "algo/onco/PalvornEngine.h"
#include "algo/vcall/Haplotyper.h"
#include "base/Exception.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<VOradudivera> builder("VOradudivera", "VOradudivera");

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
    return Row{{name, 1, 0, help}, ValueKind::Text, 0, 0, set};
}
Row switchRow(const char* name, Set set, const char* help = nullptr) {
    return Row{{name, 0, 0, help}, ValueKind::Switch, 0, 0, set};
}

// The options in table order, with how each value is applied.
const std::vector<Row>& rules() {
    static const std::vector<Row> rows = {
        intRow(
            "min_base_qual", 0, 255,
            [](Algo& a, const OptionValue& v) {
                fg(a).param.min_base_qual = fg(a).param.min_base_qual_call = (int)v.integer;
            },
            "Minimum base quality to consider (default: 10)"),
        textRow(
            "pcr_indel_model",
            [](Algo& a, const OptionValue& v) { NovoSetup::setPcrIndelModel(fg(a), v.text); },
            "PCR indel error model: none, hostile, aggressive,\nor conservative (default: hostile)"),
        intRow(
            "phasing", kIntMin, kIntMax,
            [](Algo& a, const OptionValue& v) { fg(a).param.phasing = v.integer != 0; },
            "Disable/enable phasing: 0 or 1 (default: 1)"),
        intRow("phmm_chunk_size", 1, kIntMax,
               [](Algo& a, const OptionValue& v) { fg(a).param.phmm_chunk_size = (int)v.integer; }),
        textRow("phmm_param", [](Algo& a, const OptionValue& v) { fg(a).param.phmm_param = v.text; }),
        intRow(
            "prune_factor", 0, kIntMax,
            [](Algo& a, const OptionValue& v) { fg(a).param.prune_factor = (int)v.integer; },
            "Pruning factor in the kmer graph (default: 2)"),
        intRow("assemble_mode", 0, kIntMax,
               [](Algo& a, const OptionValue& v) { fg(a).param.assemble_mode = (int)v.integer; }),
        intRow("resample_depth", 0, kIntMax,
               [](Algo& a, const OptionValue& v) { fg(a).param.resample_depth = (int)v.integer; }),
        // A window length and a divisor: 0 would divide by zero.
        intRow("resample_read_len", 1, kIntMax,
               [](Algo& a, const OptionValue& v) { fg(a).param.resample_read_len = (int)v.integer; }),
        intRow("fg_min_base_qual", 0, 255,
               [](Algo& a, const OptionValue& v) {
                   fg(a).param.featureGraph.fg_min_base_qual = (int)v.integer;
               }),
        intRow("fg_min_depth", 0, kIntMax,
               [](Algo& a, const OptionValue& v) { fg(a).param.featureGraph.fg_min_depth = (int)v.integer; }),
        intRow("fg_min_indel_support", 0, kIntMax,
               [](Algo& a, const OptionValue& v) {
                   fg(a).param.featureGraph.fg_min_indel_support = (int)v.integer;
               }),
        realRow("fg_min_indel_ratio", 0, 1,
                [](Algo& a, const OptionValue& v) { fg(a).param.featureGraph.fg_min_indel_ratio = v.real; }),
        intRow("fg_min_snp_support", 0, kIntMax,
               [](Algo& a, const OptionValue& v) {
                   fg(a).param.featureGraph.fg_min_snp_support = (int)v.integer;
               }),
        realRow("fg_min_snp_ratio", 0, 1,
                [](Algo& a, const OptionValue& v) { fg(a).param.featureGraph.fg_min_snp_ratio = v.real; }),
        intRow("fg_min_scaffold_support", 0, kIntMax,
               [](Algo& a, const OptionValue& v) {
                   fg(a).param.featureGraph.fg_min_scaffold_support = (int)v.integer;
               }),
        intRow("fg_max_haplotype", kIntMin, kIntMax,
               [](Algo& a, const OptionValue& v) {
                   fg(a).param.featureGraph.fg_max_haplotype = (int)v.integer;
               }),
        intRow("fg_extend_softclip", kIntMin, kIntMax,
               [](Algo& a, const OptionValue& v) {
                   fg(a).param.featureGraph.fg_extend_softclip = v.integer == 1;
               }),
        intRow("fg_extend_softclip_thresh", kIntMin, kIntMax,
               [](Algo& a, const OptionValue& v) {
                   fg(a).param.featureGraph.fg_extend_softclip_thresh = (int)v.integer;
               }),
        textRow(
            "normal_sample", [](Algo& a, const OptionValue& v) { fg(a).normal_sample = v.text; },
            "Normal sample name"),
        textRow(
            "tumor_sample", [](Algo& a, const OptionValue& v) { fg(a).tumor_sample = v.text; },
            "Tumor sample name"),
        Row{{"dbsnp", 1, 'd', "dbSNP file"},
            ValueKind::Text,
            0,
            0,
            [](Algo& a, const OptionValue& v) { fg(a).dbsnpText = v.text; }},
        // Every COSMIC and panel file given is used, as Palvorn does.
        textRow(
            "cosmic", [](Algo& a, const OptionValue& v) { fg(a).cosmic.emplace_back(v.text); },
            "Cosmic file"),
        textRow(
            "pon", [](Algo& a, const OptionValue& v) { fg(a).pon.emplace_back(v.text); },
            "Panel-of-normal file"),
        switchRow(
            "detect_pon", [](Algo& a, const OptionValue&) { fg(a).param.detect_pon = true; },
            "Turn on PON VCF generation mode"),
        realRow(
            "min_init_tumor_lod", -kRealMax, kRealMax,
            [](Algo& a, const OptionValue& v) { fg(a).param.min_init_tumor_lod = (float)v.real; },
            "Minimum tumorLOD for candidate selection (default: 4.0)"),
        realRow(
            "min_init_normal_lod", -kRealMax, kRealMax,
            [](Algo& a, const OptionValue& v) { fg(a).novo.min_init_normal_lod = v.real; },
            "Minimum normalLOD for candidate selection (default: 0.5)"),
        realRow(
            "min_tumor_lod", -kRealMax, kRealMax,
            [](Algo& a, const OptionValue& v) { fg(a).param.min_tumor_lod = (double)(float)v.real; },
            "Minimum tumorLOD (default: 6.3)"),
        realRow(
            "min_normal_lod", -kRealMax, kRealMax,
            [](Algo& a, const OptionValue& v) { fg(a).novo.min_normal_lod = v.real; },
            "Minimum normalLOD (default: 2.2)"),
        realRow(
            "min_dbsnp_normal_lod", -kRealMax, kRealMax,
            [](Algo& a, const OptionValue& v) { fg(a).novo.min_dbsnp_normal_lod = (float)v.real; },
            "Minimum normalLOD at dbSNP site (default: 5.5)"),
        intRow("max_normal_alt_cnt", kIntMin, kIntMax,
               [](Algo& a, const OptionValue& v) { fg(a).novo.max_normal_alt_cnt = (int)v.integer; }),
        intRow("max_normal_alt_qsum", kIntMin, kIntMax,
               [](Algo& a, const OptionValue& v) { fg(a).novo.max_normal_alt_qsum = (int)v.integer; }),
        realRow("max_normal_alt_frac", -kRealMax, kRealMax,
                [](Algo& a, const OptionValue& v) { fg(a).novo.max_normal_alt_frac = v.real; }),
        realRow("min_tumor_allele_frac", 0, 1,
                [](Algo& a, const OptionValue& v) { fg(a).novo.min_tumor_allele_frac = (float)v.real; }),
        realRow(
            "tumor_contamination_frac", 0, 1,
            [](Algo& a, const OptionValue& v) { fg(a).param.tumor_contamination_frac = v.real; },
            "Estimated tumor contamination fraction (default: 0.)"),
        realRow(
            "normal_contamination_frac", 0, 1,
            [](Algo& a, const OptionValue& v) { fg(a).param.normal_contamination_frac = v.real; },
            "Estimated normal contamination fraction (default: 0.)"),
        intRow("contamination_downsample_mode", kIntMin, kIntMax,
               [](Algo& a, const OptionValue& v) {
                   fg(a).param.contamination_downsample_mode = (int)v.integer;
               }),
        textRow("kmer_sizes",
                [](Algo& a, const OptionValue& v) {
                    if (!Haplotyper::parseKmerSizes(v.text, fg(a).param.kmer_sizes))
                        throw InvalidArgument(a.name + ": kmer size list " +
                                              (v.text[0] == '+' ? v.text + 1 : v.text));
                }),
        intRow("min_map_qual", 0, 255,
               [](Algo& a, const OptionValue& v) {
                   fg(a).param.min_map_qual_filter = fg(a).param.featureGraph.min_map_qual = (int)v.integer;
               }),
        intRow("no_mapq_cap", kIntMin, kIntMax,
               [](Algo& a, const OptionValue& v) { fg(a).novo.no_mapq_cap = (v.integer & 1) != 0; }),
        intRow(
            "ignore_normal_lod_loc", kIntMin, kIntMax,
            [](Algo& a, const OptionValue& v) { fg(a).novo.ignore_normal_lod_loc = (v.integer & 1) != 0; }),
        intRow(
            "filter_str_contraction", kIntMin, kIntMax,
            [](Algo& a, const OptionValue& v) { fg(a).novo.filter_str_contraction = (v.integer & 1) != 0; }),
        intRow(
            "filter_clustered_read_position", kIntMin, kIntMax,
            [](Algo& a,
               const OptionValue& v) { fg(a).call.filter_clustered_read_position = (v.integer & 1) != 0; },
            "Disable/enable clustered read position filter: 0 or 1 \n(default: 0)"),
        realRow(
            "min_pir_median", -kRealMax, kRealMax,
            [](Algo& a, const OptionValue& v) { fg(a).call.min_pir_median = v.real; },
            "Threshold of median read position for clustered \nread position filter (default: 10.)"),
        realRow(
            "min_pir_mad", -kRealMax, kRealMax,
            [](Algo& a, const OptionValue& v) { fg(a).call.min_pir_mad = v.real; },
            "Threshold of MAD read position for clustered read \nposition filter (default: 3.)"),
        intRow(
            "filter_strand_bias", kIntMin, kIntMax,
            [](Algo& a, const OptionValue& v) { fg(a).call.filter_strand_bias = (v.integer & 1) != 0; },
            "Disable/enable strand bias filter: 0 or 1 (default: 0)"),
        realRow(
            "min_strand_bias_lod", -kRealMax, kRealMax,
            [](Algo& a,
               const OptionValue&
                   v) { fg(a).call.min_strand_bias_lod = fg(a).novo.min_strand_bias_lod = (float)v.real; },
            "Minimum strand bias LOD (default: 2.0)"),
        realRow(
            "min_strand_bias_power", -kRealMax, kRealMax,
            [](Algo& a, const OptionValue& v) { fg(a).call.min_strand_bias_power = (float)v.real; },
            "Minimum strand bias power (default: 0.9)"),
        realRow("max_error_per_read", 0, kRealMax,
                [](Algo& a, const OptionValue& v) { fg(a).param.max_error_per_read = v.real; }),
        intRow("clip_by_minbq", kIntMin, kIntMax,
               [](Algo& a, const OptionValue& v) { fg(a).novo.clip_by_minbq = v.integer != 0; }),
        realRow("filter_t_alt_frac", -kRealMax, kRealMax,
                [](Algo& a, const OptionValue& v) { fg(a).novo.filter_t_alt_frac = v.real; }),
        realRow("min_normalLOD_active", -kRealMax, kRealMax,
                [](Algo& a, const OptionValue& v) { fg(a).novo.min_normalLOD_active = v.real; }),
        intRow("max_normalAlt_active", kIntMin, kIntMax,
               [](Algo& a, const OptionValue& v) { fg(a).novo.max_normalAlt_active = (int)v.integer; }),
        textRow("area_info", [](Algo& a, const OptionValue& v) { fg(a).area_info = v.text; }),
        switchRow("merge", [](Algo& a, const OptionValue&) { fg(a).mergeOption = true; }),
        textRow("read_flag_mask",
                [](Algo& a, const OptionValue& v) { fg(a).param.read_flag_mask_text = v.text; }),
        textRow("bam_output", [](Algo& a, const OptionValue& v) { fg(a).bam_output = v.text; }),
        switchRow(
            "trim_soft_clip", [](Algo& a, const OptionValue&) { fg(a).param.trim_soft_clip |= 1u; },
            "Trim off soft-clipped bases"),
    };
    return rows;
}

// Every option is collected by name, its last value kept; the COSMIC and
// panel lists take every file at once.
AlgoOptionTable buildTable() {
    std::vector<Row> rows;
    for (const Row& r : rules()) {
        const std::string name = r.spec.name;
        if (name == "cosmic" || name == "pon") {
            rows.push_back(r);
            continue;
        }
        rows.push_back(Row{r.spec, r.kind == ValueKind::Switch ? ValueKind::Switch : ValueKind::Text, 0, 0,
                           [](Algo& a, const OptionValue& v) { fg(a).pending[v.name] = v.text; }});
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
        for (const Row& c : rules())
            if (key == c.spec.name) r = &c;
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
