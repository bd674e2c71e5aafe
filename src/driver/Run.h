// One run of the driver: the words of the command line in, an exit status out.
//
// The command line reads: driver, the driver options, then one or more groups
// of --algo, an algorithm name and that algorithm's options (its last words
// name its output). The words before the first --algo belong to the driver.
//
// A run passes through its phases in a fixed order, one member function each:
//
//   parseOptions()  the driver's words; the usage, help topics, the version
//                   and option errors end the run here;
//   setUp()         the start-up log, the reference, the inputs and their
//                   shared read cache, the contig list, the run's own
//                   temporary directory (before the algorithms, which keep
//                   its name), the algorithms and the work list;
//                   then the worker threads start;
//   init()          the driver read filters, then every algorithm's init;
//   execute()       the traversal (none without shards): a Sharder, the
//                   merger thread and one Walker task per worker thread;
//   finish()        every algorithm's finish, the worker threads stop, the
//                   metadata, the release of every object and the timers.
//
// Ownership: the run owns the reference, the input handles, the shared read
// cache, the driver read filters and read-group modifiers (until the read
// cache takes them over) and the algorithms. DriverOptions and the run's
// AlgoContext, which the algorithms keep a pointer to, only point to them;
// the run is therefore neither copied nor moved.
//
// Failures: a failure while setting up, a driver read filter that cannot be
// initialised, and an output an algorithm's init refuses for its name (an
// input's, another output's, or a folder it cannot be written in) print their
// message and give status 1 (the worker threads, if started, stop and the job
// directory is removed first). Any other
// failure once the worker threads run prints its message and ends the
// process at once through quick_exit(-1) (status 255): outputs stay
// unfinished and nobody finishes them.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "algo/OptionParser.h"
#include "driver/DriverOptions.h"
#include "driver/WorkList.h"
#include "readdata/io/Locus.h"

namespace quiravel {

class BAMHandle;
class FAHandle;
class ReadCache;
class thread_coop;

class Run {
public:
    Run(int argc, char** argv);
    // Stops the worker threads, deletes the algorithms and removes the job
    // directory before the other objects of the run go.
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The whole run, phase after phase; the exit status.
    int main();

private:
    class Workers;

    // The phases, in order. parseOptions gives the exit status when the run
    // ends there; setUp and init give false when the run ends with status 1
    // (the message printed).
    std::optional<int> parseOptions();
    bool setUp();
    void startWorkers();
    bool init();
    void execute();
    int finish();

    // The steps of set-up, in order; false ends the run with status 1.
    void writeStartupHeader();
    void openReference();
    bool openInputs();
    bool makeJobDirectory();
    bool buildContigs();
    void recordReadCount();
    bool buildAlgorithms();
    bool buildWorkList();
    bool checkShardContigs(const IntervalMap& selections) const;

    // The steps of finish, in order.
    void finishAlgorithms();
    void collectMetadata();
    void release();
    void writeEndLog();
    // Removes the job directory with everything in it, if one was made.
    void removeJobDirectory();

    // A failure while threads work: its message, then the process ends at
    // once. The job directory, registered with ExitCleanup, is removed with
    // the rest of the run's scratch files.
    [[noreturn]] void failRun(const std::exception_ptr& failure) const;
    // Prints the refusal of an algorithm's set-up; the run ends with the
    // status of a refused command line. Returns false.
    bool refuseAtInit(const std::exception_ptr& failure) const;

    const int argc_;
    char** const argv_;
    OptionParser parser_;
    DriverOptions opts_;
    DriverOptionObjects objects_;
    // The algorithm groups: (index of a word equal to "--algo", index of the
    // next such word or the word count).
    std::vector<std::pair<int, int>> groups_;
    // The program's name and every further word, for the "cmdline:" line.
    std::string commandLine_;
    // Written before the worker threads start; written after the run (the
    // work-list line and the timer summary).
    std::string startupLog_;
    std::string endLog_;

    std::unique_ptr<thread_coop> coop_;
    AlgoContext ctx_;
    std::unique_ptr<FAHandle> reference_;
    std::vector<std::unique_ptr<BAMHandle>> inputs_;
    int inputsWithoutEstimate_ = 0; // inputs that cannot estimate their read count
    std::unique_ptr<ReadCache> readCache_;
    std::vector<Contig> contigs_;
    std::map<std::string, int> contigIndex_;
    std::vector<std::unique_ptr<Algo>> algos_;
    std::vector<Algo*> algoList_;
    std::map<std::string, std::vector<std::string>> metadata_;
    WorkList work_;
    // The run's own temporary directory once made; empty otherwise.
    std::string jobDir_;
    // Declared last: the worker threads stop before anything they may use
    // goes.
    std::unique_ptr<Workers> workers_;
};

} // namespace quiravel
