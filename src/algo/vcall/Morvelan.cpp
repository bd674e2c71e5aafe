/*
 * Sets up a variant caller on top of Haplotyper: its option table, its defaults, and the hooks
 * that tie a model applier to the run. The constructor writes the defaults and then hands the
 * command line and the table to construct, whose setters store into the object and its param
 * block. prepareCaller checks the options that depend on each other and creates modelApply only
 * when an apply path is given. From then on init starts the applier, merge surfaces its failures,
 * and finish or abort ends it. Every hook tests modelApply first, because a run without that path
 * leaves it null.
 */
#include "algo/vcall/Morvelan.h"

#include <sys/stat.h>

#include <cstring>
#include <strings.h>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/vcall/IndelQualModel.h"
#include "algo/vcall/VariantCallAlgo.h"
#include "algo/vmodel/DNAModelApply.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "readdata/io/sameFile.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<Morvelan> builder("Morvelan", "Morvelan");

// The logger is built on first use inside the function, so code running during static
// initialization can call this without depending on the order of globals.
Logger& logger() {
    static Logger l("Morvelan");
    return l;
}
const Logger& kLoggerAtStart = logger(); // made before main

// The cast is unchecked: the setters below are valid only when the Algo they receive really is a
// Morvelan.
Morvelan& mv(Algo& a) {
    return static_cast<Morvelan&>(a);
}

HaplotyperParam& mvParam(Algo& a) {
    return static_cast<Morvelan&>(a).param;
}

// A row of the Haplotyper's table, shared as it is or with another help.
AlgoOptionRow hapRow(const char* name, const char* help = nullptr) {
    // The row is copied before its help is replaced, so the Haplotyper's own table keeps its text.
    // A misspelled name throws as soon as optionTable is first built, not when a user gives the
    // option.
    const AlgoOptionRow* row = Haplotyper::optionTable().find(name);
    if (!row) throw std::logic_error(std::string("no Haplotyper option ") + name);
    AlgoOptionRow r = *row;
    if (help) r.spec.help = help;
    return r;
}

// The assembly's base quality, 0 to 255 in base 10: any other text is one
// message, whether it is no number or one out of range.
constexpr const char* kInvalidAsmQual = "%s: invalid %s %s";
constexpr NumberMessages kAsmQualMessages{
    IntSyntax::Decimal,         kInvalidAsmQual, kInvalidAsmQual,          nullptr,
    ErrorKind::InvalidArgument, false,           RealOverflow::OutOfRange, kInvalidAsmQual};
QV_REGISTER_NUMBER_MESSAGES(kAsmQualMessages);
const NumberRule kAsmQualNumbers{kAsmQualMessages};

// stat follows symbolic links, so a link to a regular file passes. A path that cannot be examined
// counts as not regular.
bool isRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Words are matched without regard to case and their bits are ORed, so "snp,BND" gives 1 | 8 = 9
// and a repeated word changes nothing. "all" is accepted only as the whole text: in "snp,all" it
// is an unknown word. An empty word, as after the comma in "snp,", also returns -1, with `bad`
// empty.
int Morvelan::parseVarTypes(const char* text, std::string& bad) {
    if (!strcasecmp(text, "all")) return 1 | 2 | 8;
    int types = 0;
    const char* p = text;
    while (true) {
        const char* comma = strchr(p, ',');
        const std::string word = comma ? std::string(p, comma) : std::string(p);
        if (!strcasecmp(word.c_str(), "snp"))
            types |= 1;
        else if (!strcasecmp(word.c_str(), "indel"))
            types |= 2;
        else if (!strcasecmp(word.c_str(), "bnd"))
            types |= 8;
        else {
            bad = word;
            return -1;
        }
        if (!comma) break;
        p = comma + 1;
    }
    return types;
}

const AlgoOptionTable& Morvelan::optionTable() {
    using V = VariantCallAlgo;
    // Built once, on the first call, and shared by all instances. The setters therefore capture
    // nothing and reach the object through their Algo argument.
    static const AlgoOptionTable table(
        {
            hapRow("annotation"),
            // Listed only: the bundle is read, and its word taken out, before
            // the table parses the rest.
            {{"model", 1, 0, "Model bundle: its options, and the genotype model\nthat --apply scores with"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo&, const OptionValue&) {}},
            {{"apply", 1, 0, "Second VCF output, scored by the --model bundle"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) { mv(a).applyPath = v.text; }},
            hapRow("dbsnp"),
            {{"var_type", 1, 0,
              "Variant types to call: comma separated list of\nsnp, indel or bnd (default: snp,indel)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // var_type is replaced, not added to: "bnd" alone gives 8 and turns off snp and
                 // indel. It is written only after the whole list has parsed.
                 std::string bad;
                 const int t = parseVarTypes(v.text, bad);
                 if (t < 0)
                     throw InvalidArgument(
                         err_msg("%s: unknown variant type %s", a.name.c_str(), bad.c_str()));
                 mv(a).var_type = t;
             }},
            hapRow("call_conf"),
            hapRow("emit_conf"),
            hapRow("emit_mode"),
            {{"filter_chimeric_reads", 1, 0, "Filter out chimeric reads during genotyping"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { mv(a).filterChimeric = (int)v.integer; }},
            hapRow("genotype_model"),
            hapRow("given"),
            hapRow("gq_bands"),
            hapRow("indel_heterozygosity"),
            hapRow("kmer_sizes"),
            hapRow("kmer_missing_rate"),
            hapRow("merge"),
            hapRow("max_alt_alleles"),
            {{"min_base_qual", 1, 0, "Minimum base quality to consider (default: 10)"},
             ValueKind::Int,
             0,
             255,
             [](Algo& a, const OptionValue& v) { mvParam(a).min_base_qual = (int32_t)v.integer; }},
            hapRow("min_map_qual"),
            {{"pcr_indel_model", 1, 0,
              "PCR indel error model: none, hostile, aggressive,\nor conservative (default: conservative)"},
             ValueKind::ReadPathIfExists,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // The position in this array is the value stored in pcr_indel_model, so
                 // "aggressive" stores 2 and reordering the names would change the level. Names
                 // are tried before the path, so a file called "none" has to be given as "./none".
                 static const char* const kModels[] = {"none", "hostile", "aggressive", "conservative"};
                 for (int i = 0; i < 4; ++i)
                     if (!strcasecmp(v.text, kModels[i])) {
                         mvParam(a).pcr_indel_model = i;
                         // Choosing a named level drops a model file stored earlier, so the two
                         // cannot both remain in force.
                         mvParam(a).pcr_indel_model_file.clear();
                         return;
                     }
                 if (!isRegularFile(v.text))
                     throw InvalidArgument(err_msg("%s: invalid PCR indel model %s", a.name.c_str(), v.text));
                 // A file with lines that do not read, or none that do, would
                 // quietly leave indels without a PCR model.
                 std::unique_ptr<IndelQualCalTable> table;
                 try {
                     // A trial load: the table is freed when the setter returns, and the parameter
                     // block keeps only the path.
                     table = std::make_unique<IndelQualCalTable>(v.text);
                 } catch (const Exception& e) {
                     // The loader's error is rethrown as InvalidArgument, so an unreadable file is
                     // reported like any other bad option value, with the loader's reason
                     // appended.
                     throw InvalidArgument(
                         err_msg("%s: invalid PCR indel model %s: %s", a.name.c_str(), v.text, e.what()));
                 }
                 if (table->skippedLines() || table->table().empty())
                     throw InvalidArgument(
                         err_msg("%s: invalid PCR indel model file %s", a.name.c_str(), v.text));
                 mvParam(a).pcr_indel_model_file = v.text;
             }},
            hapRow("phasing", "Disable/enable phasing: 0 off, any positive value on (default: "
                              "1)\n(applicable only to diploid samples)"),
            hapRow("phmm_chunk_size"),
            hapRow("phmm_param"),
            hapRow("ploidy"),
            hapRow("prune_factor"),
            {{"prune_min_depth", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { mvParam(a).prune_min_depth = (int32_t)v.integer; }},
            hapRow("refconf_margin"),
            hapRow("snp_heterozygosity"),
            hapRow("sample"),
            {{"trim_adaptor", 2, 0, "Disable/enable adaptor trimming: 0 or 1 (default: 0)"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // An empty text counts as 1, and so the row takes plain text and converts the
                 // number itself. Any nonzero value, negative ones included, switches trimming on.
                 // Only bit 2 of clip_flags is touched, so other clipping choices survive.
                 const long on =
                     *v.text ? V::kCallerNumbers.integer(a, v.name, v.text, kAnyIntMin, kAnyIntMax) : 1;
                 if (on)
                     mvParam(a).clip_flags |= 2;
                 else
                     mvParam(a).clip_flags &= ~2;
             }},
            {{"trim_large_insert", 1, 0, "Trim off long insertions"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { mvParam(a).trim_large_insert = (int32_t)v.integer; }},
            hapRow("trim_soft_clip"),
            {{"trim_str_errors", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             [](Algo& a, const OptionValue& v) { mvParam(a).trim_str_errors = (int32_t)v.integer; }},
            hapRow("assemble_mode"),
            hapRow("assemble_qlen"),
            hapRow("resample_depth"),
            hapRow("resample_read_len"),
            hapRow("fg_min_base_qual"),
            hapRow("fg_min_depth"),
            hapRow("fg_min_indel_support"),
            hapRow("fg_min_indel_ratio"),
            hapRow("fg_min_snp_support"),
            hapRow("fg_min_snp_ratio"),
            hapRow("fg_min_scaffold_support"),
            hapRow("fg_max_haplotype"),
            hapRow("fg_extend_softclip"),
            hapRow("fg_extend_softclip_thresh"),
            hapRow("bam_output"),
            hapRow("max_region_size"),
            hapRow("region_extension"),
            {{"active_thresh", 1, 0, nullptr},
             ValueKind::Real,
             -kAnyReal,
             kAnyReal,
             [](Algo& a, const OptionValue& v) { mvParam(a).active_thresh = v.real; }},
            hapRow("expect_dcov_MK"),
            hapRow("output_assemble_metric"),
            hapRow("clean_nocall_base"),
            {{"min_base_qual_asm", 1, 0, nullptr},
             ValueKind::Int,
             0,
             255,
             [](Algo& a, const OptionValue& v) { mvParam(a).asm_min_base_qual = (int32_t)v.integer; },
             nullptr,
             &kAsmQualNumbers},
            hapRow("read_flag_mask"),
            hapRow("coalign_hap"),
        },
        kCallerNumbers);
    return table;
}

Morvelan::Morvelan(const AlgoContext& ctx, int argc, char** argv) : Haplotyper(ctx, argv[0]) {
    // The logger is a function-local static, so this pointer stays valid for as long as the object
    // lives.
    assemblyLog = &logger();
    HaplotyperParam& P = param;
    // These defaults must be written before construct gets the arguments. Set afterwards, they
    // would overwrite the user's values: a --min_base_qual_asm of 20 would fall back to 6.
    P.clip_flags = 0;
    P.assemble_mode = 8;
    P.asm_min_base_qual = 6;
    // prepareCaller only ORs a bit into this mask, so it has to start from a known value.
    P.calc_flag_mask = 0;
    P.widen_deletions = true;
    P.long_indel_warning = true;
    P.phase_every_mode = true;
    P.call_given_without_reads = true;
    construct(argc, argv, optionTable());
}

Morvelan::~Morvelan() = default;

void Morvelan::init() {
    Haplotyper::init();
    // In these two modes the applier may exist, but its threads are not started and writer is not
    // touched.
    if (!modelApply || ctx->mode == RunMode::NonTraversal || ctx->mode == RunMode::Help) return;
    // The output exists and holds its header: the pump may follow it.
    modelApply->start(ctx->coop, writer->workingPath());
}

// A failure in one of the applier's threads cannot propagate by itself, so it is picked up here,
// at the next shard. It is thrown before the base merge, so the run stops early instead of calling
// the remaining regions for nothing.
void Morvelan::merge(const Shard& shard, Algo::Result* result) {
    if (modelApply) modelApply->rethrowFailure();
    Haplotyper::merge(shard, result);
}

// The applier is told to end before the base class gives up the output. modelApply stays set, and
// since its finish is not called here, no applied VCF is published.
void Morvelan::abort() {
    if (modelApply) modelApply->signalEnd();
    Haplotyper::abort();
}

void Morvelan::finish() {
    // The output is complete and published before the applier is told to end.
    Haplotyper::finish();
    // If the base finish throws, this point is not reached and the applied VCF stays unpublished.
    // If the applier's own finish throws, reset is skipped and the destructor of modelApply does
    // the cleanup.
    if (modelApply) {
        modelApply->finish();
        modelApply.reset();
    }
}

void Morvelan::checkCallerOptions(bool merge) {
    // A merge builds no model application: --apply would write nothing.
    if (merge && !applyPath.empty())
        throw InvalidArgument(err_msg("%s: --apply cannot be used with --merge", name.c_str()));
}

// Runs the checks that need several options at once, then settles the chimeric read filter. A
// model given without an apply path passes and leaves modelApply null.
void Morvelan::prepareCaller() {
    const char* n = name.c_str();
    if (!applyPath.empty()) {
        if (modelPath().empty()) throw InvalidArgument(err_msg("%s: cannot apply with a model", n));
        // The pump follows a local file as it grows.
        struct stat st;
        // A path that does not exist yet is accepted, because stat fails on it. An existing one
        // must be a regular file, which rules out a named pipe or /dev/null.
        if (output == "-" || (stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
            throw InvalidArgument(
                err_msg("%s: --apply needs a regular output file, not %s", n, output.c_str()));
        // Both index suffixes are listed whatever the output's format: for out.vcf.gz, the names
        // out.vcf.gz.tbi and out.vcf.gz.idx are both refused. The bundle is included because
        // writing the second VCF over it would destroy the model being read.
        std::vector<std::string> taken = {output, output + ".tbi", output + ".idx", modelPath()};
        if (!bam_output.empty()) {
            taken.push_back(bam_output);
            taken.push_back(bam_output + ".bai");
        }
        for (const std::string& t : taken)
            if (sameFile(applyPath, t))
                throw InvalidArgument(
                    err_msg("%s: --apply %s collides with another file of the run", n, applyPath.c_str()));
        // A bundle the applier cannot use fails here, before any output.
        DNAModelApply::Model probe;
        // probe is discarded at the end of this block. ModelApply is given the bundle's path, not
        // this loaded model.
        DNAModelApply::loadModel(probe, modelPath(), header, name);
        modelApply = std::make_unique<ModelApply>(output, applyPath, modelPath(), name);
    }
    // A positive filterChimeric turns the filter on and 0 turns it off. Below 0, the default, the
    // breakend bit decides: var_type 3 (snp, indel) has no bit 8, so the filter is on, while 9
    // (snp, bnd) leaves it off. The choice is made here and not in a setter because the two
    // options may be given in either order.
    const bool filter = filterChimeric > 0 || (filterChimeric < 0 && !(var_type & 8));
    if (filter) param.calc_flag_mask |= 0x10000;
}

} // namespace quiravel
