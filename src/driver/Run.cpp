#include "driver/Run.h"

#include <errno.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>

#include "algo/AlgoBuilder.h"
#include "algo/CopiedInputs.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/ParseUtils.h"
#include "base/PausePoint.h"
#include "base/ProcessInfo.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "driver/Merger.h"
#include "driver/Sharder.h"
#include "driver/Walker.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputGroup.h"
#include "readdata/io/RunInputs.h"
#include "readdata/io/TempFiles.h"
#include "readdata/reads/ContigCheck.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/reads/ReadInputContent.h"

namespace quiravel {

// The worker threads of the run, stopped and joined at the latest when this
// object goes, so that no early return leaves a thread behind. A worker
// serves the task queue until the queue drains: every Walker task, then
// whatever the algorithms queue while they finish. Draining starts when the
// main thread stops counting as active (thread_coop::shutdown), which wakes
// idle workers at once, so the end of a run waits for no polling interval.
class Run::Workers {
public:
    explicit Workers(thread_coop& coop) : coop_(coop) {}
    ~Workers() { stop(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void start(int count) {
        started_ = true;
        for (int i = 0; i < count; ++i) coop_.start(nullptr);
    }
    void stop() {
        if (!started_) return;
        started_ = false;
        coop_.shutdown();
    }

private:
    thread_coop& coop_;
    bool started_ = false;
};

namespace {

// Names of job directories: the prefix, then the owner tag.
const char* const kJobPrefix = "job";

// A contig name that looks like a file name: an --interval value is read as
// a file only when it is a readable file, so a missing file arrives here as
// a contig name.
bool looksLikeFileName(const std::string& name) {
    if (name.find('/') != std::string::npos) return true;
    for (const char* suffix : {".bed", ".interval_list", ".list", ".vcf", ".bed.gz", ".vcf.gz"})
        if (endsWith(name, suffix, true)) return true;
    return false;
}

// One line per contig of the interval list that the reference lacks (the
// first five, then how many more), so that the cause of the mismatch shows.
void reportMissingIntervalContigs(const IntervalList& intervals, const ContigNameMap& reference) {
    constexpr size_t kShown = 5;
    size_t missing = 0;
    for (const Contig& c : intervals.contigs()) {
        if (reference.count(c.name)) continue;
        if (++missing > kShown) continue;
        const std::string name = c.name;
        if (looksLikeFileName(name))
            fprintf(stderr,
                    "Interval contig %s is not in the reference, and no readable file of that name exists\n",
                    name.c_str());
        else
            fprintf(stderr, "Interval contig %s is not in the reference\n", name.c_str());
    }
    if (missing > kShown)
        fprintf(stderr, "... and %zu more interval contigs that are not in the reference\n",
                missing - kShown);
}

// The algorithm groups: (index of a word equal to "--algo", index of the next
// such word or the word count).
std::vector<std::pair<int, int>> findAlgoGroups(int argc, char** argv) {
    std::vector<std::pair<int, int>> groups;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--algo") != 0) continue;
        if (!groups.empty()) groups.back().second = i;
        groups.emplace_back(i, argc);
    }
    return groups;
}

// Help mode with algorithm groups: each algorithm prints its usage while it
// parses its words in help mode. Returns the exit status.
int printAlgoGroupsHelp(char** argv, const std::vector<std::pair<int, int>>& groups) {
    const AlgoContext helpCtx = AlgoContext::forHelp();
    for (size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) fprintf(stderr, "\n");
        const int words = groups[g].second - groups[g].first;
        if (words < 2) {
            fprintf(stderr, "Missing algo name\n");
            continue;
        }
        optind = 1;
        try {
            // The algorithm has printed its usage by the time it is built;
            // it goes at once.
            createAlgoForHelp(helpCtx, words - 1, argv + groups[g].first + 1);
        } catch (const Exception& e) {
            fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    return 0;
}

// Prints the message of a failure; anything that is no std::exception is
// rethrown.
void printFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
    }
}

// Two inputs that hold the same data (a copy, a rewrite, a file and its
// URL, one BAM given twice as the same sample) would count every read twice:
// refused like one file named twice. An input that cannot be read is left
// to its reader, which says why.
void refuseCopiedInputs(const std::vector<std::string>& paths, const std::vector<BAMHandle*>& inputs,
                        const std::vector<ReadHeaderModifier*>& modifiers) {
    if (inputs.size() < 2) return;
    std::vector<std::unique_ptr<ReadInputContent>> contents;
    for (size_t i = 0; i < inputs.size(); ++i) {
        try {
            contents.push_back(std::make_unique<ReadInputContent>(*inputs[i], (int)i, modifiers));
        } catch (const RuntimeError&) {
            contents.emplace_back();
        }
        for (size_t k = 0; k + 1 < contents.size(); ++k) {
            ReadInputContent* a = contents[k].get();
            ReadInputContent* b = contents.back().get();
            bool same = false;
            try {
                same = a && b && a->sameData(*b);
            } catch (const RuntimeError&) {}
            if (!same) continue;
            std::string samples;
            for (const std::string& sm : a->sharedSamples(*b)) samples += (samples.empty() ? "" : ", ") + sm;
            const std::string detail =
                a->sameReadGroups(*b) ? " (the same read groups and reads)"
                                      : " (the same reads, read as sample " + samples +
                                            " both times; --replace_rg reads one BAM as two samples when it "
                                            "gives each an SM of its own)";
            CopiedInputs::refuse("driver", "--input", "input", paths, k, i, detail,
                                 "their reads would be read and counted twice");
        }
    }
}

// The objects of `owned` for an interface that takes them over through plain
// pointers; `owned` is left empty.
template <class T>
std::vector<T*> handOver(std::vector<std::unique_ptr<T>>& owned) {
    std::vector<T*> out;
    for (auto& p : owned) out.push_back(p.release());
    owned.clear();
    return out;
}

} // namespace

Run::Run(int argc, char** argv) : argc_(argc), argv_(argv) {
    parser_.add(kDriverOptionTable);
}

Run::~Run() {
    workers_.reset();
    // The algorithms go first: their scratch files lie in the job directory.
    algoList_.clear();
    algos_.clear();
    removeJobDirectory();
}

int Run::main() {
    if (std::optional<int> status = parseOptions()) return *status;
    if (!setUp()) return 1;
    startWorkers();
    if (!init()) return 1;
    if (opts_.mode != RunMode::NonTraversal) execute();
    return finish();
}

void Run::failRun(const std::exception_ptr& failure) const {
    // Anything that is no std::exception leaves through the rethrow, for the
    // terminate handler. The job directory goes with the other registered
    // paths at quick_exit.
    printFailure(failure);
    fflush(stderr);
    fflush(stdout);
    quick_exit(-1);
}

// ---- options ----------------------------------------------------------------

std::optional<int> Run::parseOptions() {
    if (argc_ < 2) {
        printUsage(argv_[0], parser_);
        return 0;
    }

    commandLine_ = argv_[0];
    for (int i = 1; i < argc_; ++i) {
        commandLine_ += ' ';
        commandLine_ += redactCommandWord(argv_[i]);
    }
    groups_ = findAlgoGroups(argc_, argv_);
    const int driverArgc = groups_.empty() ? argc_ : groups_.front().first;

    // From here every file the run opens for input is protected from being
    // written over by one of its outputs: the driver's own options read some
    // (a recalibration table, interval files) while they are parsed.
    RunInputs::enable();
    try {
        opts_.parse(parser_, driverArgc, argv_, objects_);
    } catch (const Exception& e) {
        fprintf(stderr, "%s\n", e.what());
        fflush(stderr);
        quick_exit(-1);
    }

    if (opts_.mode == RunMode::Help) {
        if (groups_.empty()) {
            printUsage(argv_[0], parser_);
            return 0;
        }
        return printAlgoGroupsHelp(argv_, groups_);
    }
    if (groups_.empty()) {
        fprintf(stderr, "Please specify at least one algo.\n");
        printUsage(argv_[0], parser_);
        return 1;
    }
    return std::nullopt;
}

// ---- set-up: reference, inputs, contigs, algorithms ---------------------------

bool Run::setUp() {
    fprintf(stderr, "cmdline: %s\n", commandLine_.c_str());
    writeStartupHeader();

    coop_ = std::make_unique<thread_coop>(thread_coop::kLevels, Timer::get("idle"));
    ctx_.mode = opts_.mode;
    ctx_.commandLine = opts_.commandLine;
    ctx_.tempDir = opts_.tempDir;
    ctx_.coop = coop_.get();

    try {
        openReference();
        if (!openInputs()) return false;
        if (opts_.mode != RunMode::NonTraversal) {
            if (!buildContigs()) return false;
            recordReadCount();
        }
        // Algorithms keep the job directory's name from their construction
        // on, so it exists before the first of them is built.
        if (!makeJobDirectory()) return false;
        if (!buildAlgorithms()) return false;
        if (!buildWorkList()) return false;
    } catch (const Exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return false;
    }

    fprintf(stderr, "%s", startupLog_.c_str());
    startupLog_.clear();
    return true;
}

void Run::writeStartupHeader() {
    startupLog_ += "sw version: ";
    startupLog_ += kQuiravelVersion;
    startupLog_ += '\n';
    if (const char* sys = printSystemInfo()) startupLog_ += sys;
    startupLog_ +=
        "threads: " + std::to_string(opts_.threadCount) + " max " + std::to_string(get_nprocs()) + "\n";
    if (const char* tag = Env::get("QUIRAVEL_JOB_TAG")) startupLog_ += std::string("job tag: ") + tag + "\n";
}

void Run::openReference() {
    if (opts_.referencePath.empty()) return;
    // The reference is read by region through its .fai, and the open of a
    // named pipe would wait for a writer.
    CopiedInputs::refuseStream("driver", "--reference", opts_.referencePath, "through its index");
    reference_ = std::make_unique<FAHandle>(opts_.referencePath.c_str());
    ctx_.reference = opts_.reference = reference_.get();
}

bool Run::openInputs() {
    if (opts_.inputPaths.empty()) return true;
    // Each input is read once to tell it from the others and again for its
    // reads: a pipe would hand its data to the first read only, and the
    // open of one waits for a writer.
    CopiedInputs::refuseStreams("driver", "--input", "input", opts_.inputPaths);
    std::vector<std::string>& sizes = metadata_["input file size"];
    for (const std::string& path : opts_.inputPaths)
        sizes.push_back(std::to_string(static_cast<long>(IOHandle::fileSize(path.c_str()))));
    for (const std::string& path : opts_.inputPaths) {
        std::unique_ptr<BAMHandle> h(BAMHandle::open(path.c_str(), reference_.get(), true));
        BAMHandle* input = h.get();
        inputs_.push_back(std::move(h));
        opts_.inputs.push_back(input);
        // The handle prints why it refuses the options.
        if (!input->setOptions(opts_.cramReadOptions)) return false;
        if (!input->isBamFormat()) ++inputsWithoutEstimate_;
    }
    refuseCopiedInputs(opts_.inputPaths, opts_.inputs, opts_.headerModifiers);
    // The read cache takes the read-group modifiers over.
    std::vector<ReadHeaderModifier*> modifiers = handOver(objects_.headerModifiers);
    opts_.headerModifiers.clear();
    readCache_ = std::make_unique<ReadCache>(opts_.inputs, modifiers);
    // Each Walker's inputs are inflated ahead of its decoding by a reader
    // thread beside the worker threads.
    readCache_->startReadAhead();
    ctx_.reads = opts_.readCache = readCache_.get();
    return true;
}

// The contigs of the reference (or, without one, of the merged input header)
// and NO_COOR after them; the inputs and the interval list must match them.
bool Run::buildContigs() {
    if (reference_) {
        reference_->getContigs(contigs_, contigIndex_);
        if (readCache_ && checkContigsAgainstReference(*readCache_->getHeader(), contigs_) < 0) return false;
        contigIndex_[kNoCoorName] = static_cast<int>(contigs_.size());
        contigs_.push_back(Contig{kNoCoorName, 0, 0});
        if (opts_.intervals && opts_.intervals->checkContigs(contigs_) <= 0) {
            reportMissingIntervalContigs(*opts_.intervals, contigIndex_);
            fprintf(stderr, "The contigs in the interval list don't match the reference");
            return false;
        }
        return true;
    }
    contigs_ = readCache_->getHeader()->contigs;
    contigs_.push_back(Contig{kNoCoorName, 0, 0});
    for (size_t k = 0; k < contigs_.size(); ++k) contigIndex_.emplace(contigs_[k].name, static_cast<int>(k));
    if (opts_.intervals && opts_.intervals->checkContigs(contigs_) < 0) {
        fprintf(stderr, "The contigs in the interval list don't match the bam headers");
        return false;
    }
    return true;
}

// The inputs' read count, when every input can estimate one; otherwise the
// per-shard log lines carry no read counts.
void Run::recordReadCount() {
    if (inputsWithoutEstimate_ == 0)
        metadata_["reads"].push_back(
            std::to_string(static_cast<unsigned long>(readCache_ ? readCache_->getInputSize() : 0)));
    else
        opts_.readCountFlag = 0;
}

bool Run::buildAlgorithms() {
    ctx_.intervals = opts_.intervals.get();
    startupLog_ += "algo:";
    for (const auto& g : groups_) {
        const int words = g.second - g.first;
        if (words < 2) {
            fprintf(stderr, "Missing algo name\n");
            return false;
        }
        char** algoArgv = argv_ + g.first + 1;
        const std::string name = algoArgv[0];
        optind = 1;
        AlgoBuilder* builder = findAlgoBuilder(name);
        if (!builder) {
            fprintf(stderr, "Unknown algo %s\n", name.c_str());
            return false;
        }
        RunInputs::setOwner(name);
        std::unique_ptr<Algo> algo(builder->create(ctx_, words - 1, algoArgv));
        RunInputs::setOwner(std::string());
        if (!algo) return false;
        algo->checkOutputNames();
        algoList_.push_back(algo.get());
        algos_.push_back(std::move(algo));
        startupLog_ += " " + name;
    }
    startupLog_ += "\n";
    return true;
}

// The shard selections are checked before anything is opened for writing,
// so a rejected selection leaves no trace.
bool Run::buildWorkList() {
    if (opts_.mode == RunMode::NonTraversal) return true;
    const IntervalMap* selections =
        opts_.mode == RunMode::ShardedTraversal ? &opts_.shardSelections : nullptr;
    if (selections && !checkShardContigs(*selections)) return false;
    if (!work_.build(contigs_, opts_.intervals.get(), selections)) return false;
    endLog_ += work_.logLine();
    return true;
}

// A selection on a contig the run lacks selects nothing. When every
// selection is such (a typo in the contig's name) the run would write empty
// outputs, and a merge of the shards would miss that stretch without a word,
// so it is refused; beside selections on known contigs (a shard list made
// for another build of the reference, naming chrM or decoys) it is warned of.
bool Run::checkShardContigs(const IntervalMap& selections) const {
    const std::vector<std::string> unknown = WorkList::unknownContigs(contigs_, selections);
    if (unknown.empty()) return true;
    const char* where = reference_ ? "the reference" : "the bam headers";
    const size_t selected = (size_t)std::count_if(selections.begin(), selections.end(),
                                                  [](const auto& kv) { return !kv.second.empty(); });
    if (unknown.size() == selected) {
        for (const std::string& name : unknown)
            fprintf(stderr, "Shard contig %s is not in %s\n", name.c_str(), where);
        fprintf(stderr, "The contigs of the --shard selections don't match %s: the run would walk nothing\n",
                where);
        return false;
    }
    for (const std::string& name : unknown)
        fprintf(stderr, "Warning: shard contig %s is not in %s: its --shard selection is ignored\n",
                name.c_str(), where);
    return true;
}

// The run's own directory for temporary files: private to this user and
// always new, so no other local user can plant or read part files in it.
// Its name carries the owner tag, and it is removed with everything in it
// however the run ends; the job directories of runs killed outright are
// removed by the next run that shares the temporary directory.
bool Run::makeJobDirectory() {
    if (opts_.tempDir.empty()) return true;
    // The options name the directory "<temp_dir>/job<pid>"; it is made in
    // <temp_dir> under the owner tag instead.
    const std::string root = TempFiles::directoryOf(opts_.tempDir);
    ExitCleanup::removeStaleLeftovers(root, kJobPrefix);
    std::string dir = root + "/" + kJobPrefix + ExitCleanup::ownerTag() + ".XXXXXX";
    if (!mkdtemp(&dir[0])) {
        fprintf(stderr, "Failed to create temporary directory %s: %s\n", opts_.tempDir.c_str(),
                strerror(errno));
        return false;
    }
    ExitCleanup::watchDirectory(dir, true);
    opts_.tempDir = ctx_.tempDir = jobDir_ = dir;
    return true;
}

void Run::removeJobDirectory() {
    if (jobDir_.empty()) return;
    ExitCleanup::removeDirectory(jobDir_);
    ExitCleanup::watchDirectory(jobDir_, false);
    jobDir_.clear();
}

void Run::startWorkers() {
    workers_ = std::make_unique<Workers>(*coop_);
    workers_->start(opts_.threadCount);
}

// ---- init -------------------------------------------------------------------

bool Run::init() {
    ScopedTimer timer(Timer::get("init"));
    try {
        if (readCache_ && !opts_.readFilters.empty()) {
            bool ok = true;
            for (ReadFilter* f : opts_.readFilters)
                if (!f->prepare(*readCache_->getHeader(), reference_.get(), coop_.get())) ok = false;
            if (!ok) {
                fprintf(stderr, "Failed to initialize some read filters\n");
                return false;
            }
            // The read cache takes the filters over.
            std::vector<ReadFilter*> filters = handOver(objects_.readFilters);
            opts_.readFilters.clear();
            readCache_->setReadFilters(filters);
        }
        for (Algo* a : algoList_) {
            // Two outputs on one name are refused naming both algorithms.
            RunInputs::setOwner(a->name);
            a->init();
        }
        RunInputs::setOwner(std::string());
    } catch (...) {
        // An output refused for its name is a refused command line like any
        // other: nothing has been read or published yet.
        if (RunInputs::outputRefused()) return refuseAtInit(std::current_exception());
        failRun(std::current_exception());
    }
    pausePoint("init");
    return true;
}

bool Run::refuseAtInit(const std::exception_ptr& failure) const {
    printFailure(failure);
    RunInputs::setOwner(std::string());
    return false;
}

// ---- execute ----------------------------------------------------------------

void Run::execute() {
    bool allIgnoreNoCoor = true;
    for (const Algo* a : algoList_) allIgnoreNoCoor = allIgnoreNoCoor && a->ignoreNoCoor();
    if (allIgnoreNoCoor) opts_.skipNoCoor = 1;

    ScopedTimer timer(Timer::get("execute"));
    Sharder sharder(work_.items(), opts_);
    Merger merger(sharder, algoList_);
    std::thread mergerThread([&merger] { merger.run(); });

    std::vector<std::unique_ptr<Walker>> walkers;
    std::vector<std::future<void>> futures;
    for (int i = 0; i < opts_.threadCount; ++i) {
        walkers.push_back(
            std::make_unique<Walker>(sharder, contigs_, contigIndex_, opts_, algoList_, coop_.get(), i));
        const Walker* w = walkers.back().get();
        thread_coop::task_type task([w] { w->run(); });
        futures.push_back(task.get_future());
        coop_->enqueue(std::move(task));
    }
    std::exception_ptr failure;
    for (auto& f : futures) {
        try {
            f.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    mergerThread.join();
    // The first failure of the traversal, whichever thread it came from.
    if (std::exception_ptr first = sharder.failure()) failure = first;
    if (!failure) failure = merger.failure();
    if (failure) failRun(failure);
    walkers.clear();
}

// ---- done -------------------------------------------------------------------

int Run::finish() {
    finishAlgorithms();
    // Every algorithm has finished and published; a status one of them asks
    // for ends the run only now, so no other output is lost.
    int status = 0;
    for (Algo* a : algoList_) status = std::max(status, a->exitStatus());
    workers_->stop();
    collectMetadata();
    release();
    writeEndLog();
    return status;
}

void Run::finishAlgorithms() {
    ScopedTimer timer(Timer::get("done"));
    try {
        // The read filters report first: every Walker's copy has handed its
        // counts on by now, and a report that fails ends the run before any
        // output is published.
        if (readCache_) readCache_->finishReadFilters();
        for (Algo* a : algoList_) {
            // An algorithm's outputs belong together: they go out as one
            // group when its finish ends, and not at all when it fails.
            OutputGroup outputs;
            a->finish();
            outputs.publish();
        }
    } catch (...) {
        failRun(std::current_exception());
    }
}

// Each algorithm reports its metadata, then goes.
void Run::collectMetadata() {
    for (auto& a : algos_) {
        a->getMetadata(metadata_);
        a.reset();
    }
    algos_.clear();
    algoList_.clear();
}

void Run::release() {
    readCache_.reset();
    ctx_.reads = opts_.readCache = nullptr;
    inputs_.clear();
    opts_.inputs.clear();
    if (reference_) {
        BAMHandle::releaseReference(reference_.get());
        reference_.reset();
        ctx_.reference = opts_.reference = nullptr;
    }
    opts_.intervals.reset();
    ctx_.intervals = nullptr;
    removeJobDirectory();
}

void Run::writeEndLog() {
    for (const auto& kv : metadata_) {
        fprintf(stderr, "%s:", kv.first.c_str());
        for (const std::string& v : kv.second) fprintf(stderr, " %s", v.c_str());
        fprintf(stderr, "\n");
    }

    std::ostringstream timers;
    Timer::dumpAll(timers);
    endLog_ += timers.str();
    fprintf(stderr, "%s", endLog_.c_str());
}

} // namespace quiravel
