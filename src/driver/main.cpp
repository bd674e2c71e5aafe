// Entry point of the driver: one invocation is one run.
//
// The command line reads: driver, the driver options, then one or more groups
// of --algo, an algorithm name and that algorithm's options (its last words
// name its output). The words before the first --algo belong to the driver.
#include <errno.h>
#include <ftw.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoBuilder.h"
#include "algo/OptionParser.h"
#include "base/CrashHandler.h"
#include "base/Exception.h"
#include "base/ProcessInfo.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "driver/DriverOptions.h"
#include "driver/Merger.h"
#include "driver/Sharder.h"
#include "driver/Walker.h"
#include "driver/WorkList.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reads/ContigCheck.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFilter.h"

using namespace quiravel;

namespace {

// The worker threads of the run, stopped and joined at the latest when this
// object goes, so that no early return leaves a thread behind. A worker
// serves the task queue until the queue drains: every Walker task, then
// whatever the algorithms queue while they finish. Draining starts when the
// main thread stops counting as active (thread_coop::shutdown), which wakes
// idle workers at once, so the end of a run waits for no polling interval.
class Workers {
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

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

// Removes the run's own job directory with everything in it; symbolic links
// are removed, never followed.
void removeTree(const std::string& dir) {
    nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The run's job directory, for the failure paths.
std::string jobDirectory;

// A failure while threads work: the message, then the process ends at once
// (outputs stay unfinished and are not finished by anyone). The job
// directory is removed when it is empty; part files of the failed run stay.
[[noreturn]] void failRun(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
    }
    // Anything that is no std::exception has left this function by now,
    // through the rethrow above, for the terminate handler.
    if (!jobDirectory.empty()) rmdir(jobDirectory.c_str());
    fflush(stderr);
    fflush(stdout);
    quick_exit(-1);
}

// "key=value" pairs joined by ",".
std::string joinOptions(const std::map<std::string, std::string>& options) {
    std::string text;
    for (const auto& kv : options) {
        if (!text.empty()) text += ',';
        text += kv.first + "=" + kv.second;
    }
    return text;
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
            std::unique_ptr<Algo> algo(createAlgoForHelp(helpCtx, words - 1, argv + groups[g].first + 1));
        } catch (const Exception& e) {
            fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    installCrashHandler();

    OptionParser parser;
    parser.add(kDriverOptionTable);
    if (argc < 2) {
        printUsage(argv[0], parser);
        return 0;
    }

    std::string cmdline = argv[0];
    for (int i = 1; i < argc; ++i) {
        cmdline += ' ';
        cmdline += argv[i];
    }
    const std::vector<std::pair<int, int>> groups = findAlgoGroups(argc, argv);
    const int driverArgc = groups.empty() ? argc : groups.front().first;

    DriverOptions opts;
    try {
        opts.parse(parser, driverArgc, argv);
    } catch (const Exception& e) {
        fprintf(stderr, "%s\n", e.what());
        fflush(stderr);
        quick_exit(-1);
    }

    if (opts.mode == RunMode::Help) {
        if (groups.empty()) {
            printUsage(argv[0], parser);
            return 0;
        }
        return printAlgoGroupsHelp(argv, groups);
    }
    if (groups.empty()) {
        fprintf(stderr, "Please specify at least one algo.\n");
        printUsage(argv[0], parser);
        return 1;
    }

    fprintf(stderr, "cmdline: %s\n", cmdline.c_str());

    std::string startupLog;
    startupLog += "sw version: ";
    startupLog += kQuiravelVersion;
    startupLog += '\n';
    if (const char* sys = printSystemInfo()) startupLog += sys;
    startupLog +=
        "threads: " + std::to_string(opts.threadCount) + " max " + std::to_string(get_nprocs()) + "\n";
    if (const char* tag = getenv("QUIRAVEL_JOB_TAG")) startupLog += std::string("job tag: ") + tag + "\n";

    // ---- set-up: reference, inputs, contigs, algorithms -------------------
    thread_coop coop(thread_coop::kLevels, Timer::get("idle"));
    AlgoContext ctx;
    ctx.mode = opts.mode;
    ctx.commandLine = opts.commandLine;
    ctx.tempDir = opts.tempDir;
    ctx.coop = &coop;

    std::unique_ptr<FAHandle> reference;
    std::vector<std::unique_ptr<BAMHandle>> inputs;
    std::unique_ptr<ReadCache> readCache;
    std::vector<Contig> contigs;
    std::map<std::string, int> contigIndex;
    std::vector<std::unique_ptr<Algo>> algos;
    std::vector<Algo*> algoList;
    std::map<std::string, std::vector<std::string>> metadata;
    WorkList work;
    // Written after the run: the work-list line and the timer summary.
    std::string endLog;

    try {
        if (!opts.referencePath.empty()) {
            reference.reset(new FAHandle(opts.referencePath.c_str()));
            ctx.reference = opts.reference = reference.get();
        }
        int withoutEstimate = 0;
        if (!opts.inputPaths.empty()) {
            std::vector<std::string>& sizes = metadata["input file size"];
            for (const std::string& path : opts.inputPaths)
                sizes.push_back(std::to_string(static_cast<long>(IOHandle::fileSize(path.c_str()))));
            const std::string cramOptions = joinOptions(opts.cramReadOptions);
            for (const std::string& path : opts.inputPaths) {
                BAMHandle* h = BAMHandle::open(path.c_str(), reference.get(), true);
                inputs.emplace_back(h);
                opts.inputs.push_back(h);
                if (!h->setOptions(cramOptions.c_str())) return 1;
                if (!h->isBamFormat()) ++withoutEstimate;
            }
            readCache.reset(new ReadCache(opts.inputs, opts.headerModifiers));
            ctx.reads = opts.readCache = readCache.get();
        }

        if (opts.mode != RunMode::NonTraversal) {
            if (reference) {
                reference->getContigs(contigs, contigIndex);
                if (readCache && checkContigsAgainstReference(*readCache->getHeader(), contigs) < 0) return 1;
                contigIndex[kNoCoorName] = static_cast<int>(contigs.size());
                contigs.push_back(Contig{kNoCoorName, 0, 0});
                if (opts.intervals && opts.intervals->checkContigs(contigs) <= 0) {
                    fprintf(stderr, "The contigs in the interval list don't match the reference");
                    return 1;
                }
            } else {
                contigs = readCache->getHeader()->contigs;
                contigs.push_back(Contig{kNoCoorName, 0, 0});
                for (size_t k = 0; k < contigs.size(); ++k)
                    contigIndex.emplace(contigs[k].name, static_cast<int>(k));
                if (opts.intervals && opts.intervals->checkContigs(contigs) < 0) {
                    fprintf(stderr, "The contigs in the interval list don't match the bam headers");
                    return 1;
                }
            }
            if (withoutEstimate == 0)
                metadata["reads"].push_back(
                    std::to_string(static_cast<unsigned long>(readCache ? readCache->getInputSize() : 0)));
            else
                opts.readCountFlag = 0;
        }

        ctx.intervals = opts.intervals.get();
        startupLog += "algo:";
        for (const auto& g : groups) {
            const int words = g.second - g.first;
            if (words < 2) {
                fprintf(stderr, "Missing algo name\n");
                return 1;
            }
            char** algoArgv = argv + g.first + 1;
            const std::string name = algoArgv[0];
            optind = 1;
            AlgoBuilder* builder = findAlgoBuilder(name);
            if (!builder) {
                fprintf(stderr, "Unknown algo %s\n", name.c_str());
                return 1;
            }
            Algo* algo = builder->create(ctx, words - 1, algoArgv);
            if (!algo) return 1;
            algos.emplace_back(algo);
            algoList.push_back(algo);
            startupLog += " " + name;
        }
        startupLog += "\n";

        // The shard selections are checked before anything is opened for
        // writing, so a rejected selection leaves no trace.
        if (opts.mode != RunMode::NonTraversal) {
            const IntervalMap* selections =
                opts.mode == RunMode::ShardedTraversal ? &opts.shardSelections : nullptr;
            if (!work.build(contigs, opts.intervals.get(), selections)) return 1;
            endLog += work.logLine();
        }
    } catch (const Exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    // The run's own directory for temporary files: private to this user and
    // always new, so no other local user can plant or read part files in it.
    if (!opts.tempDir.empty()) {
        std::string dir = opts.tempDir + "_XXXXXX";
        if (!mkdtemp(&dir[0])) {
            fprintf(stderr, "Failed to create temporary directory %s: %s\n", opts.tempDir.c_str(),
                    strerror(errno));
            return 1;
        }
        opts.tempDir = ctx.tempDir = jobDirectory = dir;
    }
    // Removes the job directory on the early returns below (it is still
    // empty then).
    struct JobDirGuard {
        ~JobDirGuard() {
            if (!jobDirectory.empty()) rmdir(jobDirectory.c_str());
        }
    } jobDirGuard;

    fprintf(stderr, "%s", startupLog.c_str());
    startupLog.clear();

    Workers workers(coop);
    workers.start(opts.threadCount);

    // ---- init -------------------------------------------------------------
    {
        ScopedTimer timer(Timer::get("init"));
        try {
            if (readCache && !opts.readFilters.empty()) {
                bool ok = true;
                for (ReadFilter* f : opts.readFilters)
                    if (!f->prepare(*readCache->getHeader(), reference.get(), &coop)) ok = false;
                if (!ok) {
                    fprintf(stderr, "Failed to initialize some read filters\n");
                    return 1;
                }
                readCache->setReadFilters(opts.readFilters);
            }
            for (Algo* a : algoList) a->init();
        } catch (...) {
            failRun(std::current_exception());
        }
    }

    // ---- execute ----------------------------------------------------------
    if (opts.mode != RunMode::NonTraversal) {
        bool allIgnoreNoCoor = true;
        for (const Algo* a : algoList) allIgnoreNoCoor = allIgnoreNoCoor && a->ignoreNoCoor();
        if (allIgnoreNoCoor) opts.skipNoCoor = 1;

        ScopedTimer timer(Timer::get("execute"));
        Sharder sharder(work.items(), opts);
        Merger merger(sharder, algoList);
        std::thread mergerThread([&merger] { merger.run(); });

        std::vector<std::unique_ptr<Walker>> walkers;
        std::vector<std::future<void>> futures;
        for (int i = 0; i < opts.threadCount; ++i) {
            walkers.emplace_back(new Walker(sharder, contigs, contigIndex, opts, algoList, &coop, i));
            const Walker* w = walkers.back().get();
            thread_coop::task_type task([w] { w->run(); });
            futures.push_back(task.get_future());
            coop.enqueue(std::move(task));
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

    // ---- done -------------------------------------------------------------
    {
        ScopedTimer timer(Timer::get("done"));
        try {
            for (Algo* a : algoList) a->finish();
        } catch (...) {
            failRun(std::current_exception());
        }
    }
    workers.stop();

    for (auto& a : algos) {
        a->getMetadata(metadata);
        a.reset();
    }
    algos.clear();
    algoList.clear();

    readCache.reset();
    ctx.reads = opts.readCache = nullptr;
    inputs.clear();
    opts.inputs.clear();
    if (reference) {
        BAMHandle::releaseReference(reference.get());
        reference.reset();
        ctx.reference = opts.reference = nullptr;
    }
    opts.intervals.reset();
    ctx.intervals = nullptr;
    if (!jobDirectory.empty()) {
        removeTree(jobDirectory);
        jobDirectory.clear();
    }

    for (const auto& kv : metadata) {
        fprintf(stderr, "%s:", kv.first.c_str());
        for (const std::string& v : kv.second) fprintf(stderr, " %s", v.c_str());
        fprintf(stderr, "\n");
    }

    std::ostringstream timers;
    Timer::dumpAll(timers);
    endLog += timers.str();
    fprintf(stderr, "%s", endLog.c_str());
    return 0;
}
