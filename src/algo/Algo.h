// The base classes of every analysis algorithm and the run context they share.
//
// One Algo exists per --algo group for the whole run; it owns the
// algorithm's options and final outputs. Each Walker (one per worker thread)
// asks every algorithm for one Algo::Engine, which does the per-shard work on
// that thread and hands over one Algo::Result at the end of each shard. The
// merger passes the results of each algorithm to its merge() strictly in
// shard order.
//
// Lifecycle of an algorithm: constructed (options parsed) -> init() ->
// engines created per Walker -> results merged shard by shard -> finish() ->
// getMetadata() -> deleted. In non-traversal mode init() is followed
// directly by finish(); in help mode the algorithm is deleted right after
// construction.
//
// An algorithm class X is constructed as X(const AlgoContext&, int argc,
// char** argv): the first word is the algorithm's name, then its options,
// last its output names. In help mode (ctx.mode == RunMode::Help) the
// constructor prints its usage and option help to standard error and returns
// without checking anything else.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Shard.h"
#include "base/Check.h"
#include "readdata/io/Locus.h"

namespace quiravel {

class OptionParser;
class AlgoOptionTable;

class FAHandle;
class ReadCache;
class IntervalList;
class thread_coop;

// Modes of a whole run, chosen by the driver options.
namespace RunMode {
constexpr int32_t Traversal = 0;        // shards over the genome or the intervals
constexpr int32_t ShardedTraversal = 1; // the driver was given --shard selections
constexpr int32_t NonTraversal = 2;     // no shards are walked; only init and finish run
constexpr int32_t Help = 31;            // algorithms are built only to print their help

// The mode's name in messages ("traversal", "sharded traversal",
// "non-traversal"); null for any other mode.
const char* text(int32_t mode);
} // namespace RunMode

// The run configuration handed to algorithms at construction and to engines
// at creation. It owns none of its pointees.
//
// The driver keeps one context for the whole run (its shard and contig stay
// unset). Each Walker builds its own copy (same mode, strings, intervals and
// task queue; its own reference copy and read-cache clone) and updates shard
// and contig before each shard.
struct AlgoContext {
    int32_t mode = RunMode::Traversal;
    Shard shard;                       // set in a Walker's copy only
    const Contig* contig = nullptr;    // the current shard's contig; null in the driver's context
    FAHandle* reference = nullptr;     // null when no reference was given
    ReadCache* reads = nullptr;        // null when there are no inputs
    IntervalList* intervals = nullptr; // null when no --interval was given
    std::string commandLine;           // program path and the driver words, space-joined
    std::string tempDir;               // the run's job directory; empty when none is set
    thread_coop* coop = nullptr;       // the process-wide task queue; null in help mode

    // The context algorithms are built with to print their help: mode Help,
    // every other field null or empty.
    static AlgoContext forHelp();
};

class Algo {
public:
    class Engine;
    class Result;

    // Supports traversal mode only; a derived constructor (or init) adds the
    // bits of the other modes it supports.
    Algo(const AlgoContext& ctx, const char* name);
    virtual ~Algo();

    Algo(const Algo&) = delete;
    Algo& operator=(const Algo&) = delete;

    // Called once on the main thread after every algorithm of the run is
    // constructed and before any engine exists; opens outputs and writes their
    // headers. Overrides call the base first: it rejects a run mode outside
    // modeMask with RuntimeError "Algo %s does not support %s mode" or
    // "Algo %s unknown mode %d".
    virtual void init();
    // Called by the driver right after the algorithm is built, before any
    // output is opened: throws InvalidArgument for an output name that
    // promises a format the algorithm does not write.
    virtual void checkOutputNames() const {}
    // Called once on the main thread after the last merge; closes the outputs.
    // The driver runs it inside an OutputGroup: what it publishes appears
    // under the final names together when it returns, and not at all when
    // it throws.
    virtual void finish() {}
    // Called on the merger thread for each shard in order, never concurrently
    // for one algorithm, with a non-null result that it takes over.
    virtual void merge(const Shard& shard, Result* result) = 0;
    // Called by each Walker at its start with the Walker's own context, which
    // outlives the engine. Walkers call it concurrently: it may only read the
    // algorithm's shared state (or guard what it changes).
    virtual Engine* createEngine(const AlgoContext& ctx) = 0;
    // Deletes the engine; null is ignored.
    virtual void destroyEngine(Engine* engine);
    // True when the algorithm has no use for unmapped reads; a Walker never
    // calls exec_no_coor of such an algorithm.
    virtual bool ignoreNoCoor() const { return true; }
    // Called by the driver, on the thread that found it, when the traversal
    // fails anywhere: an algorithm whose engines or merge wait for each
    // other stops waiting. May come from any thread and more than once.
    virtual void abort() {}
    // Called after finish(); appends values under keys such as
    // "output file size".
    virtual void getMetadata(std::map<std::string, std::vector<std::string>>& metadata) {}
    // Read after finish(): a non-zero status the run should end with once
    // every algorithm has finished and published its outputs (an estimate
    // that could not be made, say). The driver returns the largest.
    virtual int exitStatus() const { return 0; }

    // ---- temporary files ------------------------------------------------
    // Name of a newly created, empty, unique file (mode 0600) derived from the
    // last component of `path`, whose last `slen` characters stay at the end
    // (writers choose their format from the suffix): dir + "/" + base without
    // the suffix + "_XXXXXX" + suffix. An empty `dir` means the directory of
    // `path`. The file is always new, so a scratch file never replaces the
    // final output or any other existing file; when it cannot be created
    // (missing or unwritable directory, no space) RuntimeError "Failed to
    // create temporary file %s: %s\n" carries the system's error text.
    static std::string tempfile(const std::string& dir, const std::string& path, int slen);
    // A new private directory (mode 0700, unique name) in the directory of
    // `path`, for the part files of an output when the run has no temporary
    // directory: ".<base of path>_parts<owner tag>.XXXXXX" (TempFiles). Its
    // owner removes it once the parts are merged. Throws RuntimeError
    // "Failed to create temporary directory %s: %s\n".
    static std::string makeTempDir(const std::string& path);
    // The folder for this algorithm's scratch files of `output`: the run's
    // job directory when it has one, else a private folder beside `output`
    // (ScratchDir: mode 0700, owner-tagged, swept after a kill -9), made at
    // the first call for that output. The folders go with the algorithm,
    // or with the process however it ends. Engines call it concurrently.
    const std::string& scratchFolder(const std::string& output);
    // ---------------------------------------------------------------------

    static constexpr uint32_t modeBit(int32_t mode) { return 1u << (static_cast<uint32_t>(mode) % 32u); }

    // In help mode (`driver --help`), marks the algorithm as help-only, prints
    // `usage` (a printf format given the name twice) and the parser's options
    // to stderr, and returns true: the constructor then returns at once.
    // False in every other mode.
    bool printHelpIfAsked(const OptionParser& parser, const char* usage);

    // The option tables the algorithm's words were read with, in the order
    // read (each table's parse notes itself): what reading a command line
    // written by another run of the algorithm needs, to tell which of its
    // options take a value.
    const std::vector<const AlgoOptionTable*>& optionTables() const { return optionTables_; }
    void noteOptionTable(const AlgoOptionTable* table);

    const AlgoContext* ctx; // the driver's context
    std::string name;       // the first word of the argument group
    uint32_t modeMask;      // bit m set: run mode m is supported

private:
    struct ScratchFolders;
    std::unique_ptr<ScratchFolders> scratch_;
    std::vector<const AlgoOptionTable*> optionTables_;
};

// The per-Walker worker of an algorithm. One engine serves every shard its
// Walker takes, so per-shard state is reset in init() or result(). An engine
// is used by one thread at a time.
class Algo::Engine {
public:
    Engine(const AlgoContext& ctx, Algo& algo);
    virtual ~Engine() {}

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Start of a shard: sets start and end to the bounds of the context's
    // shard. Overrides call the base first and may widen the bounds.
    virtual void init();
    // Processes one window [start, end) of the current shard; windows come in
    // increasing order and cover the shard.
    virtual void exec(Locus start, Locus end) = 0;
    // Processes one batch of unmapped reads. Valid only for an algorithm whose
    // ignoreNoCoor() is false; the default does nothing.
    virtual void exec_no_coor();
    // End of a shard: the shard's result, handed to the caller.
    virtual Result* result() = 0;

    // ---- temporary files ------------------------------------------------
    // A unique file for this shard's part of the output `file`: "_" and the
    // shard's number go before the last `slen` characters, then the name is
    // made unique inside the algorithm's scratch folder for `file`
    // (Algo::scratchFolder).
    std::string tempfile(const std::string& file, int slen) const;
    // The same inside `dir` (an empty `dir`: the directory of `file`), for
    // algorithms that keep their parts in a directory of their own.
    std::string tempfileIn(const std::string& dir, const std::string& file, int slen) const;
    // ---------------------------------------------------------------------

    const AlgoContext* ctx; // the context of the Walker that created the engine
    Algo* algo;             // the algorithm that created it
    Locus start;            // reads are still needed from here on...
    Locus end;              // ...up to here (exclusive)
};

// The output of one engine for one shard, merged in shard order.
class Algo::Result {
public:
    virtual ~Result() {}
    // Bytes held in memory. The results waiting for the merger are summed
    // against the scheduler's memory limit, so results holding large buffers
    // override it.
    virtual int64_t size() const { return 1024; }
};

} // namespace quiravel
