/*
 * Turns the somatic engine of its base classes into a caller with its own option table, defaults,
 * header lines and Engine. The constructor fixes the order: defaults first, the parsed options
 * over them, then the output name, after which a merge run stops early and a calling run goes on
 * to NovoSetup::initCommon. Settings sit in the structs param, novo and call, which the table's
 * setters fill and later steps such as initHeader read.
 */
#include "algo/onco/VOradudivera.h"

#include <cfloat>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/OptionParser.h"
#include "algo/annotator/Annotator.h"
#include "algo/onco/AnnotationContextTNnovo.h"
#include "algo/onco/NovoRows.h"
#include "algo/onco/NovoSetup.h"
#include "algo/onco/VOradudiveraEngine.h"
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

// The cast is unchecked. It holds because the constructor below passes itself to parse as the
// object to fill.
VOradudivera& fg(Algo& a) {
    return static_cast<VOradudivera&>(a);
}

// A number must convert whole and lie in its range; a typo is refused,
// never read as 0. Every unusable number has the one message.
constexpr NumberMessages kFirstGenMessages{IntSyntax::Decimal,         "%s: invalid %s %s",
                                           "%s: invalid %s %s",        "%s: unknown option ",
                                           ErrorKind::InvalidArgument, true,
                                           RealOverflow::Infinity};
QV_REGISTER_NUMBER_MESSAGES(kFirstGenMessages);
const NumberRule kFirstGenNumbers(kFirstGenMessages);

void setPcrModel(Algo& a, const OptionValue& v) {
    NovoSetup::setPcrIndelModel(fg(a), v.text);
}

// The options in help order. Each one's last value is applied once the
// command line is read, in row order; the COSMIC and panel lists take every
// file as it is read.
AlgoOptionTable buildTable() {
    using Row = AlgoOptionRow;
    using V = VOradudivera;
    using P = VOradudivera2::Param;
    using G = FeatureGraphParam;
    using N = NovoParam;
    using C = VOradudivera::CallParam;
    const NovoRows& nr = NovoRows::get();
    constexpr ValueKind Int = ValueKind::Int, Real = ValueKind::Real, Text = ValueKind::PlainText;
    constexpr double kIntMin = kAnyIntMin, kIntMax = kAnyIntMax, kRealMax = DBL_MAX;
    return AlgoOptionTable(
        {
            {{"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)"},
             Int,
             0,
             255,
             [](Algo& a, const OptionValue& v) {
                 // One option feeds two thresholds, and setDefaults pairs them as well, so the
                 // option cannot move one without the other: a value of 20 makes both 20.
                 fg(a).param.min_base_qual = fg(a).param.min_base_qual_call = (int)v.integer;
             }},
            // A bad k-mer list is named before a bad model.
            Row{{"pcr_indel_model", 1, 0,
                 "PCR indel error model: none, hostile, aggressive,\nor conservative (default: hostile)"},
                Text,
                0,
                0,
                setPcrModel}
                .appliedAfter("kmer_sizes"),
            {{"phasing", 1, 0, "Disable/enable phasing: 0 or 1 (default: 1)"},
             Int,
             kIntMin,
             kIntMax,
             storeNonZero<&V::param, &P::phasing>},
            {{"phmm_chunk_size", 1, 0, nullptr}, Int, 1, kIntMax, storeIn<&V::param, &P::phmm_chunk_size>},
            {{"phmm_param", 1, 0, nullptr}, Text, 0, 0, storeIn<&V::param, &P::phmm_param>},
            {{"prune_factor", 1, 0, "Pruning factor in the kmer graph (default: 2)"},
             Int,
             0,
             kIntMax,
             storeIn<&V::param, &P::prune_factor>},
            nr.assembleMode,
            nr.resampleDepth,
            nr.resampleReadLen,
            nr.fgMinBaseQual,
            nr.fgMinDepth,
            nr.fgMinIndelSupport,
            nr.fgMinIndelRatio,
            nr.fgMinSnpSupport,
            nr.fgMinSnpRatio,
            nr.fgMinScaffoldSupport,
            {{"fg_max_haplotype", 1, 0, nullptr},
             Int,
             kIntMin,
             kIntMax,
             storeIn<&V::param, &P::featureGraph, &G::fg_max_haplotype>},
            // Only 1 turns the extension on.
            {{"fg_extend_softclip", 1, 0, nullptr},
             Int,
             kIntMin,
             kIntMax,
             [](Algo& a, const OptionValue& v) {
                 fg(a).param.featureGraph.fg_extend_softclip = v.integer == 1;
             }},
            {{"fg_extend_softclip_thresh", 1, 0, nullptr},
             Int,
             kIntMin,
             kIntMax,
             storeIn<&V::param, &P::featureGraph, &G::fg_extend_softclip_thresh>},
            nr.normalSample,
            nr.tumorSample,
            nr.dbsnp,
            nr.cosmic,
            nr.pon,
            {{"detect_pon", 0, 0, "Turn on PON VCF generation mode"},
             ValueKind::Switch,
             0,
             0,
             storeIn<&V::param, &P::detect_pon>},
            {{"min_init_tumor_lod", 1, 0, "Minimum tumorLOD for candidate selection (default: 4.0)"},
             Real,
             -kRealMax,
             kRealMax,
             storeIn<&V::param, &P::min_init_tumor_lod>},
            {{"min_init_normal_lod", 1, 0, "Minimum normalLOD for candidate selection (default: 0.5)"},
             Real,
             -kRealMax,
             kRealMax,
             storeIn<&V::novo, &N::min_init_normal_lod>},
            // Kept at single precision, as the default is.
            {{"min_tumor_lod", 1, 0, "Minimum tumorLOD (default: 6.3)"},
             Real,
             -kRealMax,
             kRealMax,
             [](Algo& a, const OptionValue& v) { fg(a).param.min_tumor_lod = (double)(float)v.real; }},
            {{"min_normal_lod", 1, 0, "Minimum normalLOD (default: 2.2)"},
             Real,
             -kRealMax,
             kRealMax,
             storeIn<&V::novo, &N::min_normal_lod>},
            {{"min_dbsnp_normal_lod", 1, 0, "Minimum normalLOD at dbSNP site (default: 5.5)"},
             Real,
             -kRealMax,
             kRealMax,
             storeIn<&V::novo, &N::min_dbsnp_normal_lod>},
            {{"max_normal_alt_cnt", 1, 0, nullptr},
             Int,
             kIntMin,
             kIntMax,
             storeIn<&V::novo, &N::max_normal_alt_cnt>},
            {{"max_normal_alt_qsum", 1, 0, nullptr},
             Int,
             kIntMin,
             kIntMax,
             storeIn<&V::novo, &N::max_normal_alt_qsum>},
            {{"max_normal_alt_frac", 1, 0, nullptr},
             Real,
             -kRealMax,
             kRealMax,
             storeIn<&V::novo, &N::max_normal_alt_frac>},
            {{"min_tumor_allele_frac", 1, 0, nullptr},
             Real,
             0,
             1,
             storeIn<&V::novo, &N::min_tumor_allele_frac>},
            nr.tumorContaminationFrac,
            nr.normalContaminationFrac,
            {{"contamination_downsample_mode", 1, 0, nullptr},
             Int,
             kIntMin,
             kIntMax,
             storeIn<&V::param, &P::contamination_downsample_mode>},
            nr.kmerSizes,
            {{"min_map_qual", 1, 0, nullptr},
             Int,
             0,
             255,
             [](Algo& a, const OptionValue& v) {
                 // The read-filter threshold and the graph's own threshold move together. The
                 // row's range of 0 to 255 makes the cast to int lossless.
                 fg(a).param.min_map_qual_filter = fg(a).param.featureGraph.min_map_qual = (int)v.integer;
             }},
            // The filter flags are on for an odd value.
            {{"no_mapq_cap", 1, 0, nullptr},
             Int,
             kIntMin,
             kIntMax,
             storeLowestBit<&V::novo, &N::no_mapq_cap>},
            {{"ignore_normal_lod_loc", 1, 0, nullptr},
             Int,
             kIntMin,
             kIntMax,
             storeLowestBit<&V::novo, &N::ignore_normal_lod_loc>},
            {{"filter_str_contraction", 1, 0, nullptr},
             Int,
             kIntMin,
             kIntMax,
             storeLowestBit<&V::novo, &N::filter_str_contraction>},
            {{"filter_clustered_read_position", 1, 0,
              "Disable/enable clustered read position filter: 0 or 1 \n(default: 0)"},
             Int,
             kIntMin,
             kIntMax,
             storeLowestBit<&V::call, &C::filter_clustered_read_position>},
            {{"min_pir_median", 1, 0,
              "Threshold of median read position for clustered \nread position filter (default: 10.)"},
             Real,
             -kRealMax,
             kRealMax,
             storeIn<&V::call, &C::min_pir_median>},
            {{"min_pir_mad", 1, 0,
              "Threshold of MAD read position for clustered read \nposition filter (default: 3.)"},
             Real,
             -kRealMax,
             kRealMax,
             storeIn<&V::call, &C::min_pir_mad>},
            {{"filter_strand_bias", 1, 0, "Disable/enable strand bias filter: 0 or 1 (default: 0)"},
             Int,
             kIntMin,
             kIntMax,
             storeLowestBit<&V::call, &C::filter_strand_bias>},
            // Also the power table's threshold.
            {{"min_strand_bias_lod", 1, 0, "Minimum strand bias LOD (default: 2.0)"},
             Real,
             -kRealMax,
             kRealMax,
             [](Algo& a, const OptionValue& v) {
                 // The value is narrowed to float before it enters either struct, so call and novo
                 // receive the same number; 2.1, for one, is held as about 2.0999999.
                 fg(a).call.min_strand_bias_lod = fg(a).novo.min_strand_bias_lod = (float)v.real;
             }},
            {{"min_strand_bias_power", 1, 0, "Minimum strand bias power (default: 0.9)"},
             Real,
             -kRealMax,
             kRealMax,
             storeIn<&V::call, &C::min_strand_bias_power>},
            {{"max_error_per_read", 1, 0, nullptr},
             Real,
             0,
             kRealMax,
             storeIn<&V::param, &P::max_error_per_read>},
            {{"clip_by_minbq", 1, 0, nullptr},
             Int,
             kIntMin,
             kIntMax,
             storeNonZero<&V::novo, &N::clip_by_minbq>},
            {{"filter_t_alt_frac", 1, 0, nullptr},
             Real,
             -kRealMax,
             kRealMax,
             storeIn<&V::novo, &N::filter_t_alt_frac>},
            {{"min_normalLOD_active", 1, 0, nullptr},
             Real,
             -kRealMax,
             kRealMax,
             storeIn<&V::novo, &N::min_normalLOD_active>},
            {{"max_normalAlt_active", 1, 0, nullptr},
             Int,
             kIntMin,
             kIntMax,
             storeIn<&V::novo, &N::max_normalAlt_active>},
            nr.areaInfo,
            {{"merge", 0, 0, "Merge partial VCFs: the output, then the partial files"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&V::mergeOption>},
            nr.readFlagMask,
            nr.bamOutput,
            nr.trimSoftClip,
        },
        kFirstGenNumbers, AlgoOptionTable::Apply::InRowOrder);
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

// NovoCaller gets the name alone, so no option has been read when this body starts. Each early
// return leaves an object prepared for a limited job: help, or a merge that needs no samples,
// models or read source.
VOradudivera::VOradudivera(const AlgoContext& ctx, int argc, char** argv) : NovoCaller(ctx, argv[0]) {
    // Replaces the logger that the base constructor set, so assembly messages carry this caller's
    // tag.
    assemblyLog = &logger();
    // With this off, VOradudivera2::init opens no statistics file for a calling run and
    // VOradudivera2::finish logs no callable count.
    withStats_ = false;
    OptionParser parser;
    if (startOptions(argc, argv, optionTable(), parser)) return;
    // Defaults must be in place before parse, which overwrites the fields whose options were
    // given. Called the other way round, setDefaults would wipe out the user's values.
    setDefaults();
    optionTable().parse(*this, parser, argc, argv);
    // The positional words start at optind. The first is the output; in merge mode the ones after
    // it are partial files, so requireOutput is told that this caller takes them.
    output = requireOutput(*this, argc, argv, kMissingOutput, MessageText::Plain,
                           mergeOption ? AfterOutput::TakenByCaller : AfterOutput::Nothing);
    const int rest = argc - optind;
    if (mergeOption) {
        if (ctx.mode != RunMode::NonTraversal)
            throw InvalidArgument(name + ": --merge must not have input reference or bam files");
        // The count includes the output, so 2 is the least that leaves a part to read. For
        // out.vcf.gz part1.vcf.gz part2.vcf.gz rest is 3, and the two names after the output
        // become the merge inputs.
        if (rest < 2) throw InvalidArgument(name + ": no partial files for merge");
        setMergeInputs(std::vector<std::string>(argv + optind + 1, argv + argc));
        return;
    }
    // The struct is a local that ends with the constructor, but it points into this object, so
    // novo, power and cosmic are shared with the set-up code and not copied.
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

// Sets the first-generation values over whatever the base classes left in param and novo. Fields
// not named here keep their inherited defaults, so a changed default in a base reaches this caller
// unless it is pinned below. The call struct needs nothing here because its defaults are its
// member initialisers.
void VOradudivera::setDefaults() {
    Param& p = param;
    p.prune_factor = 2;
    // The prune_factor row above stores the number alone, so a factor of 0 does not switch to
    // adaptive pruning as it does in VOradudivera2.
    p.adaptive_pruning = false;
    p.min_base_qual = p.min_base_qual_call = 10;
    p.phmm_chunk_size = 1000;
    // Level 1 is the hostile model, as the help text promises. The numbering runs none 0, hostile
    // 1, aggressive 2, conservative 3, the order of kModels in VOradudivera2.
    p.pcr_indel_model = 1;
    p.assemble_mode = 1;
    p.resample_depth = 10000;
    p.resample_read_len = 100;
    p.featureGraph.fg_extend_softclip_thresh = -10;
    p.featureGraph.fg_min_indel_ratio = p.featureGraph.fg_min_snp_ratio = 0.01;
    p.kmer_sizes = {10, 25};
    p.trim_soft_clip = 2;
    p.min_init_tumor_lod = 4.0f;
    // Widened from single precision to match the option's setter. Both give about 6.30000019, so
    // typing --min_tumor_lod 6.3 behaves exactly like leaving it out; a plain double 6.3 here
    // would make the two differ slightly.
    p.min_tumor_lod = (double)6.3f;
    p.min_map_qual_filter = p.featureGraph.min_map_qual = 20;
    p.max_error_per_read = 2.0;
    // No row spelled out in buildTable touches max_mnp_distance, independent_mates or
    // min_read_len, so their values are changed here.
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

// The base finishes the VCF first. Should it throw, publish is not reached, and no area
// information appears beside an output that failed.
void VOradudivera::finish() {
    VOradudivera2::finish();
    areaInfo_.publish();
}

const NovoAnnotationRules& VOradudivera::annotationRules() const {
    return firstGenAnnotationRules();
}

// Engine names VOradudivera::Engine here, which hides a base class's type of that name. It is
// given this object by reference, so the algorithm has to outlive it, and the caller takes over
// the raw pointer.
Algo::Engine* VOradudivera::createEngine(const AlgoContext& c) {
    return new Engine(c, *this);
}

// The empty body replaces the base version, which adds the mapping quality, read length and
// palindrome filters. So min_map_qual does not remove reads as they are loaded; it acts through
// code that reads the two fields itself.
void VOradudivera::addReadFilters() {}

void VOradudivera::initHeader() {
    NovoSetup::Header h;
    h.depthFormat = true;
    h.clusteredReadPosition = call.filter_clustered_read_position;
    h.strandBias = call.filter_strand_bias;
    NovoSetup::addHeader(*this, h);
    // The emptiness test keeps a repeated call from adding a second DepthLine. The base init calls
    // initHeader before VariantCallAlgo::init, so the annotator is on the list by then.
    if (extraAnnotators.empty()) extraAnnotators.push_back(std::make_unique<DepthLine>());
}

} // namespace quiravel
