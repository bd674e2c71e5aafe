/*
 * Finds candidate somatic single-base variants in a tumor sample, with or without a normal, and
 * writes a VCF plus optional call table and coverage tracks. The constructor either joins partial
 * outputs at once and stops, or checks samples and known sites, builds the caller and prepares the
 * VCF header. In a traversal, init() opens the final outputs before engines clone the writer. An
 * engine's exec() takes one window: it counts bases, drops loci by allele fraction, scores the
 * rest by LOD, piles up the survivors and has the caller judge them. Engines write to temp files,
 * which merge() appends to the shared outputs, and finish() closes and publishes them.
 */
#include "algo/onco/TNsnv.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <list>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/CopiedInputs.h"
#include "algo/MergeParts.h"
#include "algo/OptionParser.h"
#include "algo/PartRunOptions.h"
#include "algo/SampleChoice.h"
#include "algo/onco/TNsnvDebug.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadPairs.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace quiravel {

namespace {

TemplateAlgoBuilder<TNsnv> tnsnvBuilder("TNsnv", "");

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] output.vcf[.gz]\n\n";

// Entry i describes the reason TNsnvAlleleCall::kReasons[i]; buildVcfHeader() pairs the two by
// index, so both lists have to keep the same order and the same twelve entries.
const char* const kFilterDescriptions[12] = {
    "Rejected due to low fstar tumor lod",
    "Rejected due to nearby indels",
    "Rejected due to possible contamination",
    "Rejected due to germline risk",
    "Rejected due to low normal lod",
    "Rejected due to alt allele in normal",
    "Rejected due to clustered read position",
    "Rejected due to strand artifact",
    "Rejected due to too many mapq0 reads in poor_mapping_region",
    "Rejected due to low alternate_allele_mapq in poor_mapping_region",
    "Rejected due to panel_of_normals has the same variant",
    "Rejected due to triallelic site"};

const NumberRule kTNsnvNumbers(optionValueMessages("%s: unknown option "));

// Copies a whole file in blocks to an already open stream. The destination stays open and belongs
// to the caller, also when this throws; the source is closed on every path once it has been
// opened.
void appendFile(const std::string& from, FILE* to, const std::string& algo, const std::string& toPath,
                bool dropTrackLine) {
    FILE* in = fopen(from.c_str(), "r");
    if (!in) {
        perror(from.c_str());
        throw RuntimeError(algo + ": failed to open temp file");
    }
    char buf[16384];
    size_t n;
    bool first = true;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        size_t off = 0;
        // The track line is looked for in the first block alone, as it can only be the first line
        // of the file. With "track x\n1\n" the newline is at index 7, so off becomes 8 and copying
        // starts at "1".
        if (first && dropTrackLine && n >= 5 && memcmp(buf, "track", 5) == 0) {
            const char* nl = static_cast<const char*>(memchr(buf, '\n', n));
            off = nl ? static_cast<size_t>(nl - buf) + 1 : n;
        }
        first = false;
        if (fwrite(buf + off, 1, n - off, to) != n - off) {
            // errno is saved before fclose(), which may overwrite it and make the message name the
            // wrong cause.
            const int e = errno;
            fclose(in);
            throw RuntimeError(
                err_msg("%s: Failed to write to file %s: %s\n", algo.c_str(), toPath.c_str(), strerror(e)));
        }
    }
    // fread() returns 0 both at the end and on an error, so the error flag tells them apart. It
    // has to be read while the stream is still open.
    const bool bad = ferror(in);
    fclose(in);
    if (bad) throw RuntimeError(algo + ": failed to read temp file " + from);
}

// A panel-of-normals run reads one sample: the line before its refusal of a
// second names the samples the inputs hold.
std::string detectPonSamplesLine(const std::string& name, const ReadFileHeader* header) {
    const std::string held = inputSampleChoiceLine(name, header);
    // The choice line is taken to start with the algorithm name and two more characters, which are
    // cut because the name is already written in front. For the name "TNsnv" the first 7
    // characters go. A line shorter than that would make substr() throw.
    return name + ": --detect_pon takes the reads of one sample; " + held.substr(name.size() + 2);
}

} // namespace

// Each option: its help line, how its value is checked and the field it sets.
const AlgoOptionTable& TNsnv::optionTable() {
    // The accessor is a static function pointer, so the row handlers below can use it without
    // capturing anything. A lambda with a capture could not be turned into the plain function
    // pointer that unary plus asks for.
    static TNsnv& (*const self)(Algo&) = [](Algo& a) -> TNsnv& { return static_cast<TNsnv&>(a); };
    // Built on the first call and shared by all instances afterwards. The rows hold member
    // pointers and handlers, not values, so the object being filled is passed in when the options
    // are read.
    static const AlgoOptionTable table(
        {
            {{"dbsnp", 1, 'd', "dbSNP file"},
             ValueKind::ReadPath,
             0,
             0,
             storeValue<&TNsnv::dbsnpPath_>,
             kVcfIndexSuffixes},
            {{"normal_sample", 1, 0, "Normal sample name"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&TNsnv::normalName_>},
            {{"tumor_sample", 1, 0, "Tumor sample name"},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&TNsnv::tumorName_>},
            AlgoOptionRow{{"cosmic", 1, 0, "Cosmic file"},
                          ValueKind::ReadPath,
                          0,
                          0,
                          storeValue<&TNsnv::cosmicPaths_>,
                          kVcfIndexSuffixes}
                .listOfFiles(),
            AlgoOptionRow{{"pon", 1, 0, "Panel-of-normal file"},
                          ValueKind::ReadPath,
                          0,
                          0,
                          storeValue<&TNsnv::ponPaths_>,
                          kVcfIndexSuffixes}
                .listOfFiles(),
            {{"call_stats_out", 1, 0, "Call stats output file"},
             ValueKind::PlainText,
             0,
             0,
             +[](Algo& a, const OptionValue& v) { self(a).paths_[kCallStats] = v.text; }},
            {{"stdcov_out", 1, 0, "Standard coverage output file"},
             ValueKind::PlainText,
             0,
             0,
             +[](Algo& a, const OptionValue& v) { self(a).paths_[kStdCov] = v.text; }},
            {{"q20cov_out", 1, 0, "Q20 coverage output file"},
             ValueKind::PlainText,
             0,
             0,
             +[](Algo& a, const OptionValue& v) { self(a).paths_[kQ20Cov] = v.text; }},
            {{"power_out", 1, 0, "Power output file"},
             ValueKind::PlainText,
             0,
             0,
             +[](Algo& a, const OptionValue& v) { self(a).paths_[kPower] = v.text; }},
            {{"tumor_depth_out", 1, 0, "Tumor read depth output file"},
             ValueKind::PlainText,
             0,
             0,
             +[](Algo& a, const OptionValue& v) { self(a).paths_[kTumorDepth] = v.text; }},
            {{"normal_depth_out", 1, 0, "Normal read depth output file"},
             ValueKind::PlainText,
             0,
             0,
             +[](Algo& a, const OptionValue& v) { self(a).paths_[kNormalDepth] = v.text; }},
            {{"detect_pon", 0, 0, "Turn on PON VCF generation mode"},
             ValueKind::Switch,
             0,
             0,
             storeIn<&TNsnv::params_, &TNsnvParams::detectPon>},
            {{"pon_sample", 1, 0, nullptr}, ValueKind::PlainText, 0, 0, storeValue<&TNsnv::tumorName_>},
            {{"out_only_pass", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             storeIn<&TNsnv::params_, &TNsnvParams::outOnlyPass>},
            {{"min_init_tumor_lod", 1, 0, "Minimum tumor LOD for candidate selection (default: 4.0)"},
             ValueKind::Real,
             -1e9,
             1e9,
             storeIn<&TNsnv::params_, &TNsnvParams::minInitTumorLod>},
            {{"min_tumor_lod", 1, 0, "Minimum tumor LOD (default: 6.3)"},
             ValueKind::Real,
             -1e9,
             1e9,
             storeIn<&TNsnv::params_, &TNsnvParams::minTumorLod>},
            {{"contamination_frac", 1, 0, "Estimated contamination fraction (default: 0.02)"},
             ValueKind::Real,
             0,
             1,
             storeIn<&TNsnv::params_, &TNsnvParams::contaminationFrac>},
            {{"min_cell_mutation_frac", 1, 0, "Minimum fraction of mutated cells (default: 0)"},
             ValueKind::Real,
             0,
             1,
             storeIn<&TNsnv::params_, &TNsnvParams::minCellMutationFrac>},
            {{"min_normal_lod", 1, 0, "Minimum normal LOD (default: 2.2)"},
             ValueKind::Real,
             -1e9,
             1e9,
             storeIn<&TNsnv::params_, &TNsnvParams::minNormalLod>},
            {{"min_strand_bias_lod", 1, 0, "Minimum strand bias LOD (default: 2.0)"},
             ValueKind::Real,
             -1e9,
             1e9,
             storeIn<&TNsnv::params_, &TNsnvParams::minStrandBiasLod>},
            {{"min_strand_bias_power", 1, 0, "Minimum strand bias power (default: 0.9)"},
             ValueKind::Real,
             0,
             1,
             storeIn<&TNsnv::params_, &TNsnvParams::minStrandBiasPower>},
            {{"min_dbsnp_normal_lod", 1, 0, "Minimum normal LOD at dbSNP locus (default: 5.5)"},
             ValueKind::Real,
             -1e9,
             1e9,
             storeIn<&TNsnv::params_, &TNsnvParams::minDbsnpNormalLod>},
            {{"min_normal_allele_frac", 1, 0, "Minimum normal allele fraction (default: 0)"},
             ValueKind::Real,
             0,
             1,
             storeIn<&TNsnv::params_, &TNsnvParams::minNormalAlleleFrac>},
            {{"min_tumor_allele_frac", 1, 0, "Minimum tumor allele frac (default: 0.005)"},
             ValueKind::Real,
             0,
             1,
             storeIn<&TNsnv::params_, &TNsnvParams::minTumorAlleleFrac>},
            {{"min_base_qual", 1, 0, "Minimum base quality to consider (default: 5)"},
             ValueKind::Int,
             0,
             255,
             storeIn<&TNsnv::params_, &TNsnvParams::minBaseQual>},
            {{"max_indel", 1, 0, "Maximum number of reads with nearby indel (default: 3)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             storeIn<&TNsnv::params_, &TNsnvParams::maxIndel>},
            {{"max_read_clip_frac", 1, 0, "Maximum ratio of softclip reads (default: 0.3)"},
             ValueKind::Real,
             0,
             1,
             storeIn<&TNsnv::params_, &TNsnvParams::maxReadClipFrac>},
            {{"max_mapq0_frac", 1, 0, "Maximum ratio of mapqual 0 reads (default: 0.5)"},
             ValueKind::Real,
             0,
             1,
             storeIn<&TNsnv::params_, &TNsnvParams::maxMapq0Frac>},
            {{"min_pir_median", 1, 0, "Minimum median of in-read-offset (default: 10.)"},
             ValueKind::Real,
             -1e9,
             1e9,
             storeIn<&TNsnv::params_, &TNsnvParams::minPirMedian>},
            {{"min_pir_mad", 1, 0, "Minimum MAD of in-read-offset (default: 3.)"},
             ValueKind::Real,
             -1e9,
             1e9,
             storeIn<&TNsnv::params_, &TNsnvParams::minPirMad>},
            {{"max_alt_mapq", 1, 0, "Minimum tumor max mapqual of alt allele reads\n(default: 20)"},
             ValueKind::Int,
             0,
             255,
             storeIn<&TNsnv::params_, &TNsnvParams::maxAltMapq>},
            {{"max_normal_alt_cnt", 1, 0, "Maximum number of normal alt allele reads (default: 2)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             storeIn<&TNsnv::params_, &TNsnvParams::maxNormalAltCnt>},
            {{"max_normal_alt_qsum", 1, 0, "Maximum normal alt allele qual score sum (default: 20)"},
             ValueKind::Int,
             0,
             kNoIntUpperBound,
             storeIn<&TNsnv::params_, &TNsnvParams::maxNormalAltQsum>},
            {{"max_normal_alt_frac", 1, 0, "Maximum normal alt allele fraction (default: 0.03)"},
             ValueKind::Real,
             0,
             1,
             storeIn<&TNsnv::params_, &TNsnvParams::maxNormalAltFrac>},
            {{"power_allele_frac", 1, 0, "Allele frac used in power calc (default: 0.3)"},
             ValueKind::Real,
             0,
             1,
             storeIn<&TNsnv::params_, &TNsnvParams::powerAlleleFrac>},
            {{"out_all_locus", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             storeIn<&TNsnv::params_, &TNsnvParams::outAllLocus>},
            {{"out_all_allele", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             storeIn<&TNsnv::params_, &TNsnvParams::outAllAllele>},
            {{"verbose_wiggle_file", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             storeValue<&TNsnv::verboseWiggle_>},
            {{"more_info_in_vcf", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             storeValue<&TNsnv::moreInfoInVcf_>},
            {{"merge", 0, 0, "Merge partial outputs: the output, then the partial files"},
             ValueKind::Switch,
             0,
             0,
             storeValue<&TNsnv::mergeMode_>},
            {{"merge_vcf", 0, 0, nullptr},
             ValueKind::Switch,
             0,
             0,
             +[](Algo& a, const OptionValue& v) { self(a).mergeText_ = false; }},
            {{"merge_txt", 0, 0, nullptr}, ValueKind::Switch, 0, 0, storeValue<&TNsnv::mergeText_>},
            {{"read_flag_mask", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             +[](Algo& a, const OptionValue& v) {
                 // The mask held so far goes into the parser together with the option text, and
                 // the result replaces it. exec() later passes this mask to getReads().
                 self(a).readFlagMask_ = parseReadFlagMask(self(a).readFlagMask_, v.text, 0x360204);
             }},
        },
        kTNsnvNumbers);
    return table;
}

// Merge mode does all its work here and leaves the caller, the known sites and the VCF header
// unset. The other path only prepares: the output files are opened later by init().
TNsnv::TNsnv(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argc > 0 ? argv[0] : "TNsnv") {
    // The command line ends up as a quoted value in the VCF header, hence the quotation marks at
    // both ends. The algorithm's own words pass through redactCommandWord() first.
    commandLine_ = "\"" + ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i) commandLine_ += " " + redactCommandWord(argv[i]);
    commandLine_ += "\"";
    // When the table reports that there is nothing more to do, construction stops before an output
    // name is demanded.
    if (!optionTable().read(*this, argc, argv, kUsage)) return;
    // In merge mode words may follow the output name, since they are the partial files; otherwise
    // nothing may follow it.
    paths_[kVcf] = requireOutput(*this, argc, argv, kMissingOutput, MessageText::Plain,
                                 mergeMode_ ? AfterOutput::TakenByCaller : AfterOutput::Nothing);
    // optind is the getopt index of the first word that is not an option. For "--merge out.vcf
    // a.vcf b.vcf" this gives out.vcf, a.vcf, b.vcf, so entry 0 is the output and the rest are the
    // parts.
    const std::vector<std::string> positional(argv + optind, argv + argc);
    if (mergeMode_) {
        if (ctx.reference || ctx.reads)
            throw InvalidArgument(name + ": --merge must not have input reference or bam files");
        if (positional.size() < 2) throw InvalidArgument(name + ": no partial files for merge");
        // The run is marked as having no traversal before the merge starts, and init() opens no
        // outputs for such a run. Without that, the file just merged would be opened again for
        // writing.
        modeMask |= modeBit(RunMode::NonTraversal);
        mergePartialFiles(positional[0], std::vector<std::string>(positional.begin() + 1, positional.end()));
        return;
    }
    if (!ctx.reference && !ctx.reads)
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    modeMask |= modeBit(RunMode::ShardedTraversal);
    // Samples are settled before the header is built, because findSamples() may fill in a tumor
    // name that was not given and the header needs it as a column name.
    findSamples();
    // Has to be set before the caller is constructed from params_ just below. The engines read the
    // same flag to decide whether normal depth counts towards coverage.
    params_.hasNormal = !normalName_.empty();
    {
        static Timer* t = Timer::get("algo_cache_init");
        ScopedTimer st(t);
        caller_ = std::make_unique<TNsnvCaller>(params_);
    }
    // Known sites: every file and its index is an input of the run; a file
    // sharing no contig with the reference is refused.
    if (!dbsnpPath_.empty()) openKnownSite(dbsnpPath_);
    // The order dbSNP, Cosmic, panel matters: openKnownSite() decides from the path and from what
    // is already open which list a file joins.
    for (const auto& p : cosmicPaths_) openKnownSite(p);
    for (const auto& p : ponPaths_) openKnownSite(p);
    buildVcfHeader(argc, argv);
}

// Closes streams left open when a run ends before finish(). Streams closed there are already null,
// so none is closed twice, and nothing is published from here.
TNsnv::~TNsnv() {
    for (FILE*& f : streams_)
        if (f) fclose(f), f = nullptr;
}

// Maps the sample names to the sample indexes by which engines tell reads apart. A negative index
// means not found yet. Input holding a sample that is neither tumor nor normal is refused, so
// engines may treat a read that is not tumor as normal.
void TNsnv::findSamples() {
    const ReadFileHeader* h = ctx->reads->getHeader();
    bool leftOver = false;
    for (const ReadGroup& rg : h->readGroups) {
        const int32_t s = rg.sampleIndex;
        // Several read groups can belong to one sample, and a sample already matched is passed
        // over. The test for s >= 0 keeps a group without a sample index from matching an index
        // that is still unset.
        if (s >= 0 && (s == tumorIndex_ || s == normalIndex_)) continue;
        const std::string sm = rg.sample ? rg.sample : "";
        // In panel mode any sample is accepted as the tumor whatever its name, so a second
        // distinct sample reaches the error below. The branch for the normal sample is then not
        // reached.
        if (params_.detectPon || sm == tumorName_) {
            // Getting here with an index already set means that two different sample indexes
            // qualify, for example two samples carrying the same name.
            if (tumorIndex_ >= 0)
                throw InvalidArgument((params_.detectPon ? detectPonSamplesLine(name, h) : std::string()) +
                                      name + ": multiple tumor sample id");
            tumorIndex_ = s;
            // With no tumor name given, the name in the read group is adopted, so that the VCF
            // column and the call table have one.
            if (tumorName_.empty()) tumorName_ = sm;
        } else if (!normalName_.empty() && sm == normalName_) {
            if (normalIndex_ >= 0) throw InvalidArgument(name + ": multiple normal sample id");
            normalIndex_ = s;
        } else {
            // Noted but not thrown yet: a missing tumor or normal sample is the more useful
            // message, and it is checked first after the loop.
            leftOver = true;
        }
    }
    // The option name is handed to the hint when no tumor name was given at all. With a name that
    // matched nothing, the hint goes without it.
    if (tumorIndex_ < 0)
        throw InvalidArgument(inputSampleChoiceLine(name, h, tumorName_.empty() ? "tumor_sample" : nullptr) +
                              name + ": tumor sample SM tag \"" + tumorName_ +
                              "\" is not present in the bam file");
    if (!normalName_.empty() && normalIndex_ < 0)
        throw InvalidArgument(inputSampleChoiceLine(name, h) + name + ": normal sample SM tag \"" +
                              normalName_ + "\" is not present in the bam file");
    if (leftOver)
        throw InvalidArgument(inputSampleChoiceLine(name, h) + name +
                              ": the input bam file has SM tags that are not being used");
}

// Registers a site file as a run input, checks its contigs and files its cache as dbSNP, Cosmic or
// panel. Engines later copy these caches rather than share them.
void TNsnv::openKnownSite(const std::string& path) {
    // The empty suffix stands for the file itself; the others are the index names that may lie
    // beside it. They are registered before the check, so a refused file is already among the
    // inputs.
    for (const char* suffix : {"", ".tbi", ".idx", ".csi"}) RunInputs::add(path + suffix);
    if (!checkVcfContigs(ctx->reference, path.c_str(), false))
        throw InvalidArgument(name + ": Contigs in vcf " + path + " are not compatible with reference");
    auto cache = std::make_unique<VCFCache>(path.c_str());
    // A path given for several options is sorted by what is still unfilled. If one path a is given
    // as dbSNP, Cosmic and panel, the first call fills dbsnp_, the second goes to cosmic_ (0 of 1
    // held), and the third finds cosmic_ full and goes to pon_. This holds only for the
    // constructor's calling order.
    if (path == dbsnpPath_ && !dbsnp_)
        dbsnp_ = std::move(cache);
    else if (std::find(cosmicPaths_.begin(), cosmicPaths_.end(), path) != cosmicPaths_.end() &&
             cosmic_.size() < cosmicPaths_.size())
        cosmic_.push_back(std::move(cache));
    else
        pon_.push_back(std::move(cache));
}

// Prepares every header line in memory; init() writes them once the output is open. What is
// declared here has to agree with the fields that writeVcfRecord() prints, including those that
// depend on moreInfoInVcf_.
void TNsnv::buildVcfHeader(int, char**) {
    char date[64] = "";
    // The time is taken in UTC to agree with the literal Z in the format. The quotation marks are
    // part of the value, since addItem() is given ready-quoted text.
    const time_t now = time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    strftime(date, sizeof date, "\"%FT%TZ\"", &tmv);
    const std::string kind = "QuiravelCommandLine." + name;
    header_.addItem(kind.c_str(), name.c_str(), "Version", "\"quiravel-1.0.0\"", "Date", date, "CommandLine",
                    commandLine_.c_str(), nullptr);
    std::vector<Contig> contigs;
    std::map<std::string, int> index;
    ctx->reference->getContigs(contigs, index);
    header_.setContigs(contigs, ctx->reference->buildName.c_str());
    header_.add("reference", ("file://" + ctx->reference->path).c_str());
    header_.addItem("FILTER", "PASS", "Description", "\"Accept as a confident somatic mutation\"", nullptr);
    header_.addItem("FILTER", "REJECT", "Description", "\"Rejected as a confident somatic mutation\"",
                    nullptr);
    // With this option a rejected record lists its reasons instead of the single word REJECT, so
    // each reason needs a FILTER line of its own. The three ratio fields are likewise printed
    // under the same option.
    if (moreInfoInVcf_) {
        for (int i = 0; i < 12; ++i) {
            const std::string d = std::string("\"") + kFilterDescriptions[i] + "\"";
            header_.addItem("FILTER", TNsnvAlleleCall::kReasons[i], "Description", d.c_str(), nullptr);
        }
        header_.addFormat("RLOWBQ", "1", "Float", "\"ratio of low base quality < 5 \"");
        header_.addFormat("RMAPQ0", "1", "Float", "\"ratio of mapq0 reads \"");
        header_.addFormat("RSC", "1", "Float", "\"ratio of softclip reads \"");
    }
    header_.addStandardFormat("AD");
    header_.addFormat("BQ", "A", "Float", "\"Average base quality for reads supporting alleles\"");
    header_.addFormat("DP", "1", "Integer",
                      "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
    header_.addFormat("FA", "A", "Float",
                      "\"Allele fraction of the alternate allele with regard to reference\"");
    header_.addStandardFormat("GQ");
    header_.addStandardFormat("GT");
    header_.addStandardFormat("PL");
    // Passing records carry this field with 2 for the tumor and 0 for the normal; rejected records
    // leave it out.
    header_.addFormat(
        "SS", "1", "Integer",
        "\"Variant status relative to non-adjacent Normal,0=wildtype,1=germline,2=somatic,3=LOH,4="
        "post-transcriptional modification,5=unknown\"");
    header_.addInfo("DB", "0", "Flag", "\"dbSNP Membership\"");
    header_.addInfo("MQ0", "1", "Integer", "\"Total Mapping Quality Zero Reads\"");
    header_.addInfo("SOMATIC", "0", "Flag", "\"Somatic event\"");
    header_.addInfo("VT", "1", "String", "\"Variant type, can be SNP, INS or DEL\"");
    if (moreInfoInVcf_) {
        header_.addInfo("NLOD", "1", "Float", "\"Normal LOD score\"");
        header_.addInfo("TLOD", "1", "Float", "\"Tumor LOD score\"");
    }
    // Column order is fixed here as tumor, then normal if there is one. writeVcfRecord() prints
    // its sample columns in that order and under the same condition on the normal name.
    header_.addSample(tumorName_.c_str());
    if (!normalName_.empty()) header_.addSample(normalName_.c_str());
}

// Opens the final outputs and writes their headers. It has to run before engines are created,
// because an engine clones writer_ and uses it in its own init().
void TNsnv::init() {
    Algo::init();
    TNsnvDebug::configure(Env::get("dbgloc"));
    // A merge run has finished its work in the constructor and has no outputs to open here.
    if (ctx->mode != RunMode::Traversal && ctx->mode != RunMode::ShardedTraversal) return;
    for (int s = 0; s < kSlots; ++s) {
        if (paths_[s].empty()) continue;
        if (s == kVcf) {
            GenomeIndex::Param param = VCFWriter::defaultParam();
            // In a sharded run the writer is told that its output is a partial one.
            param.partial = ctx->mode == RunMode::ShardedTraversal;
            writer_ = std::make_unique<VCFWriter>(name, param);
            writer_->open(paths_[s].c_str());
            writer_->writeHeader(header_);
            continue;
        }
        files_[s] = OutputFile::open(paths_[s]);
        // Text goes to a working path; finish() publishes it under the requested name after a
        // successful close. A null file object leaves the stream null and so ends in the same
        // error as a failed fopen().
        if (files_[s]) streams_[s] = fopen(files_[s]->workingPath().c_str(), "w");
        if (!streams_[s]) {
            perror(paths_[s].c_str());
            throw RuntimeError(name + ": failed to open output file");
        }
        // Headers are written once, into the final files. Engine temp files get none, which is why
        // merge() can append them without dropping a line.
        if (s == kCallStats)
            fputs(callStatsHeader(name).c_str(), streams_[s]);
        else
            fputs("track type=wiggle_0 name=SomaticCoverage\n", streams_[s]);
    }
}

namespace {

// The header lines of a text part, told by its first line: the two lines of
// a call table, the one track line of a track; none otherwise.
int textPartHeaderLines(const char* first) {
    return strncmp(first, "track", 5) == 0 ? 1 : strncmp(first, "##", 2) == 0 ? 2 : 0;
}

} // namespace

// Joins outputs of separate partial runs, either as VCF or as text tables and tracks depending on
// mergeText_. All checks on the parts come before the output is opened, so a refused list does not
// touch it.
void TNsnv::mergePartialFiles(const std::string& output, const std::vector<std::string>& parts) {
    if (!mergeText_) {
        for (const auto& p : parts) RunInputs::add(p, kVcfIndexSuffixes);
        // VCF parts are merged in the order worked out here, not in the order of the command line,
        // unlike the text parts below.
        const std::vector<std::string> ordered = MergeParts::orderVcfParts(name, output, parts);
        PartRunOptions::warnOfDifferences(*this, ordered);
        VCFWriter w(name, VCFWriter::defaultParam());
        w.setCheckPartBlocks(true);
        w.open(output.c_str());
        for (const auto& p : ordered) w.merge(p.c_str());
        w.close();
        return;
    }
    // The tables are joined in the order given.
    for (const auto& p : parts) RunInputs::add(p);
    // Readability and repeated names are checked on the parts as given, before any of them is
    // copied.
    MergeParts::refuseUnreadable(name, parts);
    MergeParts::refuseRepeats(name, "--merge", "part", parts, "its lines would be merged twice");
    // A part given as a pipe can be read once: its copy serves the check
    // for copies and the join alike.
    const MergeParts::SpooledParts spooled(name, ctx->tempDir, output, parts, "lines");
    // files[i] is the path to read for parts[i], so both lists share their indexes. Reading uses
    // files, while error messages name parts, which is what the user typed.
    const std::vector<std::string>& files = spooled.paths();
    MergeParts::refuseEmpty(name, files, parts);
    // A copy of a part under another name holds the same lines after its
    // header: the lines of one shard twice. A part with no line after its
    // header adds nothing.
    std::vector<std::string> keys;
    for (const auto& p : files) {
        size_t header = 0;
        keys.push_back(CopiedInputs::digestOfLines(p, [&header](const std::string& line, size_t number) {
            if (number == 1) header = (size_t)textPartHeaderLines(line.c_str());
            return number > header;
        }));
    }
    size_t i = 0, j = 0;
    // i and j are filled with the two matching parts and are used only to name them in the
    // refusal.
    if (CopiedInputs::findPair(keys, i, j))
        CopiedInputs::refuse(name, "--merge", "part", parts, i, j, " (the same lines)",
                             "their lines would be merged twice");
    // The joined text is written to a working path. An error below leaves by an exception before
    // publish(), so an incomplete join is not published.
    OutputFile out(output);
    FILE* f = fopen(out.workingPath().c_str(), "w");
    if (!f) throw RuntimeError(name + ": Failed to open file " + output + ", " + strerror(errno));
    for (size_t i = 0; i < parts.size(); ++i) {
        FILE* in = fopen(files[i].c_str(), "r");
        if (!in) {
            // errno is kept before closing the output, because fclose() may change it.
            const int e = errno;
            fclose(f);
            throw RuntimeError(name + ": Failed to open file " + parts[i] + ", " + strerror(e));
        }
        // getline() allocates and enlarges this buffer as needed and reuses it from line to line,
        // so one free() after the loop is enough.
        char* line = nullptr;
        size_t cap = 0;
        ssize_t n;
        int lineNo = 0, drop = 0;
        bool bad = false;
        while ((n = getline(&line, &cap, in)) > 0) {
            ++lineNo;
            // Every later part loses its header: the two lines of a call
            // table, the one track line of a track.
            if (i > 0 && lineNo == 1) drop = textPartHeaderLines(line);
            if (lineNo <= drop) continue;
            if (fwrite(line, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) bad = true;
        }
        free(line);
        // getline() ends the loop in the same way for the end of the file and for a read error, so
        // the stream is asked before it is closed. Read and write failures share one message.
        bad = bad || ferror(in);
        fclose(in);
        if (bad) {
            fclose(f);
            throw RuntimeError(name + ": Failed to write file " + output + ", " +
                               strerror(errno ? errno : EIO));
        }
    }
    // Buffered text may reach the disk only at this point, so a full disk can first show up as a
    // failed close. The result is published after that test.
    if (fclose(f) != 0)
        throw RuntimeError(name + ": Failed to close file " + output + ", " + strerror(errno));
    out.publish();
}

// Runs after the last merge(). Outputs are completed one by one, so an error at one slot leaves
// those before it already published.
void TNsnv::finish() {
    if (writer_) {
        writer_->close();
        writer_.reset();
    }
    for (int s = 0; s < kSlots; ++s) {
        if (!streams_[s]) continue;
        // The error flag reports a write that failed earlier in the run. It is read before
        // fclose(), after which the stream may not be used.
        const bool bad = ferror(streams_[s]) != 0;
        const int rc = fclose(streams_[s]);
        // Cleared before the throw below, otherwise the destructor would close the same stream a
        // second time.
        streams_[s] = nullptr;
        if (bad || rc != 0)
            throw RuntimeError(err_msg("%s: Failed to close file %s: %s\n", name.c_str(), paths_[s].c_str(),
                                       strerror(errno ? errno : EIO)));
        files_[s]->publish();
    }
}

void TNsnv::getMetadata(std::map<std::string, std::vector<std::string>>& metadata) {
    // The size is looked up by path, so an unset name or "-" is left out, as neither names a file
    // to measure.
    if (paths_[kVcf].empty() || paths_[kVcf] == "-") return;
    char buf[32];
    snprintf(buf, sizeof buf, "%ld", static_cast<long>(IOHandle::fileSize(paths_[kVcf].c_str())));
    metadata["output file size"].push_back(buf);
}

// ---- shard results and their merge -------------------------------------------

class TNsnv::Result : public Algo::Result, public VCFWriter::Result {
public:
    // Temp file path by output slot; an empty string marks a slot that was not requested. merge()
    // deletes the files after use.
    std::string tmp[kSlots];
    std::string contig;
    // Extent of the shard's track loci, zero-based. next is compared with the first locus of the
    // following result to tell whether the track goes on without a gap.
    int32_t first = 0;
    int32_t next = 0;
    // True when the shard wrote no track locus; first and next then carry no meaning and merge()
    // does not look at them.
    bool noLocus = true;
};

// Takes ownership of the result and appends its temp files to the final outputs. curContig_,
// nextLocus_ and firstResult_ carry the track position from one call to the next, so results have
// to arrive one at a time and in genome order for adjoining shards to share a track block.
void TNsnv::merge(const Shard&, Algo::Result* result) {
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r) return;
    bool newBlock = false;
    if (!r->noLocus) {
        if (firstResult_) {
            newBlock = true;
            firstResult_ = false;
        } else {
            // If the last shard ended with next = 1000 and this one begins at first = 1000 on the
            // same contig, the values continue the open block. With first = 1200 a new block
            // starts, printed as start=1201 because wiggle positions count from 1.
            newBlock = r->contig != curContig_ || r->first != nextLocus_;
        }
        // Verbose tracks get a declaration line for each shard that has loci, even when it adjoins
        // the last one.
        if (verboseWiggle_) newBlock = true;
        // Reached only for shards with loci. An empty shard leaves the remembered position alone,
        // so it neither hides a gap nor creates one.
        curContig_ = r->contig;
        nextLocus_ = r->next;
    }
    for (int s = 0; s < kSlots; ++s) {
        if (r->tmp[s].empty()) continue;
        if (s == kVcf) {
            // The writer takes the shard's own record from r, which is why Result also derives
            // from VCFWriter::Result.
            if (writer_) writer_->merge(r.get(), r->tmp[s].c_str());
        } else if (streams_[s] && (s == kCallStats || !r->noLocus)) {
            // The call table is not tied to track positions: its rows are appended even for a
            // shard without track loci, and it gets no block line.
            if (s != kCallStats && newBlock)
                fprintf(streams_[s], "fixedStep chrom=%s start=%d step=1\n", r->contig.c_str(), r->first + 1);
            appendFile(r->tmp[s], streams_[s], name, paths_[s], false);
        }
        unlink(r->tmp[s].c_str());
    }
}

// ---- engine ----------------------------------------------------------------

class TNsnv::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TNsnv& algo);
    ~Engine() override;
    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

private:
    // A read without a read group is not tumor, and the counting code then treats it as normal.
    bool isTumor(const Read& r) const { return r.rg && r.rg->sampleIndex == tn_.tumorIndex_; }
    // The window is half open: start_ belongs to it and end_ does not.
    bool has(uint32_t p) const { return p >= start_ && p < end_; }
    // Index of a locus in the per-window arrays. It is valid only where has(p) holds, since the
    // unsigned difference would wrap round for a position below start_.
    size_t at(uint32_t p) const { return p - start_; }
    // Positions outside the fetched window read as N. The lower bound is tested first, because the
    // subtraction is unsigned.
    char refAt(uint32_t p) const {
        return p >= refStart_ && p - refStart_ < ref_.size() ? ref_[p - refStart_] : 'N';
    }
    void countBase(TNsnvLocusStat& s, bool tumor, const Read& r, uint8_t code, uint8_t q);
    void countSingleReads(const std::list<Read*>& reads);
    void countOverlapPairs(const std::list<Read*>& pairs, bool lods);
    void selectStage1();
    void addLod(TNsnvLocusStat& s, uint8_t code, uint8_t q);
    void accumulateReadLods(const std::list<Read*>& reads);
    void selectStage2();
    void collectPileups(const std::list<Read*>& reads);
    void callCandidates();
    void writeTracks(const TNsnvLocusStat& s);
    void writeVcfRecord(const TNsnvLocusCall& call, const TNsnvAlleleCall& a);
    // Debug trace of a locus: each candidate allele's score and call_stats
    // row, or (only >= 0) that allele's row alone.
    void traceCandidates(const TNsnvLocusCall& call, int only) const;

    // The algorithm object is shared by the engines and gives options, sample indexes and names.
    // Whatever an engine changes while it works is held in its own members below.
    TNsnv& tn_;
    const TNsnvCaller& caller_;
    const TNsnvTables& tables_;
    // Own copies, because an engine moves them from contig to contig and from window to window
    // independently of other engines.
    std::unique_ptr<VCFWriter> writer_;
    std::unique_ptr<VCFCache> dbsnp_;
    std::vector<std::unique_ptr<VCFCache>> cosmic_, pon_;
    std::unique_ptr<Result> result_;
    FILE* streams_[kSlots] = {};
    std::unique_ptr<TNsnvTrackWriter> tracks_;
    std::string contig_;
    uint32_t start_ = 0, end_ = 0;
    uint32_t refStart_ = 0;
    std::vector<char> ref_;
    std::vector<TNsnvLocusStat> loci_;
    // Progress by locus: 0 is still a candidate, 1 has a reference base outside the four codes, 2
    // lost all its alleles in selectStage1(), 4 lost them in selectStage2(). Later passes skip
    // whatever is not 0. The allele states use 0, 2 and 4 in the same way, with 1 for the
    // reference allele.
    std::vector<uint32_t> state_;
    std::vector<int32_t> rank_; // stage-2 rank by locus, -1 otherwise
    // Window indexes of the loci that get a pileup, in ascending order. It is the reverse of
    // rank_: rank_[stage2_[k]] equals k.
    std::vector<uint32_t> stage2_;
    // Indexed by stage-2 rank, not by locus, so memory is spent on surviving candidates alone.
    std::vector<TNsnvPileup> tumorPileups_, normalPileups_;
    // Scratch filled anew for the read at hand: dels_ holds reference positions, marks_ is indexed
    // by offset in the read.
    std::vector<uint32_t> dels_;
    std::vector<uint8_t> marks_;
    // Per-locus bases of the two reads of an overlapping pair.
    struct PairBase {
        // Index 0 or 1 is the mate's place in the pair. A code of 4 means that this mate has no
        // base here; del tells whether that is due to a deletion or to the read not reaching the
        // locus.
        uint8_t code[2];
        uint8_t qual[2];
        bool del[2];
    };
    std::vector<PairBase> pair_;
};

Algo::Engine* TNsnv::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

// The known-site caches are copied and the writer cloned, while the caller and its tables are used
// by reference and have to outlive the engine.
TNsnv::Engine::Engine(const AlgoContext& ctx, TNsnv& algo)
    : Algo::Engine(ctx, algo), tn_(algo), caller_(algo.caller()), tables_(algo.caller().tables()) {
    if (algo.writer_) writer_ = algo.writer_->clone();
    if (algo.dbsnp_) dbsnp_ = std::make_unique<VCFCache>(*algo.dbsnp_);
    for (const auto& c : algo.cosmic_) cosmic_.push_back(std::make_unique<VCFCache>(*c));
    for (const auto& c : algo.pon_) pon_.push_back(std::make_unique<VCFCache>(*c));
}

// Closes temp streams still open if the shard ends before result(), which clears the ones it
// closes.
TNsnv::Engine::~Engine() {
    for (FILE*& f : streams_)
        if (f) fclose(f), f = nullptr;
}

// Sets up one shard: own caches placed on its contig and a temp file for each requested output.
// The streams are handed to the track writer later, at each write.
void TNsnv::Engine::init() {
    Algo::Engine::init();
    // The last shard may be laid out past the end of the contig, so its range is cut to the
    // contig's length.
    if (ctx->contig && end > ctx->contig->end) end = ctx->contig->end;
    contig_ = ctx->shard.contig;
    for (auto* c : {dbsnp_.get()})
        if (c) c->setContig(contig_.c_str());
    for (auto& c : cosmic_) c->setContig(contig_.c_str());
    for (auto& c : pon_) c->setContig(contig_.c_str());
    result_ = std::make_unique<Result>();
    result_->contig = contig_;
    for (int s = 0; s < kSlots; ++s) {
        if (tn_.paths_[s].empty()) continue;
        result_->tmp[s] = tempfile(tn_.paths_[s], s == kVcf ? VCFWriter::partSuffixLength(tn_.paths_[s]) : 0);
        if (s == kVcf) {
            writer_->open(result_->tmp[s].c_str());
            // Paired with finishContig() in result(); the records of the shard are written between
            // the two.
            writer_->beginContig(ctx->shard.contig);
            continue;
        }
        streams_[s] = fopen(result_->tmp[s].c_str(), "w");
        if (!streams_[s]) {
            perror(result_->tmp[s].c_str());
            throw RuntimeError(tn_.name + ": failed to open temp file");
        }
    }
    tracks_ = std::make_unique<TNsnvTrackWriter>(contig_, tn_.verboseWiggle_);
}

// Hands the shard's results over as a bare pointer, which merge() takes into ownership. To be
// called once, as result_ is empty afterwards.
Algo::Result* TNsnv::Engine::result() {
    Result* r = result_.release();
    r->noLocus = tracks_->noLocus();
    r->first = tracks_->firstLocus();
    r->next = tracks_->nextLocus();
    // finishContig() stores the writer's own data in r before the part is closed, and merge()
    // passes the same object back to the final writer.
    if (writer_ && !r->tmp[kVcf].empty()) {
        writer_->finishContig(r);
        writer_->close();
    }
    for (int s = 0; s < kSlots; ++s) {
        if (!streams_[s]) continue;
        const bool bad = ferror(streams_[s]) != 0;
        const int rc = fclose(streams_[s]);
        // Cleared at once so that the destructor does not close it again if the error below is
        // thrown.
        streams_[s] = nullptr;
        if (bad || rc != 0) {
            perror(r->tmp[s].c_str());
            // r is no longer held by a smart pointer, so it has to be freed by hand before the
            // throw.
            delete r;
            throw RuntimeError(tn_.name + ": failed to close tmp file");
        }
    }
    return r;
}

// A counted base: mapping quality not 0, then the quality thresholds.
void TNsnv::Engine::countBase(TNsnvLocusStat& s, bool tumor, const Read& r, uint8_t code, uint8_t q) {
    // Codes 0 to 3 are the four bases; anything higher counts nowhere.
    if (code > 3 || r.mapq == 0) return;
    const bool pass = q >= tn_.params_.minBaseQual;
    if (tumor) {
        if (pass) ++s.tumorCounts[code];
        // The Q20 count does not depend on minBaseQual. With that option at 25, a base of quality
        // 22 adds to tumorQ20 but not to tumorCounts.
        if (q >= 20) ++s.tumorQ20;
    } else {
        // For the normal a plain depth is enough at this stage; the tumor needs its counts by base
        // to work out allele fractions.
        if (pass) ++s.normalDepth;
        if (q >= 20) ++s.normalQ20;
    }
}

// Counts reads that do not overlap a mate. Reads in overlapping pairs go through
// countOverlapPairs() instead, so that one fragment is not counted twice at a locus.
void TNsnv::Engine::countSingleReads(const std::list<Read*>& reads) {
    for (const Read* r : reads) {
        const bool tumor = isTumor(*r);
        bool indel = false;
        for (int i = 0; i < r->cigar_ops; ++i) {
            const uint32_t op = bam_cigar_op(r->cigar[i]);
            if (op == BAM_CIGAR_I || op == BAM_CIGAR_D) indel = true;
        }
        if (indel) {
            readDeletionPositions(*r, dels_);
            // A deleted position gives no base to count, but it is marked as touched, so that it
            // still gets a value in the coverage tracks.
            for (uint32_t p : dels_)
                if (has(p)) loci_[at(p)].siteFlags |= TNsnvLocusStat::kTouched;
        }
        const char* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        CigarIterator it;
        it.init(*r, start_, end_, CigarIterator::kMatch);
        // Has to follow init(), since it works on the iterator already set to this read and
        // window.
        adapterClip(*r, it);
        while (it.next(*r)) {
            for (uint32_t p = it.rstart; p < it.rend; ++p) {
                TNsnvLocusStat& s = loci_[at(p)];
                s.siteFlags |= TNsnvLocusStat::kTouched;
                // Offset in the read for a reference position. For a block with rstart 100 and
                // qstart 5, position 103 is base 8 of the read.
                const uint32_t q = it.qstart + (p - it.rstart);
                countBase(s, tumor, *r, tables_.baseIndex[static_cast<uint8_t>(bases[q])], quals[q]);
            }
        }
    }
}

// Each overlapping pair contributes at most one base per locus: equal bases
// count the better quality; differing bases count nothing in a tumor pair
// unless in panel mode, else the non-reference one. A base over its mate's
// deletion counts only for a normal pair (or in panel mode) and only when it
// differs from the reference, whichever mate holds it.
void TNsnv::Engine::countOverlapPairs(const std::list<Read*>& pairs, bool lods) {
    // Runs twice over the same pairs. With lods false it adds the chosen bases to the depth counts
    // and marks loci as touched; with lods true it adds their LOD, for tumor pairs and for loci
    // that are still candidates. Both passes choose a base by the same rules, so the scores rest
    // on the bases that were counted.
    const bool ponMode = tn_.params_.detectPon;
    for (auto it = pairs.begin(); it != pairs.end();) {
        const Read* rd[2];
        // The list is flat, with the two mates next to each other. A last read without a partner
        // is skipped.
        rd[0] = *it++;
        if (it == pairs.end()) break;
        rd[1] = *it++;
        const bool tumor = isTumor(*rd[0]);
        if (lods && !tumor) continue;
        // The range runs from the leftmost start to the rightmost end of the two reads, cut to the
        // window. It covers stretches where only one mate lies, as this function is the sole place
        // where those bases are counted too.
        uint32_t lo = std::max<uint32_t>(std::min(rd[0]->pos, rd[1]->pos), start_);
        uint32_t hi = std::min<uint32_t>(std::max(rd[0]->end, rd[1]->end), end_);
        if (lo >= hi) continue;
        // pair_ is kept between pairs and windows, so the range has to be reset before either mate
        // is entered, or bases of an earlier pair would remain.
        for (uint32_t p = lo; p < hi; ++p) pair_[at(p)] = PairBase{{4, 4}, {0, 0}, {false, false}};
        for (int m = 0; m < 2; ++m) {
            const Read& r = *rd[m];
            readDeletionPositions(r, dels_);
            for (uint32_t p : dels_) {
                if (!has(p)) continue;
                pair_[at(p)].del[m] = true;
                if (!lods) loci_[at(p)].siteFlags |= TNsnvLocusStat::kTouched;
            }
            const char* bases = r.getBases();
            const uint8_t* quals = r.getQuals();
            CigarIterator ci;
            ci.init(r, start_, end_, CigarIterator::kMatch);
            adapterClip(r, ci);
            while (ci.next(r)) {
                for (uint32_t p = ci.rstart; p < ci.rend; ++p) {
                    const uint32_t q = ci.qstart + (p - ci.rstart);
                    // Touched is set for any aligned base, before quality or mapping quality is
                    // looked at, so a locus covered by poor bases alone still appears in the
                    // tracks.
                    if (!lods) loci_[at(p)].siteFlags |= TNsnvLocusStat::kTouched;
                    pair_[at(p)].code[m] = tables_.baseIndex[static_cast<uint8_t>(bases[q])];
                    pair_[at(p)].qual[m] = quals[q];
                }
            }
        }
        for (uint32_t p = lo; p < hi; ++p) {
            const PairBase& b = pair_[at(p)];
            if (lods && state_[at(p)] != 0) continue;
            const uint8_t r = tables_.baseIndex[static_cast<uint8_t>(loci_[at(p)].ref)];
            const bool hasA = b.code[0] < 4, hasB = b.code[1] < 4;
            int chosen = -1;
            if (hasA && hasB) {
                // Equal bases of quality 30 and 35 count once with 35; on a tie the first mate is
                // taken. For differing bases in a normal pair with reference code 0, the codes 0
                // and 1 give 1 in either order. If neither is the reference, the second mate's
                // base is taken.
                if (b.code[0] == b.code[1])
                    chosen = b.qual[1] > b.qual[0] ? 1 : 0;
                else if (!tumor || ponMode)
                    chosen = b.code[1] == r ? 0 : 1;
            } else if (hasA || hasB) {
                // Just one mate has a base. If the other does not reach the locus or has no usable
                // base, the single base counts as it is; if the other has a deletion there, the
                // stricter rule applies.
                const int m = hasA ? 0 : 1;
                if (!b.del[1 - m])
                    chosen = m;
                else if ((!tumor || ponMode) && b.code[m] != r)
                    chosen = m;
            }
            if (chosen < 0) continue;
            TNsnvLocusStat& s = loci_[at(p)];
            if (lods) {
                // addLod() does not look at mapping quality, so it is tested here; countBase()
                // tests it by itself. The test falls on the chosen mate: if that one has mapping
                // quality 0, the pair adds nothing, even if the other mate is mapped well.
                if (rd[chosen]->mapq != 0) addLod(s, b.code[chosen], b.qual[chosen]);
            } else {
                countBase(s, tumor, *rd[chosen], b.code[chosen], b.qual[chosen]);
            }
        }
    }
}

// Writes one locus to the open tracks. Called from selectStage1() in ascending order of position,
// once the depth and the covered flag are set.
void TNsnv::Engine::writeTracks(const TNsnvLocusStat& s) {
    FILE* const streams[5] = {streams_[kStdCov], streams_[kQ20Cov], streams_[kPower], streams_[kTumorDepth],
                              streams_[kNormalDepth]};
    // Without an open track the power calculation is spared for every locus.
    if (!streams[0] && !streams[1] && !streams[2] && !streams[3] && !streams[4]) return;
    // There is no pileup yet at this point, so a temporary call is filled with the depths counted
    // so far before computePowers() runs on it.
    TNsnvLocusCall c;
    c.stat = s;
    c.stat.finalTumorDepth = s.tumorDepth;
    c.stat.finalNormalDepth = s.normalDepth;
    caller_.computePowers(c);
    // At least 20 bases of quality 20 or more are needed on both sides. Without normal reads
    // normalQ20 stays 0, and so does the value in this track.
    const bool q20 = s.tumorQ20 > 19 && s.normalQ20 > 19;
    tracks_->write(streams, s.pos, (s.siteFlags & TNsnvLocusStat::kCovered) ? '1' : '0', q20 ? '1' : '0',
                   c.power, static_cast<uint64_t>(s.tumorDepth), static_cast<uint64_t>(s.normalDepth));
}

// First screen: settles the depths, writes the tracks and drops alternate alleles whose share in
// the tumor is too small. It relies on both counting passes being complete.
void TNsnv::Engine::selectStage1() {
    const TNsnvParams& P = tn_.params_;
    for (size_t i = 0; i < loci_.size(); ++i) {
        // Loci whose reference base has no code are left out here, and so get no track value
        // either.
        if (state_[i] != 0) continue;
        TNsnvLocusStat& s = loci_[i];
        s.tumorDepth = s.tumorCounts[0] + s.tumorCounts[1] + s.tumorCounts[2] + s.tumorCounts[3];
        // Covered means 14 tumor bases and 8 normal ones, or 19 at a germline site. A tumor depth
        // of 14 with a normal depth of 10 is covered elsewhere, but not at a germline site.
        // Without a normal sample the tumor depth alone decides.
        const bool covered =
            s.tumorDepth >= 14 && (!P.hasNormal || s.normalDepth >= (s.isGermlineSite() ? 19 : 8));
        if (covered) s.siteFlags |= TNsnvLocusStat::kCovered;
        // Tracks are written before the screening below, so they take in loci that are about to be
        // dropped as candidates.
        if (s.siteFlags & TNsnvLocusStat::kTouched) writeTracks(s);
        const int r = tables_.baseIndex[static_cast<uint8_t>(s.ref)];
        bool any = false;
        for (int b = 0; b < 4; ++b) {
            if (b == r) {
                s.alleleState[b] = 1;
                continue;
            }
            // The share is taken against this allele and the reference only. With 3 alternate and
            // 57 reference bases it is 3/60 = 0.05, whatever the counts of the other two bases. A
            // locus with neither gives 0 instead of a division by zero.
            const int64_t n = s.tumorCounts[b] + s.tumorCounts[r];
            s.alleleFrac[b] = n > 0 ? static_cast<double>(s.tumorCounts[b]) / static_cast<double>(n) : 0;
            // At a limit of 0.005, 1 alternate base beside 299 reference bases (0.0033) is
            // dropped, and 1 beside 99 (0.01) stays. A limit of 0 drops nothing, as the comparison
            // is strict.
            if (s.alleleFrac[b] < static_cast<double>(P.minTumorAlleleFrac) && !P.outAllLocus)
                s.alleleState[b] = 2;
            if (s.alleleState[b] == 0) any = true;
        }
        if (!any) state_[i] = 2;
    }
}

// Adds one tumor base to the initial LOD of each allele still in the running. Callers pass loci in
// state 0 only; there the reference code is at most 3, which the table lookup by r depends on.
void TNsnv::Engine::addLod(TNsnvLocusStat& s, uint8_t code, uint8_t q) {
    if (code > 3 || q < tn_.params_.minBaseQual) return;
    const int r = tables_.baseIndex[static_cast<uint8_t>(s.ref)];
    const double e = tables_.qualErrorProb[q];
    // pr is the chance of seeing this base if a share f of the sample carries allele b and bases
    // are misread at rate e. For f = 0.1 and e = 0.001, a base equal to b gives 0.1 * 0.999 + 0.9
    // * 0.001 / 3 = 0.1002, and a reference base gives about 0.8991.
    for (int b = 0; b < 4; ++b) {
        if (s.alleleState[b] != 0) continue;
        const double f = s.alleleFrac[b];
        double pr;
        if (code == r)
            pr = f * e / 3 + (1 - f) * (1 - e);
        else if (code == b)
            pr = f * (1 - e) + (1 - f) * e / 3;
        else
            pr = 2 * e / 3;
        // Scores add up as log10 ratios over the bases of a locus. The subtracted term comes from
        // a precomputed table, which spares a second logarithm for each base.
        s.initLod[b] += std::log10(pr) - tables_.refMixLog10Lik[r][b][code][q];
    }
}

// Second pass over the single reads, with the same iterator and clipping as countSingleReads(). It
// cannot be joined with the first, because addLod() needs allele fractions that are known only
// after all reads are counted.
void TNsnv::Engine::accumulateReadLods(const std::list<Read*>& reads) {
    for (const Read* r : reads) {
        if (!isTumor(*r) || r->mapq == 0) continue;
        const char* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        CigarIterator it;
        it.init(*r, start_, end_, CigarIterator::kMatch);
        adapterClip(*r, it);
        while (it.next(*r)) {
            for (uint32_t p = it.rstart; p < it.rend; ++p) {
                if (state_[at(p)] != 0) continue;
                const uint32_t q = it.qstart + (p - it.rstart);
                addLod(loci_[at(p)], tables_.baseIndex[static_cast<uint8_t>(bases[q])], quals[q]);
            }
        }
    }
}

// Second screen: drops alleles below the initial LOD limit and gives each surviving locus a rank,
// which is its place in the pileup lists.
void TNsnv::Engine::selectStage2() {
    const TNsnvParams& P = tn_.params_;
    stage2_.clear();
    for (size_t i = 0; i < loci_.size(); ++i) {
        if (state_[i] != 0) continue;
        TNsnvLocusStat& s = loci_[i];
        bool any = false;
        for (int b = 0; b < 4; ++b) {
            if (s.alleleState[b] != 0) continue;
            if (s.initLod[b] < static_cast<double>(P.minInitTumorLod) && !P.outAllLocus)
                s.alleleState[b] = 4;
            else
                any = true;
        }
        // When all loci are wanted, those that reached this stage are kept, even with no allele
        // left as a candidate.
        if (any || P.outAllLocus) {
            rank_[i] = static_cast<int32_t>(stage2_.size());
            stage2_.push_back(static_cast<uint32_t>(i));
        } else {
            state_[i] = 4;
        }
    }
}

// Collects the evidence for the surviving loci from the complete read list. Both mates of an
// overlapping pair are added here, unlike in the counting passes.
void TNsnv::Engine::collectPileups(const std::list<Read*>& reads) {
    const TNsnvParams& P = tn_.params_;
    for (const Read* r : reads) {
        const uint32_t lo = std::max<uint32_t>(r->pos, start_), hi = std::min<uint32_t>(r->end, end_);
        bool touches = false;
        // A quick look at the ranks lets reads without a candidate locus be skipped before the
        // costlier noise and indel work.
        for (uint32_t p = lo; p < hi && !touches; ++p) touches = rank_[at(p)] >= 0;
        if (!touches) continue;
        const bool tumor = isTumor(*r);
        const bool noisy = isNoisyRead(*r, ref_, refStart_, P.maxReadClipFrac);
        bool indel = false;
        for (int i = 0; i < r->cigar_ops; ++i) {
            const uint32_t op = bam_cigar_op(r->cigar[i]);
            if (op == BAM_CIGAR_I || op == BAM_CIGAR_D) indel = true;
        }
        // Neighbourhood marks are computed for tumor reads with an indel only. For other reads
        // marks_ may still hold values of an earlier read, so the code below has to use 0 for
        // them.
        const bool marked = tumor && indel;
        if (marked) readIndelNeighbourhood(*r, marks_);
        const char* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        CigarIterator it;
        it.init(*r, start_, end_, CigarIterator::kMatch | CigarIterator::kDeletion);
        adapterClip(*r, it);
        while (it.next(*r)) {
            for (uint32_t p = it.rstart; p < it.rend; ++p) {
                const int32_t k = rank_[at(p)];
                if (k < 0) continue;
                TNsnvPileup& pile =
                    tumor ? tumorPileups_[static_cast<size_t>(k)] : normalPileups_[static_cast<size_t>(k)];
                // A deletion has no base in the read, so it is stored before the read offset is
                // formed.
                if (it.cls == CigarIterator::kDeletion) {
                    pile.push_back(TNsnvPileupElement::makeDeletion(*r, tumor, noisy));
                    continue;
                }
                const uint32_t q = it.qstart + (p - it.rstart);
                const uint8_t code = tables_.baseIndex[static_cast<uint8_t>(bases[q])];
                if (code > 3) continue;
                const uint8_t mark = marked ? marks_[q] : 0;
                // Low-quality bases are not dropped here; the limit is handed on with the quality.
                // The two flags at the end are for marks 2 and 1, in that order.
                pile.push_back(TNsnvPileupElement::makeBase(*r, tumor, code, quals[q], P.minBaseQual, noisy,
                                                            mark == 2, mark == 1));
            }
        }
    }
}

// Writes the reported allele of a locus as a row of the call table, if one is open, and as a VCF
// record. Both passing and rejected calls come through here; a call passes when its failure set is
// empty.
void TNsnv::Engine::writeVcfRecord(const TNsnvLocusCall& call, const TNsnvAlleleCall& a) {
    const TNsnvLocusStat& s = call.stat;
    const auto* ponEvent = static_cast<const VCFCache::Event*>(s.ponEvent);
    const int observed = ponEvent ? observedInNormalsCount(ponEvent->column(VCFCache::Event::INFO)) : 0;
    const CallStatsNames names{contig_, tn_.tumorName_, tn_.normalName_,
                               static_cast<double>(tn_.params_.contaminationFrac)};
    if (streams_[kCallStats])
        fputs(callStatsRow(names, sequenceContext(ref_, refStart_, s.pos), observed, call, a).c_str(),
              streams_[kCallStats]);
    if (!writer_) return;
    const bool pass = a.failures == 0;
    const bool more = tn_.moreInfoInVcf_;
    // A rejected call shows its reasons joined by semicolons when more information is asked for,
    // and REJECT otherwise. The header declares the matching FILTER lines under the same option.
    std::string filter =
        more ? (pass ? "PASS" : failureReasons(a.failures, ";")) : (pass ? "PASS" : "REJECT");
    std::string info;
    if (s.siteFlags & TNsnvLocusStat::kDbsnp) info = "DB";
    if (pass) info += std::string(info.empty() ? "" : ";") + "VT=SNP;SOMATIC";
    char qual[64] = ".";
    if (more) {
        char buf[96];
        snprintf(buf, sizeof buf, "NLOD=%.2f;TLOD=%.2f", a.initNLod, a.tLodFstar);
        info += std::string(info.empty() ? "" : ";") + buf;
        // Both margins are turned into odds of being wrong and then into one phred value. Margins
        // of 2 for the tumor and 1 for the normal give pt = 0.01 and pn = 0.1, so q = 0.11 / 1.11
        // = 0.099 and QUAL is 10.04. With the tumor margin of 2 alone it is 0.01 / 1.01, or 20.04.
        const double pt = std::pow(10.0, -a.tLodMargin), pn = std::pow(10.0, -a.nLodMargin);
        const double q = tn_.normalName_.empty() ? pt / (pt + 1) : (pt + pn) / (pt + 1 + pn);
        snprintf(qual, sizeof qual, "%4.2f", -10 * std::log10(q));
    }
    // VCF wants a dot for an empty column. This happens for a rejected call outside dbSNP when no
    // LOD values are added.
    if (info.empty()) info = ".";
    const char* id = (s.siteFlags & TNsnvLocusStat::kDbsnp) && s.dbsnpId ? s.dbsnpId : ".";
    // The order of these keys has to match the order in which the sample lambda prints its values,
    // including the optional parts at the end.
    std::string format = "GT:AD:FA:DP:BQ";
    if (pass) format += ":SS";
    if (more) format += ":RLOWBQ:RMAPQ0:RSC";
    // A sample without bases gives 0 rather than a division by zero.
    auto ratio = [](int64_t num, int64_t den) {
        return den == 0 ? 0.0f : static_cast<float>(num) / static_cast<float>(den);
    };
    // Index 0 is the tumor and 1 the normal, also in the two-entry arrays of the locus data.
    auto sample = [&](int i) {
        char buf[256];
        std::string out;
        if (i == 0) {
            snprintf(buf, sizeof buf, "0/1:%d,%d:%0.3f:%lu:", static_cast<int>(a.tRefCount),
                     static_cast<int>(a.tAltCount), a.tumorF, static_cast<unsigned long>(a.t2Depth));
            out = buf;
            // Mean quality of the alternate bases. Without such bases there is no mean, and a dot
            // is printed.
            if (a.tAltCount != 0)
                out += std::to_string(a.tAltSum / a.tAltCount);
            else
                out += ".";
        } else {
            snprintf(buf, sizeof buf, "0/0:%d,%d:%0.3f:%lu:.", static_cast<int>(a.nRefCount),
                     static_cast<int>(a.nAltCount), a.normalF, static_cast<unsigned long>(s.normalDepth));
            out = buf;
        }
        if (pass) out += i == 0 ? ":2" : ":0";
        if (more) {
            // The values stand in the order RLOWBQ, RMAPQ0, RSC. With 40 kept bases, 36 of them of
            // sufficient quality, the first is 4/40 = 0.100.
            snprintf(buf, sizeof buf, ":%0.3f:%0.3f:%0.3f",
                     static_cast<double>(ratio(s.keptBases[i] - s.qualityBases[i], s.keptBases[i])),
                     static_cast<double>(ratio(s.mapq0QualityBases[i], s.qualityBases[i])),
                     static_cast<double>(
                         ratio(s.noisyFinalBases[i], i == 0 ? s.finalTumorDepth : s.finalNormalDepth)));
            out += buf;
        }
        return out;
    };
    // The record is announced with a zero-based half-open range, while the text below prints the
    // position counted from 1.
    VCFWriter::RecordGuard g(*writer_, s.pos, s.pos + 1);
    g.printf("%s\t%u\t%s\t%c\t%c\t%s\t%s\t%s\t%s\t%s", contig_.c_str(), s.pos + 1, id, s.ref, a.altAllele,
             qual, filter.c_str(), info.c_str(), format.c_str(), sample(0).c_str());
    if (!tn_.normalName_.empty()) g.printf("\t%s", sample(1).c_str());
    g.printf("\n");
}

// Judges each surviving locus from its statistics and the two pileups, then writes it. stage2_ and
// both pileup lists are read with the same index k.
void TNsnv::Engine::callCandidates() {
    for (size_t k = 0; k < stage2_.size(); ++k) {
        const uint32_t i = stage2_[k];
        TNsnvLocusCall call;
        caller_.evaluate(loci_[i], tumorPileups_[k], normalPileups_[k], call, contig_.c_str());
        const bool trace = (call.stat.debugLevel & 1) != 0;
        // In this mode every candidate allele gets a row in the call table and no VCF record is
        // written, because the loop goes on before it reaches the reporting part.
        if (tn_.params_.outAllAllele) {
            // Every candidate allele is traced, as when one is reported.
            if (trace) {
                caller_.computePowers(call);
                traceCandidates(call, -1);
            }
            if (!streams_[kCallStats]) continue;
            const auto* ponEvent = static_cast<const VCFCache::Event*>(call.stat.ponEvent);
            const int observed =
                ponEvent ? observedInNormalsCount(ponEvent->column(VCFCache::Event::INFO)) : 0;
            const CallStatsNames names{contig_, tn_.tumorName_, tn_.normalName_,
                                       static_cast<double>(tn_.params_.contaminationFrac)};
            // The powers are part of the rows, so they have to be in the call before
            // callStatsRow() formats it.
            caller_.computePowers(call);
            for (const auto& a : call.alleles)
                if (a.state == 0)
                    fputs(callStatsRow(names, sequenceContext(ref_, refStart_, call.stat.pos), observed, call,
                                       a)
                              .c_str(),
                          streams_[kCallStats]);
            continue;
        }
        if (trace) traceCandidates(call, -1);
        // At most one allele per locus is reported, the one the caller put in call.reported.
        if (call.writeReported) {
            writeVcfRecord(call, call.alleles[call.reported]);
            if (trace) traceCandidates(call, call.reported);
        }
    }
}

void TNsnv::Engine::traceCandidates(const TNsnvLocusCall& call, int only) const {
    const auto* ponEvent = static_cast<const VCFCache::Event*>(call.stat.ponEvent);
    const int observed = ponEvent ? observedInNormalsCount(ponEvent->column(VCFCache::Event::INFO)) : 0;
    const CallStatsNames names{contig_, tn_.tumorName_, tn_.normalName_,
                               static_cast<double>(tn_.params_.contaminationFrac)};
    // The context is formatted before the lock is taken, and the lock is then held for all rows,
    // so that traces of engines running side by side do not mix.
    const std::string context = sequenceContext(ref_, refStart_, call.stat.pos);
    std::lock_guard<std::mutex> lock(TNsnvDebug::printMutex());
    for (int k = 0; k < 4; ++k) {
        const TNsnvAlleleCall& a = call.alleles[k];
        // With only = 2 the row of allele 2 is printed whatever its state. With only = -1 the
        // alleles still in state 0 are printed, each after its score.
        if (only >= 0 ? k != only : a.state != 0) continue;
        if (only < 0) fprintf(stderr, "candidate score = %.6f\n", a.initTLod);
        fputs(callStatsRow(names, context, observed, call, a).c_str(), stderr);
    }
}

// Processes one window from start up to but not including end. The per-window arrays are rebuilt
// on each call; what lasts across windows are the open temp files, the track writer and the cache
// positions.
void TNsnv::Engine::exec(Locus start, Locus end) {
    static Timer* execTimer = Timer::get("Engine_exec");
    ScopedTimer st(execTimer);
    start_ = start;
    end_ = end;
    // Reads ending before this window's end are no longer needed: the read
    // cache may let them go.
    Algo::Engine::start = end;
    if (start >= end) return;
    const TNsnvParams& P = tn_.params_;
    Locus fetchEnd = end;
    // The last window of a shard is fetched no further than the end of the contig.
    if (end == ctx->shard.end && ctx->contig) fetchEnd = std::min<Locus>(ctx->shard.end, ctx->contig->end);
    std::list<Read*> reads;
    ctx->reads->getReads(start, fetchEnd, static_cast<uint32_t>(tn_.readFlagMask_), reads);
    // Without reads there is nothing to count and no track value to write, unless all loci were
    // asked for.
    if (reads.empty() && !P.outAllLocus) return;

    // Reference window with margins; bases it cannot supply stay N.
    refStart_ = start > 350 ? start - 350 : 0;
    // The window 1000 to 2000 fetches 650 to 2350. Near the contig start the left margin is cut at
    // 0, which also keeps the unsigned subtraction from wrapping round.
    const Locus refEnd = end + 350;
    ref_.assign(refEnd - refStart_, 'N');
    const int got = ctx->reference->fetch(contig_.c_str(), refStart_, refEnd, ref_.data());
    if (got < 0)
        throw RuntimeError(err_msg("%s: cannot read the reference of %s:%u-%u", tn_.name.c_str(),
                                   contig_.c_str(), static_cast<unsigned>(start) + 1,
                                   static_cast<unsigned>(end)));
    // If fewer bases come back than asked for, the window shrinks to them, and refAt() answers N
    // beyond it.
    ref_.resize(static_cast<size_t>(got) < ref_.size() ? static_cast<size_t>(got) : ref_.size());

    const size_t n = end - start;
    loci_.assign(n, TNsnvLocusStat());
    state_.assign(n, 0);
    rank_.assign(n, -1);
    // Resized without clearing, because countOverlapPairs() resets the range of each pair before
    // use.
    pair_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        loci_[i].pos = start + static_cast<uint32_t>(i);
        loci_[i].ref = refAt(start + static_cast<uint32_t>(i));
        // Loci without a coded reference base leave the race at once. Later steps may then use the
        // reference code as a table index.
        if (tables_.baseIndex[static_cast<uint8_t>(loci_[i].ref)] > 3) state_[i] = 1;
    }
    const bool traced = TNsnvDebug::level() != 0 && TNsnvDebug::matches(contig_.c_str(), start, end);
    if (traced) {
        std::lock_guard<std::mutex> lock(TNsnvDebug::printMutex());
        for (size_t i = 0; i < n; ++i)
            if (TNsnvDebug::covers(contig_.c_str(), loci_[i].pos)) {
                loci_[i].debugLevel = TNsnvDebug::level();
                fprintf(stderr, "debugLevel=%d at %s:%lu\n", loci_[i].debugLevel, contig_.c_str(),
                        static_cast<unsigned long>(loci_[i].pos));
            }
    }
    // Known sites inside the interval.
    std::vector<const VCFCache::Event*> events;
    // Marks the loci at which a known variant starts. The ID and the event are kept as pointers
    // into the engine's cache and are used within this window only.
    auto annotate = [&](VCFCache* cache, uint8_t flag) {
        if (!cache) return;
        events.clear();
        cache->advance(start, end);
        cache->fetch(start, end, events);
        for (const auto* e : events) {
            // An event can reach into the window from a start before it; it is skipped, since it
            // belongs to the locus where it starts.
            if (e->pos < 0 || !has(static_cast<uint32_t>(e->pos))) continue;
            TNsnvLocusStat& s = loci_[at(static_cast<uint32_t>(e->pos))];
            s.siteFlags |= flag;
            // If several events share a position, the last one read is kept; with several panel
            // files that is the last file holding the site.
            if (flag == TNsnvLocusStat::kDbsnp) s.dbsnpId = e->column(VCFCache::Event::ID);
            if (flag == TNsnvLocusStat::kPon) s.ponEvent = e;
        }
    };
    // Sites are marked before selectStage1(), which asks isGermlineSite() when it picks the normal
    // depth limit.
    annotate(dbsnp_.get(), TNsnvLocusStat::kDbsnp);
    for (auto& c : cosmic_) annotate(c.get(), TNsnvLocusStat::kCosmic);
    for (auto& c : pon_) annotate(c.get(), TNsnvLocusStat::kPon);

    // The split works on a copy of the list. The full list stays as it is for collectPileups(),
    // which takes all reads.
    std::list<Read*> singles = reads, pairs;
    extractOverlappingPairs(singles, pairs);
    if (traced && (TNsnvDebug::level() & 4)) {
        std::lock_guard<std::mutex> lock(TNsnvDebug::printMutex());
        dumpReadList(stderr, "single", contig_.c_str(), start, end, singles);
        dumpReadList(stderr, "overlaps", contig_.c_str(), start, end, pairs);
    }
    countSingleReads(singles);
    countOverlapPairs(pairs, false);
    selectStage1();
    // Without a remaining candidate the LOD pass is spared. The tracks of the window have already
    // been written by selectStage1().
    if (std::find(state_.begin(), state_.end(), 0u) == state_.end()) return;
    // Singles and pairs together supply the tumor LOD, so both calls have to come before
    // selectStage2() compares it with its limit.
    accumulateReadLods(singles);
    countOverlapPairs(pairs, true);
    selectStage2();
    if (stage2_.empty()) return;
    tumorPileups_.resize(stage2_.size());
    normalPileups_.resize(stage2_.size());
    // Entries left over from the last window are emptied, not replaced, so their storage can be
    // used again.
    for (size_t k = 0; k < stage2_.size(); ++k) {
        tumorPileups_[k].clear();
        normalPileups_[k].clear();
    }
    collectPileups(reads);
    callCandidates();
}

} // namespace quiravel
