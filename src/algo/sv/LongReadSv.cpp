/*
 * Calls insertions and deletions from long reads in stages chosen by the stage parameter: aligned
 * reads become blocks, blocks become signatures, signatures are clustered into candidates, and
 * candidates are filtered and called into a VCF. Two more stages label candidates against a truth
 * set and train the model that filters them. The constructor settles the options and refuses bad
 * input before any read is fetched. Engines then collect blocks and binned depth per shard,
 * merge() gathers them in the shared LongReadSV object, and finish() runs the remaining steps in
 * order. Each step takes what the previous one left in the members or, in a single-stage run,
 * loads it from the file an earlier run wrote.
 */
#include "algo/sv/LongReadSv.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <tuple>

#include <sys/stat.h>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/CommandLineHeader.h"
#include "algo/OptionParser.h"
#include "algo/sv/CandidateModel.h"
#include "algo/sv/CandidateModelTrain.h"
#include "algo/sv/SVCalledCandidate.h"
#include "algo/sv/SvCaller.h"
#include "algo/sv/SvCluster.h"
#include "algo/sv/SvConsensusEngine.h"
#include "algo/sv/SvHeap.h"
#include "algo/sv/SvTruth.h"
#include "algo/vcall/HapBamWriter.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/ProcessInfo.h"
#include "base/StreamText.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/filter/ReadFlagMask.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/OutputFile.h"
#include "readdata/io/RunInputs.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

namespace {

// Gives "." for a bare name and "/" for a file in the root, so the result can always be passed to
// stat() or realpath(): "out.vcf" gives ".", "/out.vcf" gives "/", "/a/out.vcf" gives "/a".
std::string dirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The resolved name a path has or would have: its directory resolved.
std::string resolvedPath(const std::string& path) {
    // Kept apart from dirOf() because the file name part is needed as well; without a slash the
    // whole path is the name.
    const size_t slash = path.rfind('/');
    // Only the directory is resolved, as realpath() fails on a file that does not exist yet. With
    // a null buffer it allocates the result, which has to be freed here.
    char* real = realpath(dirOf(path).c_str(), nullptr);
    // A directory that cannot be resolved leaves the path as it was spelled, so samePath() then
    // compares plain text.
    if (!real) return path;
    std::string out = std::string(real) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
    free(real);
    return out;
}

// stat() follows symbolic links, so a link to a directory counts as a directory.
bool existingDirOf(const std::string& path) {
    struct stat st;
    return stat(dirOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Two names of one file: the same file on disk, or the same resolved name.
bool samePath(const std::string& a, const std::string& b) {
    // Device and inode together identify a file, so hard links and symbolic links to one file are
    // found equal although their names differ.
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Reached when at least one of the two does not exist yet, which is usual for outputs; only
    // the names can be compared then.
    return resolvedPath(a) == resolvedPath(b);
}

// The cast is unchecked: it holds because the option table is read only by the LongReadSV
// constructor, which passes itself.
LongReadSV& svOf(Algo& a) {
    return static_cast<LongReadSV&>(a);
}

// Options whose values the algorithm checks itself, with its own message.
bool ownCheck(const char* option) {
    // These have to be spelled exactly as in the option table below; a name that matches no row
    // changes nothing, and its option keeps the common messages.
    static const char* const names[] = {"min_map_qual", "min_sv_size", "max_sv_size",
                                        "min_dp",       "min_af",      "min_sv_cluster"};
    for (const char* n : names)
        if (strcmp(n, option) == 0) return true;
    return false;
}

const NumberRule kSvNumbers{optionValueMessages(nullptr)};

// The numbers of those options: every unusable one is invalid, named with
// the value as given, a real beyond a double too.
constexpr NumberMessages kOwnCheckMessages{
    IntSyntax::Decimal,   "%s: invalid %s %s", "%s: invalid %s %s", nullptr, ErrorKind::InvalidArgument, true,
    RealOverflow::Invalid};
// Rows keep a pointer to this rule, so it needs static storage; a local rule would leave them
// dangling.
const NumberRule kOwnCheckNumbers{kOwnCheckMessages};

// The rows, those of the options checked with their own message reading by
// kOwnCheckNumbers.
std::vector<AlgoOptionRow> withOwnChecks(std::vector<AlgoOptionRow> rows) {
    // The rows came in by value, so the change touches this copy alone. Rows not named in
    // ownCheck() keep the rule they were made with and fall under the table's kSvNumbers.
    for (AlgoOptionRow& row : rows)
        if (ownCheck(row.spec.name)) row.rule = &kOwnCheckNumbers;
    return rows;
}

// The member pointer is a template argument, so one template serves each numeric option and the
// table needs no setter written by hand. The conversion follows the type of the field, not the
// ValueKind of the row, so the two have to agree: a floating-point field reads v.real, and a row
// of kind Int would leave that unset.
template <auto Field>
void setParam(Algo& a, const OptionValue& v) {
    auto& field = svOf(a).param.*Field;
    using F = std::remove_reference_t<decltype(field)>;
    // A bool takes any non-zero integer as true; the branches are chosen at compile time, so the
    // unused ones cost nothing.
    if constexpr (std::is_same_v<F, bool>)
        field = v.integer != 0;
    else if constexpr (std::is_floating_point_v<F>)
        field = static_cast<F>(v.real);
    else
        field = static_cast<F>(v.integer);
}

// Stores the text as given. Whether the file can be read is decided by the row's ValueKind or, for
// the signature and candidate files, later in the constructor.
template <std::string LongReadSV::*Field>
void setFile(Algo& a, const OptionValue& v) {
    svOf(a).*Field = v.text;
}

using P = LongReadSvParam;

// The table is built on the first call and kept for the rest of the process. A new option needs a
// row here and a field in LongReadSvParam or LongReadSV to receive it; the two numbers in a row
// are the lowest and highest value it takes.
const AlgoOptionTable& svOptions() {
    static const AlgoOptionTable table(
        withOwnChecks({
            {{"min_map_qual", 1, 0, "Minimum read mapping quality (default: 20)"},
             ValueKind::Int,
             0,
             255,
             setParam<&P::min_map_qual>},
            {{"read_flag_mask", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // The mask held so far and the fixed bits go in with the text, so the outcome may
                 // depend on both and not on the text alone.
                 P& p = svOf(a).param;
                 p.read_flag_mask = static_cast<uint32_t>(parseReadFlagMask(
                     static_cast<int>(p.read_flag_mask), v.text, static_cast<int>(p.read_flag_fixed)));
             }},
            {{"min_sv_size", 1, 0, "Minimum sv size (default: 40)"},
             ValueKind::Int,
             0,
             kAnyIntMax,
             setParam<&P::min_sv_size>},
            {{"max_sv_size", 1, 0, nullptr}, ValueKind::Int, 0, kAnyIntMax, setParam<&P::max_sv_size>},
            {{"max_bnd_off_dist", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             setParam<&P::max_bnd_off_dist>},
            {{"min_bridge", 1, 0, nullptr}, ValueKind::Int, kAnyIntMin, kAnyIntMax, setParam<&P::min_bridge>},
            // An empty group would name a signature that does not exist.
            {{"min_sv_cluster", 1, 0, nullptr}, ValueKind::Int, 1, kAnyIntMax, setParam<&P::min_sv_cluster>},
            {{"stage", 1, 0,
              "Stage: 0 signatures, 1 candidates, 2 calls, -1 stages 0 to 2 in one\npass, 99 training "
              "tables, 98 the model (default: -1)"},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             setParam<&P::stage>},
            {{"debug", 1, 0, nullptr}, ValueKind::Int, kAnyIntMin, kAnyIntMax, setParam<&P::debug>},
            {{"candidate", 1, 0, "Candidate file, written by stage 1, read by stages 2 and 99"},
             ValueKind::PlainText,
             0,
             0,
             setFile<&LongReadSV::candidate>},
            {{"signature", 1, 0, "Signature file (and .align, .cov), written by stage 0, read by\nstage 1"},
             ValueKind::PlainText,
             0,
             0,
             setFile<&LongReadSV::signature>},
            {{"min_dp", 1, 0, "Minimum depth (default: 2)"},
             ValueKind::Int,
             0,
             kAnyIntMax,
             setParam<&P::min_dp>},
            {{"min_af", 1, 0, "Minimum af (default 0.15)"}, ValueKind::Real, 0, 1, setParam<&P::min_af>},
            {{"max_var_size_bndf", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             setParam<&P::max_var_size_bndf>},
            {{"max_depth", 1, 0, nullptr}, ValueKind::Int, kAnyIntMin, kAnyIntMax, setParam<&P::max_depth>},
            {{"indel_ignore_bnd", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             setParam<&P::indel_ignore_bnd>},
            {{"bam_output", 1, 0, "Haplotype BAM of the called windows (stages -1 and 2, group_mode 0)"},
             ValueKind::PlainText,
             0,
             0,
             setFile<&LongReadSV::bam_output>},
            {{"ignore_bnd", 1, 0, nullptr}, ValueKind::Int, kAnyIntMin, kAnyIntMax, setParam<&P::ignore_bnd>},
            {{"group_shard_size", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             setParam<&P::group_shard_size>},
            {{"truth_bed", 1, 0, "Stage 99: regions of the truth set (BED)"},
             ValueKind::ReadPath,
             0,
             0,
             setFile<&LongReadSV::truth_bed>},
            {{"truth_vcf", 1, 0, "Stage 99: the truth set (VCF)"},
             ValueKind::ReadPath,
             0,
             0,
             setFile<&LongReadSV::truth_vcf>,
             kVcfIndexSuffixes},
            {{"train_param", 1, 0, "Stage 98: training parameters (JSON); the output is the model"},
             ValueKind::ReadPath,
             0,
             0,
             setFile<&LongReadSV::train_param>},
            {{"model", 1, 0, "Model file name (stages -1 and 2), made by stage 98"},
             ValueKind::ReadPath,
             0,
             0,
             setFile<&LongReadSV::model>},
            {{"debug_group", 1, 0, nullptr},
             ValueKind::Int,
             kAnyIntMin,
             kAnyIntMax,
             setParam<&P::debug_group>},
        }),
        kSvNumbers);
    return table;
}

// This is a format string with two %s places, so a percent sign added to the text has to be
// doubled.
const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] output.vcf[.gz]\n\n"
                      "Calls insertions and deletions only: calling keeps the candidates whose two\n"
                      "breakends lie on one contig with opposite strands (a tandem duplication comes\n"
                      "out as an insertion; inversions and translocations are not reported), on\n"
                      "contigs whose names have at most 5 characters.\n\n";

TemplateAlgoBuilder<LongReadSV> longReadSvBuilder("LongReadSV", "LongReadSV");

Timer* timerNamed(const char* name) {
    return Timer::get(name);
}

// Shifting by 20 turns bytes into MiB, rounding down: 3221225472 bytes give 3072.
int peakMiB() {
    return static_cast<int>(peakMemoryBytes() >> 20);
}

} // namespace

// A file written through OutputFile with stdio, published by the caller.
class LongReadSV::TextOut {
public:
    // Opens the working file at once and throws if that fails, so an existing object always has a
    // stream to write to.
    explicit TextOut(const std::string& path);
    // Closes the stream if close() was not reached, as when an exception unwinds. It publishes
    // nothing.
    ~TextOut();
    // A short write is remembered in ok_ and later writes are skipped, so callers need no check
    // per line; close() reports the failure.
    void write(const void* data, size_t n) {
        if (ok_ && fwrite(data, 1, n, fp_) != n) ok_ = false;
    }
    void write(const std::string& s) { write(s.data(), s.size()); }
    // Closes the data; the caller publishes once every file of the set is
    // complete.
    void close();
    // To be called only after close() has returned: until then part of the data may still sit in
    // the stdio buffer.
    void publish() { file_.publish(); }

private:
    // Declared before fp_ and destroyed after the destructor body has run, so the stream is closed
    // before the OutputFile goes.
    OutputFile file_;
    // Null once the stream has been closed, which is how the destructor knows there is nothing
    // left to do.
    FILE* fp_ = nullptr;
    // Turns false on the first failed write and never goes back to true.
    bool ok_ = true;
};

// The data goes to the working path, while the message names the path the user asked for.
LongReadSV::TextOut::TextOut(const std::string& path) : file_(path) {
    fp_ = fopen(file_.workingPath().c_str(), "wb");
    if (!fp_) throw RuntimeError(err_msg("Failed to open %s: %s\n", path.c_str(), strerror(errno)));
}

LongReadSV::TextOut::~TextOut() {
    if (fp_) fclose(fp_);
}

// Must be called once: a second call would pass a null stream to fclose().
void LongReadSV::TextOut::close() {
    // fclose() writes out what is still buffered, so a full disk may show only here; its result
    // counts as much as that of the writes.
    const bool closed = fclose(fp_) == 0;
    // Cleared before the throw below, or the destructor would close the same stream twice.
    fp_ = nullptr;
    if (!ok_ || !closed)
        throw RuntimeError(err_msg("Failed to write to %s: %s\n", file_.path().c_str(), strerror(errno)));
}

namespace {

// Orders records by read name first, which brings all records of one read together as collect()
// and writeAlign() need. The first and last block then decide, so that the order of a read's
// records does not hang on the order in which shards were merged.
bool readsLess(const ReadBlocks& a, const ReadBlocks& b) {
    const int c = a.name.compare(b.name);
    if (c != 0) return c < 0;
    // front() and back() are undefined on an empty vector, so every record that gets here needs at
    // least one block.
    const AlignedBlock &af = a.blocks.front(), &bf = b.blocks.front(), &al = a.blocks.back(),
                       &bl = b.blocks.back();
    return std::tie(af.tid, af.q_start, af.q_end, af.ref_start, af.ref_end, al.tid, al.q_start, al.q_end,
                    al.ref_start, al.ref_end) < std::tie(bf.tid, bf.q_start, bf.q_end, bf.ref_start,
                                                         bf.ref_end, bl.tid, bl.q_start, bl.q_end,
                                                         bl.ref_start, bl.ref_end);
}

// A link from the end of one aligned piece to the start of the next.
SvEdgeSignature link(const AlignedBlock& prev, const AlignedBlock& next, const std::string& name) {
    // Joins the end of prev to the start of next. Two forward pieces get opposite strand values,
    // the pattern later read as an insertion or deletion. With prev ending at reference 2000 and
    // read 1000, and next starting at reference 2500 and read 1000, the ends are 2000 and 2500
    // with svlen 0: 500 reference bases are missing from the read. With next at reference 2000 and
    // read 1300, the ends coincide and svlen is 300: an insertion.
    SvEdgeSignature s;
    s.bnds[0] = {prev.tid, prev.ref_end, prev.ref_start < prev.ref_end};
    s.bnds[1] = {next.tid, next.ref_start, next.ref_end < next.ref_start};
    // The read bases between the two pieces; negative when the pieces overlap on the read.
    s.svlen = next.q_start - prev.q_end;
    // True marks a link between two pieces; collect() uses false for the extent of a single
    // aligned block.
    s.kind = true;
    s.normalize();
    s.rname = name;
    return s;
}

} // namespace

// Folds the mean m of n new reads into a running mean, weighted by read counts. With avg 10000
// over 300 reads and m 20000 over 100, w is 0.75, avg becomes 5000 + 7500 = 12500 and parsed
// becomes 400. With parsed 0 the result is m. Both counts at zero would divide zero by zero, so
// callers fold only when n is above zero. The fraction is dropped at every fold.
void LongReadSV::foldReadLength(uint64_t& avg, uint64_t& parsed, uint64_t m, uint64_t n) {
    const double w = static_cast<double>(parsed) / static_cast<double>(parsed + n);
    avg = static_cast<uint64_t>(static_cast<double>(m) * (1 - w) + static_cast<double>(avg) * w);
    parsed += n;
}

// Order matters throughout: options are read first, then the stage is settled, then the model may
// change parameters, and only then are contigs, inputs and outputs checked. All changes to param
// belong here, since each engine takes a copy of it when it is created.
LongReadSV::LongReadSV(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : "LongReadSV") {
    // Taken before option parsing, which reorders argv.
    addCommandLineHeader(header, name, quotedCommandLine(ctx, argc, argv));
    // Built word by word because each argument passes through redactCommandWord() before it is
    // stored; the text ends up in the program record of the haplotype BAM.
    std::string bamCommandLine = ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i) bamCommandLine += " " + redactCommandWord(argv[i]);
    // When read() returns false the constructor stops here, with no output name, contig list or
    // input check done.
    if (!svOptions().read(*this, argc, argv, kUsage)) return;
    output = requireOutput(*this, argc, argv, kMissingOutput, MessageText::Plain, AfterOutput::TakenByCaller);
    // A reference, so that the change to 98 below reaches param, where the engines and finish()
    // look for the stage.
    int32_t& stage = param.stage;
    // Giving training parameters selects stage 98 by itself; an explicit stage other than that or
    // the default contradicts it and is refused.
    if (!train_param.empty()) {
        if (stage != -1 && stage != 98) throw InvalidArgument(name + ": invaid stage with --train_param");
        stage = 98;
    } else {
        if (stage != -1 && stage != 0 && stage != 1 && stage != 2 && stage != 98 && stage != 99)
            throw InvalidArgument(name + ": invaid stage");
        // Stage -1 with debug writes the signature and candidates files too:
        // refused now rather than after the read pass.
        const bool debugFiles = stage == -1 && param.debug != 0;
        // Stage 0 writes the signature file and stage 1 reads it, so both need its name. A
        // one-pass run keeps signatures in memory and needs it only for debugging.
        if ((stage == 0 || stage == 1 || debugFiles) && signature.empty())
            throw InvalidArgument(name + ": missing signature file");
        // Stage 1 writes this file; stages 2 and 99 read it.
        if ((stage == 1 || stage == 2 || stage == 99 || debugFiles) && candidate.empty())
            throw InvalidArgument(name + ": missing candidate file");
    }
    if (!model.empty()) {
        // Loaded during set-up because the model also carries call_mode and group_mode, which have
        // to be in param before engines copy it.
        model_.loadModel(model);
        header.add("QuiravelModelID", model_.id.c_str());
        // Training refuses a key calling does not read; a model trained
        // before it did may hold one (a misspelt key): its setting stays
        // at the default, which the user is told.
        const std::vector<std::string>& taken = CandidateModel::otherOptionKeys();
        // Gathered first and sorted afterwards, so the warnings come in a fixed order whatever
        // order the options are stored in.
        std::vector<std::string> unread;
        for (const auto& kv : model_.otherOptions)
            if (std::find(taken.begin(), taken.end(), kv.first) == taken.end()) unread.push_back(kv.first);
        std::sort(unread.begin(), unread.end());
        std::string reads;
        for (const std::string& key : taken) reads += (reads.empty() ? "" : ", ") + key;
        for (const std::string& key : unread)
            fprintf(stderr,
                    "Warning: %s: the model file %s holds the other option %s, which calling does not read: "
                    "it is ignored (calling reads %s)\n",
                    name.c_str(), model.c_str(), key.c_str(), reads.c_str());
        for (const char* key : {"call_mode", "group_mode"}) {
            const auto it = model_.otherOptions.find(key);
            // A model without the key leaves the parameter at the value it has.
            if (it == model_.otherOptions.end()) continue;
            // The reference is handed to the two functions below, and that is how the model's
            // value gets into param: nothing here assigns it directly.
            int32_t& setting = strcmp(key, "call_mode") == 0 ? param.call_mode : param.group_mode;
            // An empty answer means that the value is usable.
            const std::string why = CandidateModel::otherOptionProblem(key, it->second, setting);
            if (!why.empty() && CandidateModel::earlierOptionForm(key, it->second, setting)) {
                // Trained by an earlier release, which took such a form: it
                // calls as it did then.
                fprintf(
                    stderr,
                    "Warning: %s: the model file %s holds %s \"%s\", which is read as %d: train the model "
                    "again to write it as %d\n",
                    name.c_str(), model.c_str(), key, it->second.c_str(), setting, setting);
                continue;
            }
            // Only a value that is neither usable now nor an accepted earlier form ends the run.
            if (!why.empty())
                throw InvalidArgument(name + ": The model file " + model + " is invalid, " + key + " " +
                                      it->second + " " + why);
        }
    } else if (stage == -1 || stage == 2) {
        // Calling filters its candidates with the model, so it cannot start without one; the other
        // stages can.
        throw InvalidArgument(name + ": missing model file");
    }
    // Has to come after the model is loaded, since call_mode may come from there.
    if (param.call_mode == 1) param.min_long_del_len = 2000;
    if (stage == 99) {
        if (truth_bed.empty()) throw InvalidArgument(name + ": missing truth_bed file");
        if (truth_vcf.empty()) throw InvalidArgument(name + ": missing truth_vcf file");
    }
    if (stage == 98 && train_param.empty()) throw InvalidArgument(name + ": missing train config file");
    // Stage 2 is counted in although its engines skip the reads: callCandidates() fetches them
    // later for the consensus engines.
    const bool readPass = stage == -1 || stage == 0 || stage == 2;
    // Tested before the two single cases, so that a run lacking both inputs is told of both at
    // once.
    if (readPass && !ctx.reference && !ctx.reads)
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", name.c_str()));
    if (!ctx.reference) throw InvalidArgument(err_msg("%s: Missing reference", name.c_str()));
    if (readPass && !ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    if (stage == -1 || stage == 2) {
        // Reads without a header count as zero samples and pass; only more than one sample is
        // refused.
        const ReadFileHeader* rh = ctx.reads ? ctx.reads->getHeader() : nullptr;
        const size_t samples = rh ? rh->samples.size() : 0;
        if (samples > 1)
            throw InvalidArgument(err_msg("%s: only one sample is supported, found %d", name.c_str(),
                                          static_cast<int>(samples)));
        VCFWriter::checkOutputName(name, output);
    }

    // The position in contigs is the tid used everywhere here: contigMap gives it by name, and
    // contig_coverage and the per-contig lists of stage 99 are indexed by it.
    ctx.reference->getContigs(contigs, contigMap);
    contig_coverage.resize(contigs.size());
    // Two bins more than the division gives leave room for the last partial bin and the spare one
    // that an engine's array may hold. With bins of 100 bases and a contig ending at 1050 there
    // are 12 bins, 0 to 11, and a shard running to 1050 fills up to index 11. cov_bin_size must
    // not be zero.
    for (size_t i = 0; i < contigs.size(); ++i)
        contig_coverage[i].assign(contigs[i].end / static_cast<uint32_t>(param.cov_bin_size) + 2, 0);

    // Inputs are registered, and outputs checked against them, before
    // anything runs: no output may overwrite an input.
    // The signature and candidate files are read in some stages and written
    // in others, so their rows take them as text and they are checked here.
    // Files read only once the run is under way are opened now too: one that
    // cannot be read fails the set-up with its reader's message.
    static const char* const kCoverageBeside[] = {".cov", nullptr};
    // Really opens the file instead of only looking it up, so one that exists but may not be read
    // fails here too.
    auto readable = [](const std::string& path) {
        // A pipe is left to its reader: an open here would wait for its
        // writer, and its close would lose what the writer gave.
        if (StreamText::isStream(path)) return true;
        FILE* f = fopen(path.c_str(), "r");
        if (f) fclose(f);
        return f != nullptr;
    };
    // The .align file that stage 0 writes beside these two is not read by stage 1, so it is not
    // asked for.
    if (stage == 1) {
        AlgoOptionTable::checkReadPath(name, "signature", signature.c_str(), kCoverageBeside);
        if (!readable(signature))
            throw InvalidArgument(name + ": can't open signature align file " + signature);
        if (!readable(signature + ".cov"))
            throw InvalidArgument(name + ": can't open coverage file " + signature + ".cov");
    }
    if (stage == 2 || stage == 99) {
        AlgoOptionTable::checkReadPath(name, "candidate", candidate.c_str());
        if (!readable(candidate)) throw RuntimeError(name + ": Failed to open candidate file");
    }
    if (stage == 98) {
        // Checked now: a bad parameter file fails before anything runs.
        CandidateModelTrain(1).checkParamFile(train_param);
    }
    // Names put into this list get the input, folder and haplotype BAM checks below. A stage that
    // comes to write another file has to add its name here, or that file gets none of them.
    std::vector<std::string> outputs;
    if (stage == 0) outputs = {signature, signature + ".align", signature + ".cov"};
    if (stage == 1) outputs = {candidate};
    // In stage 99 the candidate name has two uses: it is the file read and the prefix of the four
    // tables written.
    if (stage == 99)
        outputs = {candidate + "_all.csv", candidate + "_train.csv", candidate + "_valid.csv",
                   candidate + "_test.csv"};
    if (stage == 98) outputs = {output};
    if (stage == -1 || stage == 2) {
        outputs = {output, output + ".tbi", output + ".idx"};
        // The .call file is written only in stage 2 or with debug on, but its name is reserved in
        // either case.
        if (!candidate.empty()) {
            outputs.push_back(candidate + ".apply");
            outputs.push_back(candidate + ".call");
        }
    }
    // In the other stages bam_output is ignored: hapWriter_ stays null, which init() and
    // callCandidates() test for.
    if ((stage == -1 || stage == 2) && !bam_output.empty()) {
        // Refused before the read pass: a clash would otherwise show only
        // when the outputs are written.
        if (!existingDirOf(bam_output))
            throw InvalidArgument(err_msg("%s: cannot write bam output %s: no such directory", name.c_str(),
                                          bam_output.c_str()));
        // The BAM and its index are each compared with every other output by file identity, so a
        // clash through a link or another spelling of the directory is found as well.
        for (const std::string& own : {bam_output, bam_output + ".bai"})
            for (const std::string& out : outputs)
                if (samePath(own, out))
                    throw InvalidArgument(name + ": bam output " + bam_output + " collides with output " +
                                          out);
        // Added only after the comparison above, or each name would collide with itself.
        outputs.push_back(bam_output);
        outputs.push_back(bam_output + ".bai");
        OutputHeader oh(ctx.reads->getHeader());
        oh.addProgramRecord("quiravel-LongReadSV", bamCommandLine, "");
        // The writer is made here but opened in init(), so the checks that follow run before it is
        // opened.
        hapWriter_ =
            std::make_unique<HapBamWriter>(*ctx.reads->getHeader(), oh, std::map<std::string, std::string>());
    }
    for (const std::string& out : outputs)
        if (!RunInputs::inputAt(out).empty())
            throw InvalidArgument(name + ": output file " + out + " is also an input");
    // Each stage writes its outputs only after it has read everything: a
    // folder that does not exist or takes no new files is refused now.
    for (const std::string& out : outputs) RunInputs::checkOutputAhead(out);
    // The truth set is read by region: one without an index is refused now,
    // in its reader's words, not after the candidates are read.
    if (stage == 99 && RunInputs::lacksIndex(truth_vcf)) {
        // The probe is opened only to get the reader's own explanation, which its exception
        // carries; an open that succeeds lets the set-up go on.
        try {
            VCFCache probe(truth_vcf.c_str());
        } catch (const Exception& e) {
            throw InvalidArgument(name + ": cannot read the truth_vcf file " + truth_vcf +
                                  " by region: " + e.what());
        }
    }
}

// Opens the haplotype BAM made ready by the constructor, once the base class has been initialised.
void LongReadSV::init() {
    Algo::init();
    if (hapWriter_) hapWriter_->open(bam_output.c_str());
}

// Defined here because destroying a unique_ptr to HapBamWriter needs the complete type, which is
// included above.
LongReadSV::~LongReadSV() = default;

// Hands a newly allocated engine to the caller, which has to delete it.
Algo::Engine* LongReadSV::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

// The engine inherits the parameters as its own copy, taken at this moment. It can read them
// without going through the shared object, but a later change to algo.param does not reach it.
LongReadSV::Engine::Engine(const AlgoContext& ctx, LongReadSV& algo)
    : Algo::Engine(ctx, algo), LongReadSvParam(algo.param) {}

// Prepares the engine for one shard. It has to run before exec(), because the depth array is sized
// for the shard and result() takes the previous one away.
void LongReadSV::Engine::init() {
    Algo::Engine::init();
    blocks.clear();
    const LongReadSV& sv = static_cast<const LongReadSV&>(*algo);
    // A shard without a contig, or with one the reference does not list, gets tid_ -1, and exec()
    // then collects nothing.
    const auto it = ctx->shard.contig ? sv.contigMap.find(ctx->shard.contig) : sv.contigMap.end();
    tid_ = it == sv.contigMap.end() ? -1 : it->second;
    const uint64_t B = static_cast<uint64_t>(cov_bin_size);
    const uint64_t s = ctx->shard.start, e = ctx->shard.end;
    // Sizes the array from the shard's first bin to its last, with at times one spare bin. For
    // bins of 100 and a shard from 250 to 1050, last is (1049 + 99) / 100 = 11 and the first bin
    // is 2, which makes 10 bins.
    const uint64_t last = e > 0 ? (e - 1 + B - 1) / B : 0;
    coverage.assign(last - s / B + 1, 0);
    avg_read_len = 0;
    parsed_reads = 0;
}

// Handles one window of the shard, from s up to but not including e. Depth counts each read
// overlapping the window, while read length and blocks come only from reads that start in it.
void LongReadSV::Engine::exec(Locus s, Locus e) {
    // Set before the early returns, so start moves on to the window's end even in stages that
    // collect nothing here.
    start = e;
    if (stage != -1 && stage != 0) return;
    if (tid_ < 0 || !ctx->reads) return;
    // Static, so each timer is looked up once and then used by all engines.
    static Timer* const fetchTimer = timerNamed("fetch");
    static Timer* const coverageTimer = timerNamed("coverage");
    static Timer* const parseTimer = timerNamed("parseRead");
    reads_.clear();
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(s, e, read_flag_mask, reads_);
    }
    // This debug value stops after the fetch, leaving depth, read length and blocks untouched.
    if (debug == 255) return;
    const uint64_t B = static_cast<uint64_t>(cov_bin_size);
    // coverage starts at the shard's first bin, not at the contig's, so this has to be taken off
    // each bin number.
    const uint64_t shardBin = ctx->shard.start / B;
    {
        ScopedTimer t(coverageTimer);
        for (const Read* r : reads_) {
            if (r->mapq < min_map_qual) continue;
            // Cut to both shard and window, so a read reaching over an edge adds only its part
            // inside. The cut also keeps lo at or above the shard's start, so the subtraction of
            // shardBin below cannot wrap.
            const uint64_t lo = std::max<uint64_t>({r->pos, ctx->shard.start, s});
            const uint64_t hi = std::min<uint64_t>({r->end, ctx->shard.end, e});
            if (hi <= lo) continue;
            // Each bin the piece touches counts once, however little of it is covered. With bins
            // of 100, a piece from 250 to 430 raises bins 2, 3 and 4.
            for (uint64_t bin = lo / B; bin < (hi + B - 1) / B; ++bin) {
                const uint64_t at = bin - shardBin;
                if (at < coverage.size()) ++coverage[at];
            }
        }
    }
    ScopedTimer t(parseTimer);
    uint64_t n = 0, total = 0;
    for (const Read* r : reads_) {
        // A read belongs to the window holding its start. A long read fetched again in later
        // windows is thereby not parsed or counted a second time.
        if (r->mapq < min_map_qual || r->pos < s || r->pos >= e) continue;
        // Counted before parsing, so reads that yield no blocks still enter the mean length.
        ++n;
        int lead = 0, trail = 0;
        r->getHardClips(lead, trail);
        // Hard-clipped bases are absent from the record's sequence and are added back, which gives
        // the length of the whole read.
        total += static_cast<uint64_t>(r->len) + static_cast<uint64_t>(lead) + static_cast<uint64_t>(trail);
        ReadBlocks rb;
        // Only records for which parse() returns true are kept; the sorting and collect() rely on
        // those having blocks.
        if (rb.parse(*r, tid_, min_sv_size)) blocks.push_back(std::move(rb));
    }
    // total / n is the window's mean, rounded down. The test keeps an empty window from dividing
    // by zero.
    if (n > 0) foldReadLength(avg_read_len, parsed_reads, total / n, n);
    reads_.clear();
}

// Swaps the collected data out instead of copying it. The engine is left with empty vectors, and
// init() sets them up again for the next shard.
Algo::Result* LongReadSV::Engine::result() {
    auto* r = new LongReadSV::Result;
    r->blocks.swap(blocks);
    r->coverage.swap(coverage);
    r->avg_read_len = avg_read_len;
    r->parsed_reads = parsed_reads;
    return r;
}

// A rough figure for memory use: a fixed part, 128 bytes per record and 8 per depth bin. 1000
// records and 500 bins give 1024 + 128000 + 4000 = 133024. What the records hold on the heap is
// not measured.
int64_t LongReadSV::Result::size() const {
    return 1024 + static_cast<int64_t>(blocks.size()) * 128 + static_cast<int64_t>(coverage.size()) * 8;
}

// Moves one shard's result into the shared members. There is no lock here, so two results must not
// be merged at the same time.
void LongReadSV::merge(const Shard& shard, Algo::Result* result) {
    // Takes ownership first, so the result is freed on every way out, an exception included.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    for (ReadBlocks& b : r->blocks) readBlocks.push_back(std::move(b));
    const auto it = shard.contig ? contigMap.find(shard.contig) : contigMap.end();
    if (it != contigMap.end() && !r->coverage.empty()) {
        std::vector<uint64_t>& c = contig_coverage[static_cast<size_t>(it->second)];
        // The contig bin that matches index 0 of the shard's array; it has to be computed as in
        // Engine::init(), by rounding down.
        const size_t first = shard.start / static_cast<uint32_t>(param.cov_bin_size);
        if (c.size() < first + r->coverage.size())
            fprintf(stderr,
                    "Assertion failed : shard %s:%d-%d coverage.size()%d >= shard_s_idx %d + "
                    "r->coverage.size() %d",
                    shard.contig, static_cast<int>(shard.start), static_cast<int>(shard.end),
                    static_cast<int>(c.size()), static_cast<int>(first),
                    static_cast<int>(r->coverage.size()));
        // Bins are assigned, not added, so where two shards touch the same bin the one merged
        // later sets it. The second bound keeps the copy inside the contig's array after the
        // message above, which does not stop the run.
        for (size_t k = 0; k < r->coverage.size() && first + k < c.size(); ++k) c[first + k] = r->coverage[k];
    }
    // A shard without parsed reads is left out; folding it before any other would divide zero by
    // zero.
    if (r->parsed_reads > 0) foldReadLength(avg_read_len, parsed_reads, r->avg_read_len, r->parsed_reads);
}

// Runs the steps that need the data of all shards, so it must come after the last merge(). In a
// one-pass run the first three steps follow each other through the members; a single stage runs
// just its own.
void LongReadSV::finish() {
    const int32_t stage = param.stage;
    if (stage == -1 || stage == 0) {
        collect();
        fprintf(stderr, "Parsed reads %d, avg_read_len %d\n", static_cast<int>(parsed_reads),
                static_cast<int>(avg_read_len));
    }
    if (stage == -1 || stage == 1) clusterSignatures();
    if (stage == -1 || stage == 2) {
        // The signatures have become candidates: calling needs only those.
        std::deque<SvEdgeSignature>().swap(signatures);
        callCandidates();
    }
    if (stage == 99) exportTrainingData();
    if (stage == 98) trainModel();
}

// Turns the blocks of all reads into signatures of three sorts: the extent of a block, the link
// between neighbouring blocks of one record, and the link between records of one read that meet on
// the read. In stage 0, or with debug in a one-pass run, it also writes the three stage files.
void LongReadSV::collect() {
    // Brings the records of a read next to each other, which the grouping below and the numbering
    // in writeAlign() depend on.
    std::sort(readBlocks.begin(), readBlocks.end(), readsLess);
    const int32_t minSv = param.min_sv_size;
    // A whole record taken as one piece, from the start of its first block to the end of its last.
    struct Span {
        int32_t tid;
        uint32_t ref_start, ref_end;
        int32_t q_start, q_end;
    };
    for (size_t b = 0; b < readBlocks.size();) {
        // Records b up to e share one read name.
        size_t e = b + 1;
        while (e < readBlocks.size() && readBlocks[e].name == readBlocks[b].name) ++e;
        const std::string& rname = readBlocks[b].name;
        for (size_t k = b; k < e; ++k) {
            const ReadBlocks& rec = readBlocks[k];
            const size_t n = rec.blocks.size();
            for (size_t j = 0; j < n; ++j) {
                const AlignedBlock& blk = rec.blocks[j];
                // A first block starting within min_sv_size of the read's beginning gives no
                // extent signature, and neither does a last block ending that close to the read's
                // end. With 40 and a read of 10000, a first block starting at 10 and a last one
                // ending at 9980 are both passed over, while a start at 500 is kept. A single
                // block has to pass both tests.
                if (j == 0 && blk.q_start < minSv) continue;
                if (j == n - 1 && blk.q_end > rec.read_len - minSv) continue;
                SvEdgeSignature s;
                // The strands are the reverse of those in link(): for a forward block the start
                // gets false and the end true.
                s.bnds[0] = {blk.tid, blk.ref_start, blk.ref_end < blk.ref_start};
                s.bnds[1] = {blk.tid, blk.ref_end, blk.ref_start < blk.ref_end};
                s.svlen = blk.q_end - blk.q_start;
                // False marks a block's extent. Such entries are clustered with the rest, but the
                // candidate tally and the training export pass over them.
                s.kind = false;
                s.normalize();
                s.rname = rname;
                signatures.push_back(std::move(s));
            }
            // Starts at 1, so a record with a single block yields no link.
            for (size_t j = 1; j < n; ++j) {
                const AlignedBlock &prev = rec.blocks[j - 1], &next = rec.blocks[j];
                // Blocks of one record share contig and direction by parsing.
                QV_CHECK(prev.tid == next.tid);
                QV_CHECK(prev.isRefNeg() == next.isRefNeg());
                signatures.push_back(link(prev, next, rname));
            }
        }
        if (e - b > 1) {
            std::vector<Span> spans;
            for (size_t k = b; k < e; ++k) {
                const ReadBlocks& rec = readBlocks[k];
                Span s{rec.blocks.front().tid, rec.blocks.front().ref_start, rec.blocks.back().ref_end,
                       rec.blocks.front().q_start, rec.blocks.back().q_end};
                // Where the read coordinates run downwards, both pairs are turned round, so that q
                // always rises and the reference direction alone carries the strand. A piece at
                // reference 100 to 900 and read 800 to 0 becomes reference 900 to 100 and read 0
                // to 800.
                if (s.q_end < s.q_start) {
                    std::swap(s.q_start, s.q_end);
                    std::swap(s.ref_start, s.ref_end);
                }
                spans.push_back(s);
            }
            // Puts the pieces in their order along the read. All fields take part, so pieces
            // starting at the same base have a fixed order too.
            std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) {
                return std::tie(x.q_start, x.q_end, x.tid, x.ref_start, x.ref_end) <
                       std::tie(y.q_start, y.q_end, y.tid, y.ref_start, y.ref_end);
            });
            // Compares every pair and not just neighbours, since several records may start near
            // the place where one ends.
            for (size_t i = 0; i < spans.size(); ++i)
                for (size_t j = i + 1; j < spans.size(); ++j) {
                    // Widened to 64 bits before subtracting, so the difference cannot overflow. A
                    // gap and an overlap count alike: with a limit of 50, a piece ending at 5000
                    // links to one starting at 5030 or 4970 but not to one at 5100.
                    if (std::llabs(static_cast<int64_t>(spans[i].q_end) - spans[j].q_start) >
                        param.max_bnd_off_dist)
                        continue;
                    AlignedBlock a{spans[i].tid, spans[i].ref_start, spans[i].ref_end, spans[i].q_start,
                                   spans[i].q_end};
                    AlignedBlock c{spans[j].tid, spans[j].ref_start, spans[j].ref_end, spans[j].q_start,
                                   spans[j].q_end};
                    signatures.push_back(link(a, c, rname));
                }
        }
        b = e;
    }
    // Sorted before anything uses them, so the signature file has the order in which a one-pass
    // run clusters them from memory.
    std::sort(signatures.begin(), signatures.end());
    if (param.stage == 0 || (param.stage == -1 && param.debug != 0)) {
        // The three are published together, once all are complete. Stage 1
        // reads the signatures and the depth as one run's: both carry the
        // run's tag, a digest of what each holds, so that a file of another
        // run beside them (a kill between the renames, a copy) is refused.
        ContentDigest tagDigest;
        // The function that writes the file also feeds the digest, here without a tag, because the
        // tag is known only when this pass is done.
        writeSignatureText(signatures, contigs,
                           [&tagDigest](const std::string& text) { tagDigest.add(text); });
        tagDigest.addText(coverageBodyDigest());
        const std::string tag = tagDigest.hex(runtag::kDigits);
        // All three are opened before the first is written, so a name that cannot be opened stops
        // the run before any work on the others.
        TextOut sig(signature), align(signature + ".align"), cov(signature + ".cov");
        writeSignatures(sig, tag);
        writeAlign(align);
        writeCoverage(cov, tag);
        sig.publish();
        align.publish();
        cov.publish();
    }
    // Held until now because writeAlign() still reads the records; later steps use only the
    // signatures.
    readBlocks.clear();
}

// Writes and closes, but leaves publishing to the caller, which may have other files to wait for.
void LongReadSV::writeSignatures(TextOut& out, const std::string& runTag) const {
    writeSignatureText(
        signatures, contigs, [&out](const std::string& text) { out.write(text); }, runTag);
    out.close();
}

// Writes one line per record with its blocks, for the eye rather than for a later stage. It needs
// readBlocks sorted by name.
void LongReadSV::writeAlign(TextOut& out) const {
    std::string line;
    int ordinal = 0;
    for (size_t k = 0; k < readBlocks.size(); ++k) {
        const ReadBlocks& rec = readBlocks[k];
        // Numbers the records of a read by comparing with the previous name: names r1, r1, r2 give
        // 0, 1, 0.
        ordinal = k > 0 && readBlocks[k - 1].name == rec.name ? ordinal + 1 : 0;
        line.clear();
        appendf(line, "%s\t%d", rec.name.c_str(), ordinal);
        // Each block is tid, reference range and read range, followed by a star when the read
        // coordinates run downwards and a space otherwise, such as 0:100-900:800-0*.
        for (const AlignedBlock& b : rec.blocks)
            appendf(line, "\t%d:%d-%d:%d-%d%c", b.tid, static_cast<int32_t>(b.ref_start),
                    static_cast<int32_t>(b.ref_end), b.q_start, b.q_end, b.q_end < b.q_start ? '*' : ' ');
        line += '\n';
        out.write(line);
    }
    out.close();
}

namespace {

// Shifts bytes out one by one, so the file is the same on any host byte order: 0x01020304 is
// stored as 04 03 02 01. The unsigned copy keeps the shifts well defined for negative values.
void putInt32(std::string& buf, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) buf += static_cast<char>((u >> (8 * i)) & 0xff);
}

void putUInt64(std::string& buf, uint64_t v) {
    for (int i = 0; i < 8; ++i) buf += static_cast<char>((v >> (8 * i)) & 0xff);
}

} // namespace

// The depth file: the first line of the stage files' frame naming it, the
// run tag's line, the line of the digest of the body (runtag::rowsDigest),
// then the body in binary: the mean read length, the number of reads and of
// contigs (int32 each), and per contig its number of bins (int32) and a
// count per bin (uint64), all least significant byte first. A file written
// before the head is the body alone.
const char* const kCoverageKind = "coverage";

// Produces the body in pieces for whatever put does with them. Digest and file both come from
// here, so they cannot differ in content. loadCoverage() reads the fields in this same order, and
// a change has to be made in both.
void LongReadSV::coverageBody(const std::function<void(const std::string&)>& put) const {
    std::string buf;
    putInt32(buf, static_cast<int32_t>(avg_read_len));
    putInt32(buf, static_cast<int32_t>(parsed_reads));
    putInt32(buf, static_cast<int32_t>(contig_coverage.size()));
    for (const auto& v : contig_coverage) {
        putInt32(buf, static_cast<int32_t>(v.size()));
        for (uint64_t x : v) putUInt64(buf, x);
        // Passes the buffer on once it exceeds 1 MiB, so that the whole depth is never held twice.
        // The size is tested after each contig, so a piece can be larger than that.
        if (buf.size() > (1u << 20)) {
            put(buf);
            buf.clear();
        }
    }
    put(buf);
}

// Runs over the whole depth without writing. The value depends on the members at this moment, so
// they must not change before the file is written.
std::string LongReadSV::coverageBodyDigest() const {
    ContentDigest d;
    coverageBody([&d](const std::string& piece) { d.add(piece); });
    return d.hex();
}

void LongReadSV::writeCoverage(TextOut& out, const std::string& runTag) const {
    // Without a tag neither head nor digest is written, and loadCoverage() takes such a file as
    // the body alone.
    if (!runTag.empty())
        out.write(StageFileFrame(kCoverageKind).headLine() + runtag::line("#", runTag) +
                  runtag::rowsDigestLine("#", coverageBodyDigest()));
    coverageBody([&out](const std::string& piece) { out.write(piece); });
    out.close();
}

// Writes the signatures on their own, with no tag to pair them with a depth file.
void LongReadSV::saveSignatures(const std::string& path) const {
    TextOut out(path);
    writeSignatures(out, "");
    out.publish();
}

void LongReadSV::saveCoverage(const std::string& path) const {
    TextOut out(path);
    writeCoverage(out, "");
    out.publish();
}

void LongReadSV::loadSignatures(const std::string& path, std::string* runTag) {
    readSignatures(path, contigMap, contigs, signatures, name, runTag);
}

// Reads into local variables and replaces the members only at the end, so a file that is refused
// leaves the present depth as it was. runTag may be null when the caller does not want the tag; it
// comes back empty for a file without head lines.
void LongReadSV::loadCoverage(const std::string& path, std::string* runTag) {
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) throw InvalidArgument(name + ": can't open coverage file " + path);
    // Closes the file on every way out, including the many throws below.
    std::unique_ptr<FILE, int (*)(FILE*)> closer(fp, fclose);
    auto bad = [&](const char* why) {
        return RuntimeError(err_msg("%s: coverage file %s %s\n", name.c_str(), path.c_str(), why));
    };
    // The head lines of a file written with a run tag; a file without them
    // (written before) is the body alone and is read without a check.
    std::string tag, carried;
    const std::string head = StageFileFrame(kCoverageKind).headLine();
    // Reads just as many bytes as the expected first line has. A shorter file gives a shorter
    // string, which cannot equal the head.
    std::string first(head.size(), '\0');
    const size_t got = fread(&first[0], 1, first.size(), fp);
    first.resize(got);
    if (first == head) {
        // Reads one text line without its newline. The newline is required: a file ending inside a
        // head line counts as truncated.
        auto line = [&]() {
            std::string text;
            int c;
            while ((c = fgetc(fp)) != EOF && c != '\n') text += static_cast<char>(c);
            if (c == EOF) throw bad("is truncated");
            return text;
        };
        // The tag line comes first and the digest line second, as writeCoverage() puts them.
        tag = runtag::fromLine(line());
        carried = runtag::rowsDigestFromLine(line());
        if (tag.empty() || carried.empty())
            throw bad("does not hold the run tag and digest lines after its first line");
    } else if (first.compare(0, 12, "#LongReadSV ") == 0) {
        // A first line of the stage files' form but with other content is refused here. Read as a
        // bare body, its text would be taken for numbers.
        throw bad(("does not start with \"" + head.substr(0, head.size() - 1) +
                   "\": another kind of stage file, or one written by a later build")
                      .c_str());
    } else if (fseek(fp, 0, SEEK_SET) != 0) {
        // The bytes read for the comparison belong to the body of a file without a head, so it has
        // to be rewound. Input that cannot seek, such as a pipe, ends here.
        throw bad("cannot be read from its start");
    }
    // Gathers each body byte as it is read, so the digest covers exactly what was taken from the
    // file.
    ContentDigest body;
    auto getInt32 = [&](int32_t& v) {
        unsigned char b[4];
        if (fread(b, 1, 4, fp) != 4) throw bad("is truncated");
        body.add(b, 4);
        // Puts the least significant byte first, the reverse of putInt32(): bytes 10 27 00 00 in
        // hexadecimal give 10000.
        v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    };
    int32_t avg, parsed, n;
    // The order is fixed by coverageBody(): mean read length, number of reads, number of contigs.
    getInt32(avg);
    getInt32(parsed);
    getInt32(n);
    // The depth must be that of this reference: the bins are indexed by
    // position, so other contigs or bin counts would be read as wrong depth.
    if (n != static_cast<int32_t>(contigs.size()))
        throw bad("holds another number of contigs than the reference");
    // The count equals the number of contigs by now, so it is neither negative nor larger than the
    // reference allows.
    std::vector<std::vector<uint64_t>> cov(static_cast<size_t>(n));
    std::vector<unsigned char> raw;
    for (int32_t c = 0; c < n; ++c) {
        int32_t count;
        getInt32(count);
        // Tested before the buffer is sized, so a damaged count cannot ask for a huge allocation.
        if (static_cast<size_t>(count) != contig_coverage[static_cast<size_t>(c)].size() || count < 0)
            throw bad((std::string("holds another number of bins for ") +
                       contigs[static_cast<size_t>(c)].name + " than the reference")
                          .c_str());
        raw.resize(static_cast<size_t>(count) * 8);
        // A contig with no bins skips the read, as the buffer may then have no storage at all.
        if (count > 0 && fread(raw.data(), 1, raw.size(), fp) != raw.size()) throw bad("is truncated");
        body.add(raw.data(), raw.size());
        std::vector<uint64_t>& v = cov[static_cast<size_t>(c)];
        v.resize(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            uint64_t x = 0;
            // The most significant byte is stored last, so the loop runs from 7 down to 0: bytes
            // 05 01 followed by zeros give 1 * 256 + 5 = 261.
            for (int k = 7; k >= 0; --k)
                x = x << 8 | raw[static_cast<size_t>(i) * 8 + static_cast<size_t>(k)];
            v[static_cast<size_t>(i)] = x;
        }
    }
    // Leftover bytes mean that the layout was not the expected one, even if every count matched.
    if (fgetc(fp) != EOF) throw bad("has data after its last contig");
    // Possible only once the whole body has been read; a file without a head carries no digest and
    // skips the comparison.
    if (!carried.empty() && body.hex() != carried)
        throw bad("is damaged: its depth does not match the digest it carries");
    // Every check has passed, so the results can now replace what the members held.
    if (runTag) *runTag = tag;
    avg_read_len = static_cast<uint64_t>(static_cast<int64_t>(avg));
    parsed_reads = static_cast<uint64_t>(static_cast<int64_t>(parsed));
    contig_coverage.swap(cov);
}

// Writes whatever candidates holds at the time: all of them after clustering, only those that
// passed the filters when callCandidates() uses it.
void LongReadSV::saveCandidates(const std::string& path) const {
    writeCandidates(path, candidates, contigs);
}

void LongReadSV::loadCandidates(const std::string& path) {
    readCandidates(path, contigMap, contigs, candidates, name);
}

// Makes candidates from signatures. Stage 1 loads signatures and depth from files; a one-pass run
// finds both in the members, filled by merge() and collect().
void LongReadSV::clusterSignatures() {
    if (param.stage == 1) {
        fprintf(stderr, "Loading signatures ...\n");
        std::string signatureTag, coverageTag;
        loadSignatures(signature, &signatureTag);
        fprintf(stderr, "Loading coverage ...\n");
        loadCoverage(signature + ".cov", &coverageTag);
        // Compares the tags of the two files, so that the signatures of one run are not clustered
        // with the depth of another.
        runtag::checkPair(name, signature, signatureTag, signature + ".cov", coverageTag);
    }
    fprintf(stderr, " Cluster %d signatures", static_cast<int>(signatures.size()));
    fprintf(stderr, " , peakmem = %d\n", peakMiB());
    // The cluster object works with pointers to members of this object, which therefore have to
    // stay in place and unchanged until generate_sv() is done.
    SvCluster cl;
    cl.contigs = &contigs;
    cl.param = &param;
    cl.contig_coverage = &contig_coverage;
    cl.avg_read_len = avg_read_len;
    cl.coop = ctx->coop;
    cl.debug = param.debug;
    {
        static Timer* const clusterTimer = timerNamed("cluster");
        ScopedTimer t(clusterTimer);
        cl.cluster(signatures, candidates);
    }
    fprintf(stderr, "After cluster, candidates count : %d ", static_cast<int>(candidates.size()));
    fprintf(stderr, " , peakmem = %d\n", peakMiB());
    const std::vector<bool> main = mainContigs(contigs);
    const long left = std::count(main.begin(), main.end(), false);
    if (left > 0)
        fprintf(stderr,
                "%s: %ld of %d contigs have names longer than 5 characters and take no linked insertions\n",
                name.c_str(), left, static_cast<int>(contigs.size()));
    // Works on the clustered candidates and can change their number, so the sorting has to come
    // after it.
    generate_sv(cl, candidates);
    fprintf(stderr, "After generate high-level candiates from Bnds, candidates count : %d  ",
            static_cast<int>(candidates.size()));
    fprintf(stderr, " , peakmem = %d\n", peakMiB());
    // Compares only the SvEdge part. A stable sort keeps candidates with equal edges in the order
    // in which they were made.
    std::stable_sort(candidates.begin(), candidates.end(), [](const SVCandidate& a, const SVCandidate& b) {
        return static_cast<const SvEdge&>(a) < static_cast<const SvEdge&>(b);
    });
    // Counts for the log only; no candidate is dropped here.
    int all = 0, pass = 0, ins = 0, del = 0, bnd = 0;
    for (const SVCandidate& c : candidates) {
        if (!c.kind) continue;
        ++all;
        if (c.filter != 0) continue;
        ++pass;
        const bool sameAndOpposite = c.bnds[0].tid == c.bnds[1].tid && c.bnds[0].strand != c.bnds[1].strand;
        // The unsigned difference is read as signed, so a second end before the first gives a
        // negative span: 900 - 1000 becomes -100.
        const int32_t span = static_cast<int32_t>(c.bnds[1].pos - c.bnds[0].pos);
        // Two ends at 2000 with svlen 300 have span 0 and count as an insertion. Ends at 2000 and
        // 2500 with svlen 0 have span 500 and count as a deletion while that is below max_sv_size;
        // everything else is counted as Bnd.
        if (sameAndOpposite && span < c.svlen)
            ++ins;
        else if (sameAndOpposite && span < param.max_sv_size)
            ++del;
        else
            ++bnd;
    }
    fprintf(stderr, "Candidates %d, nPass %d (Bnd %d, Ins %d, Del %d)\n", all, pass, bnd, ins, del);
    if (param.stage == 1 || (param.stage == -1 && param.debug != 0)) {
        fprintf(stderr, "Save candidates ...\n");
        saveCandidates(candidate);
    }
}

// Filters the candidates by rule and then by model, calls what is left into the VCF, and
// afterwards writes the candidate files. It works on the members in a one-pass run and on the
// loaded candidate file in stage 2.
void LongReadSV::callCandidates() {
    const int32_t stage = param.stage;
    // What the read pass and the clustering held is not needed again, and
    // the calling tasks' reads and alignment scratch come and go in blocks
    // of megabytes, window by window.
    constexpr size_t kOwnPagesFrom = size_t(1) << 20;
    SvHeap::largeBlocksApart(kOwnPagesFrom);
    SvHeap::releaseFree();
    if (stage == 2) {
        fprintf(stderr, "Loading candidate ... ");
        loadCandidates(candidate);
        fprintf(stderr, " %d candidates\n", static_cast<int>(candidates.size()));
    }
    fprintf(stderr, "Filtering candidates ... ");
    std::deque<SVCandidate> kept;
    OffMainContigs offMain; // a run that calls nothing says why
    for (SVCandidate& c : candidates) {
        // Reset for each candidate and looked at only when the filter refuses it. The candidate is
        // moved from only when it passes, so its tid can still be read in the other branch.
        bool off = false;
        if (passesCallFilter(c, param, contigs, &off))
            kept.push_back(std::move(c));
        else if (off)
            offMain.add(contigs[static_cast<size_t>(c.bnds[0].tid)].name);
    }
    candidates.swap(kept);
    fprintf(stderr, " %d candidates\n", static_cast<int>(candidates.size()));
    offMain.report(name);
    if (!model.empty()) {
        fprintf(stderr, "Apply model ... \n");
        // rows[i] belongs to candidates[i], so neither list may be reordered or shortened before
        // the predictions have been applied.
        std::deque<CandidateModel::CandidateData> rows;
        for (const SVCandidate& c : candidates) rows.push_back(buildCandidateData(c));
        model_.predict(rows, false);
        std::deque<SVCandidate> applied;
        for (size_t i = 0; i < candidates.size(); ++i)
            if (rows[i].predict) applied.push_back(std::move(candidates[i]));
        candidates.swap(applied);
        fprintf(stderr, " %d candidates\n", static_cast<int>(candidates.size()));
    }
    // candidates is not touched again after this, because the .apply file is written from it once
    // calling is done.
    std::vector<SVCalledCandidate> input;
    input.reserve(candidates.size());
    for (const SVCandidate& c : candidates) input.emplace_back(c);

    const ReadFileHeader* rh = ctx->reads ? ctx->reads->getHeader() : nullptr;
    const std::string sample = rh && !rh->samples.empty() ? rh->samples[0] : "";
    FAHandle* reference = ctx->reference;
    ReadCache* reads = ctx->reads;
    const LongReadSvParam& p = param;
    const std::vector<Contig>& cs = contigs;
    // The fetch function gets a handle of its own. It is held by a shared_ptr, so that copies of
    // the function share that one handle.
    auto refCopy = std::make_shared<FAHandle>(*reference);
    // Takes a half-open range counted from zero and needs e not below b, since the length is their
    // unsigned difference.
    SvRecord::RefFetch fetch = [refCopy, &cs](int32_t tid, uint32_t b, uint32_t e) {
        std::string out(e - b, '\0');
        const int n = refCopy->fetch(cs[static_cast<size_t>(tid)].name, b, e, &out[0]);
        // A short read is an error, as the rest of the string would still be zero bytes. The
        // message counts from one: b 99 and e 200 ask for 101 bases and are shown as 100-200.
        if (n != static_cast<int>(e - b))
            throw RuntimeError(err_msg("LongReadSV: reference bases of %s:%u-%u could not be read",
                                       cs[static_cast<size_t>(tid)].name, b + 1, e));
        return out;
    };
    thread_coop* coop = ctx->coop;
    // SvCaller gets a factory and not an engine, and each call of it makes a new one. It captures
    // references to members and pointers from the context, so it must not outlive this object.
    SvCaller caller(param, ctx->coop, contigs, fetch, [&p, &cs, reference, reads, coop] {
        return std::unique_ptr<SvCallEngine>(new SvConsensusEngine(p, cs, reference, reads, coop));
    });
    if (hapWriter_) {
        // Translates the reference's contig index into that of the read file, found by name,
        // because the two may list contigs in different orders.
        std::vector<int32_t> bamTids;
        for (const Contig& c : contigs) {
            int32_t t = INT32_MAX; // a contig the reads do not know has no windows
            if (rh) {
                const auto it = rh->contigIds.find(c.name);
                if (it != rh->contigIds.end()) t = it->second;
            }
            bamTids.push_back(t);
        }
        caller.setHapOutput(hapWriter_.get(), std::move(bamTids));
    }
    caller.callCandidates(input, header, sample, output);
    // Written once the VCF is complete: a run that fails leaves neither.
    if (!candidate.empty()) {
        saveCandidates(candidate + ".apply");
        if (stage == 2 || param.debug != 0) {
            OutputFile file(candidate + ".call");
            FILE* fp = fopen(file.workingPath().c_str(), "w");
            if (!fp) {
                // The system's reason on a line of its own, before the message.
                const int e = errno;
                throw RuntimeError(file.path() + ": " + strerror(e) + "\n" + name +
                                   ": Failed to open candidate call file");
            }
            std::string line;
            bool ok = true;
            // Prints the list that went through the caller, not candidates, which the .apply file
            // already holds.
            for (const SVCalledCandidate& c : input) {
                line.clear();
                c.print(line, contigs);
                line += "\t0\n";
                // The first failed write stops further ones, and the loop then only runs out.
                ok = ok && fwrite(line.data(), 1, line.size(), fp) == line.size();
            }
            // fclose() stands first in the expression so that it runs even after a failed write;
            // the other way round the stream would stay open.
            ok = (fclose(fp) == 0) && ok;
            if (!ok) throw RuntimeError(name + ": Failed to write candidate call file");
            file.publish();
        }
    }
    // Finished last: a run that fails leaves no haplotype file either.
    if (hapWriter_) {
        hapWriter_->close();
        hapWriter_.reset();
    }
}

// Calling and the training tables both take their features from here, so the model is applied to
// values made in the way of those it was trained on.
CandidateModel::CandidateData LongReadSV::buildCandidateData(const SVCandidate& c) const {
    return quiravel::buildCandidateData(c, contigs, param.max_sv_size);
}

// Labels the filtered candidates against the truth set and writes them as tables. The label is a
// set of bits: 1 for lying in a truth region, 2 for lying near a truth variant, 4 for agreeing
// with its size as well. A candidate with all three gets 7; one near a variant of another size,
// outside the regions, gets 2.
void LongReadSV::exportTrainingData() {
    SvTruth truth;
    truth.load(truth_bed, truth_vcf, contigs, contigMap, param.debug);
    std::vector<int32_t> lens, dists;
    for (const auto& list : truth.svs)
        for (size_t i = 0; i < list.size(); ++i) {
            lens.push_back(list[i].svlen);
            // The distance from the end of the previous variant on the contig to this one's start,
            // negative when they overlap. The first variant of a contig has none.
            if (i > 0) dists.push_back(static_cast<int32_t>(list[i].pos) - list[i - 1].end);
        }
    std::sort(lens.begin(), lens.end());
    std::sort(dists.begin(), dists.end());
    fprintf(stderr, "sv_lens %d : ", static_cast<int>(lens.size()));
    printPercentiles(lens);
    fprintf(stderr, "sv_distances %d : ", static_cast<int>(dists.size()));
    printPercentiles(dists);
    fprintf(stderr, "Loading candidate ...\n");
    loadCandidates(candidate);
    fprintf(stderr, "Filtering candidates ...\n");
    // One list per contig, indexed by tid, so a truth region is compared only with candidates of
    // its own contig.
    std::vector<std::vector<LabelledCandidate>> kept(contigs.size());
    for (const SVCandidate& c : candidates) {
        if (!c.kind || c.filter != 0) continue;
        // Keeps only pairs of ends on one contig with opposite strands, the pattern of insertions
        // and deletions.
        if (c.bnds[0].tid != c.bnds[1].tid || c.bnds[0].strand == c.bnds[1].strand) continue;
        const int32_t span = static_cast<int32_t>(c.bnds[1].pos - c.bnds[0].pos);
        int32_t size;
        // Size is the difference between read and reference length: svlen 300 with span 0 gives an
        // insertion of 300, svlen 20 with span 500 a deletion of 480. max_sv_size limits the span
        // of deletions only.
        if (c.svlen > span) {
            size = c.svlen - span;
        } else {
            if (span >= param.max_sv_size) continue;
            size = span - c.svlen;
        }
        if (size < param.min_sv_size) continue;
        if (!isMainContig(contigs[static_cast<size_t>(c.bnds[0].tid)].name) &&
            !isMainContig(contigs[static_cast<size_t>(c.bnds[1].tid)].name))
            continue;
        kept[static_cast<size_t>(c.bnds[0].tid)].push_back({c, 0});
    }
    if (param.debug > 0) {
        fputs("After filtering, inCandidates numbers:\n", stderr);
        size_t total = 0;
        for (const auto& k : kept) {
            fprintf(stderr, "%d\t", static_cast<int>(k.size()));
            total += k.size();
        }
        fprintf(stderr, "\nTotal %d\n", static_cast<int>(total));
    }
    std::vector<size_t> found;
    for (size_t t = 0; t < contigs.size(); ++t) {
        // Each search starts from the position the previous one returned, and the hint starts
        // again at 0 for every contig.
        size_t hint = 0;
        for (const auto& r : truth.regions[t]) {
            hint = findOverlappingCandidates(kept[t], hint, r.first, r.second, found);
            fprintf(stderr, "Fetch %d:%d-%d. get %d : \n", static_cast<int>(t), static_cast<int>(r.first),
                    static_cast<int>(r.second), static_cast<int>(found.size()));
            for (size_t i : found) {
                kept[t][i].truth_flags |= 1;
                std::string line;
                kept[t][i].cand.print(line, contigs);
                line += '\n';
                fputs(line.c_str(), stderr);
            }
        }
    }
    for (size_t t = 0; t < contigs.size(); ++t) {
        size_t hint = 0;
        for (const TruthSv& sv : truth.svs[t]) {
            // Tested before subtracting, because the unsigned result would wrap: with a pad of
            // 500, a variant at 300 searches from 0.
            const uint32_t from =
                sv.pos > static_cast<uint32_t>(param.truth_pad) ? sv.pos - param.truth_pad : 0;
            // Added in 64 bits, so the pad cannot overflow the end position.
            const uint32_t to =
                static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(sv.end) + param.truth_pad));
            hint = findOverlappingCandidates(kept[t], hint, from, to, found);
            for (size_t i : found) {
                LabelledCandidate& k = kept[t][i];
                const SVCandidate& c = k.cand;
                if (!c.kind || c.bnds[0].tid != c.bnds[1].tid || c.bnds[0].strand == c.bnds[1].strand)
                    continue;
                const int32_t span = static_cast<int32_t>(c.bnds[1].pos - c.bnds[0].pos);
                if (c.svlen <= span && span >= param.max_sv_size) continue;
                k.truth_flags |= 2;
                // Both sizes carry a sign, positive for insertions and negative for deletions, so
                // svlen 0 with span 500 is compared as -500. The value 6 sets the size bit
                // together with the nearby bit.
                if (sizesAgree(c.svlen - span, sv.svlen)) k.truth_flags |= 6;
            }
        }
    }
    // The three counts overlap, since one candidate may carry several bits.
    int range = 0, nearby = 0, match = 0;
    for (const auto& list : kept)
        for (const auto& k : list) {
            range += (k.truth_flags & 1) != 0;
            nearby += (k.truth_flags & 2) != 0;
            match += (k.truth_flags & 4) != 0;
        }
    fprintf(stderr, "Tot_range %d tot_nearby %d tot_match %d\n", range, nearby, match);
    // The four tables are published together once all are written.
    TextOut all(candidate + "_all.csv"), train(candidate + "_train.csv"), valid(candidate + "_valid.csv"),
        test(candidate + "_test.csv");
    const std::string header = std::string(CandidateModel::kCsvHeader) + "\n";
    for (TextOut* f : {&all, &train, &valid, &test}) f->write(header);
    // One draw per row from a generator of our own, seeded alike in every
    // run, so that the split does not depend on anything else in the process.
    std::mt19937 draws(20220801u);
    for (size_t t = 0; t < contigs.size(); ++t) {
        const std::string name = contigs[t].name;
        // Whole contigs are held back for testing, so no test row shares a contig with the
        // training or validation rows.
        const bool testContig = name == "20" || name == "21" || name == "22";
        for (const LabelledCandidate& k : kept[t]) {
            // Drawn for test rows too, which keeps it at one draw per row. Of the others,
            // remainders 0 to 80 go to training and 81 to 99 to validation, about 81 in 100.
            const uint32_t r = draws();
            CandidateModel::CandidateData d = buildCandidateData(k.cand);
            // The label has to be set before row() turns the data into text.
            d.flag = k.truth_flags;
            const std::string row = d.row();
            all.write(row);
            (testContig ? test : r % 100 < 81 ? train : valid).write(row);
        }
    }
    // All four are closed, and so known to be complete, before the first is published.
    for (TextOut* f : {&all, &train, &valid, &test}) f->close();
    for (TextOut* f : {&all, &train, &valid, &test}) f->publish();
}

// Trains with the threads of the pool, or with one where there is no pool or it reports fewer. The
// result is the file written to output; the model object itself is dropped at the end.
void LongReadSV::trainModel() {
    CandidateModel m;
    CandidateModelTrain trainer(ctx->coop ? std::max(1, ctx->coop->numThreads()) : 1);
    trainer.train(train_param, m, output);
}

} // namespace quiravel
