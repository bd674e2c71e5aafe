/*
 * Copies filtered reads into one BAM or CRAM output by way of a part file per shard. Option
 * setters fill the algorithm's fields; init then checks the output against the inputs, builds the
 * header, and opens the final writer and the part directory. Engines write their shard's reads to
 * a part using the algorithm's shared header, filters and options, and return its path and index
 * data, which merge passes to the final writer. finish closes that writer, while destruction
 * without finish drops it and removes a private part directory.
 */
#include "algo/ReadWriterAlgo.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

#include "algo/AlgoBuilder.h"
#include "algo/AlgoOptionTable.h"
#include "algo/AlgoReadCache.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/ParseUtils.h"
#include "base/PausePoint.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/cram/CramIndexHelper.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/genome/Interval.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/RunInputs.h"
#include "readdata/io/sameFile.h"
#include "readdata/reads/OutputHeader.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFilter.h"

namespace quiravel {

namespace {

// ---------------------------------------------------------------------------

std::string lowerCase(std::string s) {
    // tolower is undefined for negative values other than EOF, which a signed char above 127 would
    // give, hence the cast.
    for (char& ch : s) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return s;
}

TemplateAlgoBuilder<ReadWriterAlgo> readWriterBuilder(kReadWriterAlgoName, "");

} // namespace

// ---------------------------------------------------------------------------
// ReadWriterAlgo

ReadWriterAlgo::ReadWriterAlgo(const AlgoContext& ctx, const char* name) : Algo(ctx, name) {}

ReadWriterAlgo::ReadWriterAlgo(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argc > 0 ? argv[0] : kReadWriterAlgoName) {
    // Taken before option parsing, which reorders argv.
    commandLine = programCommandLine(ctx.commandLine, argc, argv);

    // On a false return the object is left without an output and without the traversal mode bit.
    if (!writerOptionTable().read(*this, argc, argv, kReadWriterUsage)) return;
    const char* out = requireOutput(*this, argc, argv);
    if (!ctx.reads) throw InvalidArgument(err_msg("%s: Missing bam input", name.c_str()));
    output = out;
    checkReadOutputName(name, output);
    checkOutputDirectory();
    modeMask |= modeBit(RunMode::ShardedTraversal);
}

ReadWriterAlgo::~ReadWriterAlgo() {
    // Not finished: the writer abandons its working files; the final name
    // and the index beside it still belong to whatever was there before.
    writer.reset();
    // finish clears ownsPartDir_, so this runs only when a run stopped early. The directory is
    // removed before its watch ends, so an exit in between is still covered.
    if (ownsPartDir_ && !partDir_.empty()) {
        ExitCleanup::removeDirectory(partDir_);
        ExitCleanup::watchDirectory(partDir_, false);
    }
}

namespace {

// The cast is unchecked: the option table may be applied only to objects derived from
// ReadWriterAlgo.
ReadWriterAlgo& writerOf(Algo& a) {
    return static_cast<ReadWriterAlgo&>(a);
}

// Serves both filter options: the option's own name selects the filter class. Each filter is
// appended, so filters run in the order their options were given.
void addOutputFilter(Algo& a, const OptionValue& v) {
    const bool flags = strcmp(v.name, "output_flag_filter") == 0;
    ReadFilter* f = AlgoReadCache::createFilter(flags ? "ReadFlagFilter" : "MapQualFilter", v.name, v.text);
    if (!f) throw InvalidArgument(a.name + ": invalid " + v.name + " " + v.text);
    writerOf(a).filters.emplace_back(f);
}

} // namespace

const AlgoOptionTable& ReadWriterAlgo::writerOptionTable() {
    // Built on the first call and shared by all objects, which is why the setters receive the
    // algorithm as an argument.
    static const AlgoOptionTable table(
        {
            {{"bam_compression", 1, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
             ValueKind::Int,
             0,
             9,
             [](Algo& a, const OptionValue& v) {
                 // The level goes as text into the same map that cram_write_options fills.
                 writerOf(a).writeOptions["bam_compression"] = std::to_string(v.integer);
             }},
            {{"output_format", 1, 0, nullptr},
             ValueKind::PlainText,
             0,
             0,
             storeValue<&ReadWriterAlgo::outputFormat>},
            {{"cram_write_options", 1, 0, "CRAM output options"},
             ValueKind::PlainText,
             0,
             0,
             [](Algo& a, const OptionValue& v) {
                 // The keys are judged later, by checkOutputNames, once all options are known.
                 parseKeyValueMap(v.text, ",", "=", writerOf(a).writeOptions);
             }},
            {{"output_flag_filter", 1, 0,
              "Output only reads whole flag bits in MASK match one\nlisted value: MASK:V1[,V2,V3 ...].\n"
              "Ref to \"driver --help read_flag_bits\" for read flag descr"},
             ValueKind::PlainText,
             0,
             0,
             addOutputFilter},
            {{"output_mapq_filter", 1, 0, "Filter output by mapq using min_map_qual/max_map_qual"},
             ValueKind::PlainText,
             0,
             0,
             addOutputFilter},
        },
        NumberRule(optionValueMessages("%s: unknown option")));
    return table;
}

// Lets a derived algorithm's own parser hand over a shared option. A null or unknown name returns
// false and changes nothing, so the caller can try its own options or report it. A null value is
// treated as empty text.
bool ReadWriterAlgo::applyWriterOption(const char* option, const char* value) {
    const AlgoOptionRow* row = option ? writerOptionTable().find(option) : nullptr;
    if (!row) return false;
    OptionValue v{row->spec.name, value ? value : "", 0, 0};
    if (row->kind == ValueKind::Int)
        v.integer = writerOptionTable().numberRule().integer(*this, v.name, v.text, row->min, row->max);
    // Rows that are not Int arrive with integer still 0; their setters use only the text.
    row->set(*this, v);
    return true;
}

// For example, the driver text "driver --shard 1:1-100 -i a.bam" with the group "ReadWriter
// out.bam" gives "driver -i a.bam --algo ReadWriter QUIRAVEL_SHARDED_BAM_OUTPUT", as long as
// redaction leaves the words alone. Without --shard the text ends in out.bam.
std::string ReadWriterAlgo::programCommandLine(const std::string& driverCommandLine, int argc, char** argv) {
    const std::string& d = driverCommandLine;
    std::string out;
    bool sharded = false;
    size_t from = 0;
    for (;;) {
        const size_t at = d.find("--shard", from);
        if (at == std::string::npos) {
            out.append(d, from, std::string::npos);
            break;
        }
        sharded = true;
        out.append(d, from, at - from);
        // The three skips pass the blanks after the option, its value, and the blanks after that.
        // A joined form such as --shard=1 is removed as well, because the second skip runs to the
        // next blank.
        size_t p = at + strlen("--shard");
        while (p < d.size() && d[p] == ' ') ++p;
        while (p < d.size() && d[p] != ' ') ++p;
        while (p < d.size() && d[p] == ' ') ++p;
        from = p;
    }
    // A "--shard" at the end leaves the blank before it.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += " --algo";
    // The bound holds back the last word, which is replaced in a sharded run. With argc 0 neither
    // this loop nor the code below reads argv.
    for (int i = 0; i + 1 < argc; ++i) {
        out += ' ';
        out += redactCommandWord(argv[i]);
    }
    out += ' ';
    if (sharded)
        out += "QUIRAVEL_SHARDED_BAM_OUTPUT";
    else if (argc > 0)
        out += redactCommandWord(argv[argc - 1]);
    return out;
}

// Call this before the arguments are parsed: the last word is taken to be the output, and parsing
// may move it.
void ReadWriterAlgo::setCommandLine(int argc, char** argv) {
    commandLine = programCommandLine(ctx->commandLine, argc, argv);
}

// init calls this, so commandLine must be set by then.
void ReadWriterAlgo::fillHeader(OutputHeader& oh) {
    oh.addProgramRecord("quiravel-" + name, commandLine, "");
}

// Stops at the first filter that drops the read; later filters do not see it.
Read* ReadWriterAlgo::filterRead(Read* read) {
    for (const auto& f : filters)
        if (!f->filter(read)) return nullptr;
    return read;
}

void ReadWriterAlgo::init() {
    Algo::init();
    if (output == "-") throw InvalidArgument(name + ": Don't support using \"-\" as output file name");
    if (!ctx->reads) throw InvalidArgument(name + ": missing bam input");
    const ReadFileHeader& inputs = *ctx->reads->getHeader();
    refuseInputAsOutput(inputs);
    prepareFilters(inputs);
    {
        // The builder is needed only until the header is made, so it lives in its own block.
        OutputHeader oh(&inputs);
        fillHeader(oh);
        header.reset(buildOutputHeader(oh));
    }
    // The format and the header must both be ready before the writer is created and opened. The
    // part directory comes last, so a failure in an earlier step leaves no directory behind.
    chooseOutputFormat();
    openOutput();
    choosePartDirectory();
}

// Opening the output truncates it: an output that is one of the inputs would
// be destroyed before a single read is taken from it.
void ReadWriterAlgo::refuseInputAsOutput(const ReadFileHeader& inputs) const {
    for (const BAMHandle* in : inputs.inputs)
        if (in && sameExistingFile(output, in->getPath())) {
            RunInputs::noteOutputRefused();
            throw InvalidArgument(name + ": output file " + output + " is also an input");
        }
}

void ReadWriterAlgo::prepareFilters(const ReadFileHeader& inputs) {
    // A failure does not end the loop: the remaining filters are prepared too, and one error is
    // thrown for all of them.
    bool filtersReady = true;
    for (const auto& f : filters)
        if (!f->prepare(inputs, ctx->reference, ctx->coop)) filtersReady = false;
    if (!filtersReady) throw RuntimeError(name + ": failed to initialize read filters");
}

// A bad key or value of the CRAM options is a bad command line, refused with
// the other options rather than when the writer is made. A BAM output takes
// no CRAM values, so they are checked only when the output is a CRAM file;
// the keys, and the values the BAM writers read, are checked for both: a
// key no writer knows is a mistake whatever the output.
void ReadWriterAlgo::checkOutputNames() const {
    checkCramWriteOptionKeys(writeOptions);
    BamWriter::levelFromOptions(writeOptions);
    BamWriter::poolMemFromOptions(writeOptions);
    // The format is worked out here without storing it, because chooseOutputFormat runs only
    // later, in init.
    const bool cram = outputFormat.empty() ? endsWith(output, ".cram") : lowerCase(outputFormat) == "cram";
    if (!cram) return;
    // The values filled in from here on are discarded; the calls are made for the errors they
    // raise.
    int64_t bases = 0;
    cramWriteOptions(writeOptions, bases);
    const auto index = writeOptions.find("output_index_file");
    if (index != writeOptions.end()) {
        std::string crai, bai;
        CramIndexHelper::indexNames(output, &index->second, crai, bai);
    }
}

// "bam" or "cram" from output_format without regard to case, else from the
// output's name.
void ReadWriterAlgo::chooseOutputFormat() {
    if (outputFormat.empty()) {
        outputFormat = endsWith(output, ".cram") ? "cram" : "bam";
        return;
    }
    // checkOutputNames treats every format but "cram" as not CRAM, so a word such as "sam" gets
    // past it and is refused here.
    const std::string f = lowerCase(outputFormat);
    if (f != "bam" && f != "cram") throw InvalidArgument(name + ": Invalid output_format " + outputFormat);
    outputFormat = f;
}

void ReadWriterAlgo::openOutput() {
    // The writer works under temporary names and publishes the output and
    // its index only when it is closed.
    writer = createParallelReadWriter(output, ctx->reference, writeOptions, outputFormat);
    // The algorithm keeps ownership of the header, since the engines open their parts with it too.
    writer->open(header.get());
}

// A directory given by the run is used as it is and is not removed here. One made here is private
// to this output and is watched from the start, so that it is also cleaned up at exit.
void ReadWriterAlgo::choosePartDirectory() {
    if (!ctx->tempDir.empty()) {
        partDir_ = ctx->tempDir;
        ownsPartDir_ = false;
        return;
    }
    partDir_ = Algo::makeTempDir(output);
    ownsPartDir_ = true;
    ExitCleanup::watchDirectory(partDir_, true);
}

// Owns the result from the start: one of the wrong type is deleted before the throw. Parts must
// arrive in shard order, because appending them in that order is what keeps the output sorted.
void ReadWriterAlgo::merge(const Shard&, Algo::Result* result) {
    auto* part = dynamic_cast<ReadWriterAlgo::Result*>(result);
    if (!part) {
        delete result;
        throw RuntimeError(name + ": unexpected shard result");
    }
    writer->addResult(part);
    pausePoint("merge");
}

void ReadWriterAlgo::finish() {
    // No engine may open a part after this, as Engine::init takes its header from here.
    header.reset();
    pausePoint("finish");
    // Once closed, the writer is released so that the destructor has nothing to abandon. If close
    // throws, the writer is still set and the destructor drops it.
    if (writer) {
        writer->close();
        writer.reset();
    }
    if (ownsPartDir_ && !partDir_.empty()) {
        // Every part was removed as it was merged; a leftover means a part
        // was never merged, which is worth keeping for a post-mortem.
        if (rmdir(partDir_.c_str()) == 0) ExitCleanup::watchDirectory(partDir_, false);
        // Cleared even when rmdir fails on a directory that is not empty, so the destructor does
        // not remove the leftovers.
        ownsPartDir_ = false;
    }
}

void ReadWriterAlgo::checkOutputDirectory() const {
    if (output == "-") return; // refused by init with its own message
    // "out.bam" gives ".", "/out.bam" gives "/" and "/data/out.bam" gives "/data". The root needs
    // its own case, since cutting at slash 0 would leave an empty name.
    const size_t slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    struct stat st;
    // Holds the first failure found. ENOTDIR is set by hand because a successful stat reports no
    // error, and both write and search permission are tested because creating a file in a
    // directory needs both.
    int err = 0;
    if (stat(dir.c_str(), &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    else if (access(dir.c_str(), W_OK | X_OK) != 0)
        err = errno;
    if (err)
        throw InvalidArgument(
            err_msg("%s: Failed to open file %s, %s", name.c_str(), output.c_str(), strerror(err)));
}

// For out.bam without the option this is out.bam.bai.
std::string ReadWriterAlgo::indexPath() const {
    const auto idx = writeOptions.find("output_index_file");
    return idx != writeOptions.end() ? idx->second : output + ".bai";
}

// The engine keeps a reference to this object, which must outlive it.
Algo::Engine* ReadWriterAlgo::createEngine(const AlgoContext& ctx) {
    return new Engine(ctx, *this);
}

void ReadWriterAlgo::getMetadata(std::map<std::string, std::vector<std::string>>& metadata) {
    char buf[32];
    // A 64-bit value takes at most 20 characters with its sign, so 32 bytes are enough.
    snprintf(buf, sizeof buf, "%ld", static_cast<long>(IOHandle::fileSize(output.c_str())));
    metadata["output file size"].push_back(buf);
}

// ---------------------------------------------------------------------------
// ReadWriterAlgo::Engine

ReadWriterAlgo::Engine::Engine(const AlgoContext& ctx, ReadWriterAlgo& algo)
    : Algo::Engine(ctx, algo), rw(algo),
      partWriter(createReadWriter(algo.output, ctx.reference, algo.writeOptions, algo.outputFormat)),
      record_(bam_record_alloc()) {
    if (!record_) throw RuntimeError(rw.name + ": out of memory");
}

ReadWriterAlgo::Engine::~Engine() {}

void ReadWriterAlgo::Engine::init() {
    Algo::Engine::init();
    // Needs the algorithm's init to have run, for the part directory here and the header below.
    const std::string part = tempfileIn(rw.partDirectory(), rw.output, 0);
    partWriter->open(part.c_str(), rw.header.get(), 0, 1);
    if (ctx->coop) partWriter->setThreadPool(ctx->coop);
}

Locus ReadWriterAlgo::Engine::lowerBound(Locus a) const {
    return lowestWrittenStart(ctx->shard, a);
}

void ReadWriterAlgo::Engine::writeRead(const Read* read) {
    if (read->toBam(record_.get()) < 0)
        throw RuntimeError(
            err_msg("%s: Failed to write to %s: %s\n", rw.name.c_str(), rw.output.c_str(), "out of memory"));
    // Goes through the virtual write, so a derived engine that overrides it also receives the
    // reads converted here.
    if (write(record_.get()) < 0)
        throw RuntimeError(err_msg("%s: Failed to write to %s: %s\n", rw.name.c_str(), rw.output.c_str(),
                                   partWriter->getErrorMessage().c_str()));
}

void ReadWriterAlgo::Engine::exec(Locus a, Locus b) {
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* writeTimer = Timer::get("write");
    start = b;
    // If the bound is 1000, a read starting at 950 that reaches into the window is fetched but
    // skipped below, as it belongs to an earlier window.
    const Locus bound = lowerBound(a);
    reads_.clear();
    {
        // The inner block stops the fetch timer before the write timer starts, so the two times do
        // not overlap.
        ScopedTimer t(fetchTimer);
        ctx->reads->getReads(a, b, rw.readFlagMask, reads_);
    }
    ScopedTimer t(writeTimer);
    for (Read* r : reads_) {
        const Read* w = rw.filterRead(r);
        // The start tested is that of the fetched read, not of the one filterRead returned, so an
        // override that returns a moved read does not change which window writes it. The filter
        // runs before this test, so it can see the same read in several windows.
        if (!w || r->pos < bound) continue;
        writeRead(w);
    }
}

// There is no window here and so no start test: each read in the batch that passes the filters is
// written.
void ReadWriterAlgo::Engine::exec_no_coor() {
    static Timer* fetchTimer = Timer::get("fetch");
    static Timer* writeTimer = Timer::get("write");
    reads_.clear();
    {
        ScopedTimer t(fetchTimer);
        ctx->reads->getAllReads(rw.readFlagMask, reads_);
    }
    ScopedTimer t(writeTimer);
    for (Read* r : reads_)
        if (const Read* w = rw.filterRead(r)) writeRead(w);
}

int ReadWriterAlgo::Engine::write(bam1_t* record) {
    return partWriter->write(record);
}

Algo::Result* ReadWriterAlgo::Engine::result() {
    // The part is closed before its path and index data are taken, so that a failed close hands
    // over nothing.
    if (partWriter->doneBam() < 0)
        throw RuntimeError(err_msg("%s: Failed to write to %s: %s\n", rw.name.c_str(), rw.output.c_str(),
                                   partWriter->getErrorMessage().c_str()));
    // The pointer frees the result if filling it throws; release then passes ownership to the
    // caller.
    std::unique_ptr<Result> res(new Result);
    res->path = partWriter->getPath();
    res->indexData = partWriter->takeIndexData();
    return res.release();
}

} // namespace quiravel
