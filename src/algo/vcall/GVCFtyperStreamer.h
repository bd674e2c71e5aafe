// The streamed path of GVCFtyper (--io_threads N).
//
// The Walkers' StreamEngines only record window boundaries and pass a result
// gate (admit) that lets shard results through in sequence order with a few
// in flight. The merger thread hands each shard's boundaries to the one
// Streamer, which reads every input once per window on a read pool of its
// own, genotypes windows on a call pool of its own (one StreamHandler per
// driver worker, chosen by the pool thread's index) and writes the lines of
// finished windows itself, in genome order, straight into the final output
// with their index entries. No shard part files exist on this path.
//
// Windows never split a variant record: a window's call range ends before
// the last variant span that reaches past it, and the next window starts
// there. Positions before a --shard selection that starts inside a work-list
// entry are called (so that deletions reaching into it are known) but not
// written, and positions past the last selection's end are never written.
//
// Failures: read and call failures are rethrown on the thread that drives
// the Streamer; a failed merge or an aborted run opens the gate for good, so
// no Walker waits for a merge that will not come. close() does the last
// writes and may throw; the destructor only stops the pools and never writes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/vcall/GVCFtyperEngine.h"
#include "base/thread_coop.h"
#include "readdata/genome/Interval.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {

class FAHandle;
class VCFWriter;

// One window of the streamed path.
struct GVCFtyper::StreamTask {
    struct Line {
        std::string text;
        uint32_t end;
        uint32_t pos;
    };
    // Flag bits per window position.
    static constexpr char kVariantStart = 1;
    static constexpr char kVariantSpan = 2;
    static constexpr char kCovered = 4;

    const char* contig = nullptr; // null: the slot holds no window
    Locus start = 0, end = 0;
    Locus callStart = 0, callEnd = 0; // updated atomically by the read tasks
    Locus refStart = 0, refEnd = 0;
    Locus writeStart = 0;       // positions below are called, not written
    Locus writeEnd = kLocusMax; // positions from here on are not called
    std::vector<char> ref;
    std::vector<const VCFCache::Event*> dbsnp;
    std::vector<std::vector<const VCFCache::Event*>> records; // per input
    std::vector<char> flags;                                  // end - start bytes
    std::vector<Line> output;
    std::vector<std::future<void>> futures;
    std::atomic<int> pending{0};
};

// A shard's window boundaries: the first window's start, then every
// window's end.
class GVCFtyper::StreamResult : public Algo::Result {
public:
    std::vector<unsigned int> steps;
};

// The Walkers' engine on the streamed path: records boundaries only.
class GVCFtyper::StreamEngine : public Algo::Engine {
public:
    StreamEngine(const AlgoContext& ctx, GVCFtyper& algo, Streamer& streamer);
    void exec(Locus start, Locus end) override;
    // Passes the result gate, then hands the boundaries over.
    Algo::Result* result() override;

private:
    Streamer& streamer_;
    std::vector<unsigned int> steps_;
};

class GVCFtyper::StreamHandler : public GVCFtyper::Engine {
public:
    // `ownCtx` is this handler's own context (its shard's contig is set per
    // window); it outlives the handler.
    StreamHandler(AlgoContext& ownCtx, GVCFtyper& algo, const Streamer& streamer);
    ~StreamHandler() override;

    // Never given to a Walker.
    void exec(Locus start, Locus end) override;
    void writeVariant(VariantContext& vc) override;
    // Genotypes the window's call range on this handler.
    void callBatch(StreamTask& task);

private:
    AlgoContext& ownCtx_;
    const Streamer& streamer_;
    std::vector<StreamTask::Line>* out_ = nullptr;
    MallocIOHandle line_;
    std::vector<size_t> cursor_;
};

class GVCFtyper::Streamer {
public:
    // Failures made on purpose, for tests: the `write`-th written line fails
    // as an I/O error of the output, the `merge`-th merge fails (0: never).
    struct FaultPlan {
        long write = 0;
        long merge = 0;
    };
    // Set only by the test build of the driver; null in the shipped one.
    static FaultPlan (*faultPlan)();

    // The result gate between the Walkers and the merger: shard results
    // pass in sequence order (a number below the next one passes at once),
    // and the one whose turn has come waits while kMaxInFlight passed
    // results are not yet submitted. Once failed it holds nobody.
    class Gate {
    public:
        static constexpr int kMaxInFlight = 6;
        // Walker thread; blocks until the result may pass.
        void admit(int32_t seq);
        // Merger thread: one passed result was submitted.
        void release();
        void fail();

    private:
        std::mutex mutex_;
        std::condition_variable cv_;
        int32_t nextSeq_ = 1;
        int inFlight_ = 0;
        bool failed_ = false;
    };

    Streamer(const AlgoContext& ctx, GVCFtyper& algo);
    // Stops and joins the pools (the call pool before the handlers go);
    // never writes and never throws.
    ~Streamer();

    // Merger thread, in shard order: the shard's window boundaries.
    void submit(const Shard& shard, const std::vector<unsigned int>& steps);
    // Walker thread: the result gate. Returns at once once the run failed.
    void admit(const Shard& shard);
    // Opens the gate for good (a failed merge or an aborted run).
    void fail();
    // Main thread: the last windows, the last contig index; hands the
    // writer and the caches back to the algorithm. May throw like a write.
    void close();

    // Read task: the flag bytes and the call range of one input's records.
    void markSites(StreamTask& task, size_t input) const;

    const IntervalMap& intervals() const { return intervals_; }

private:
    void fetch(Locus target);
    void submitLoading();
    void waitFront();
    void drainQueue();
    void endContig();
    // Rewinds the next window to the first record start before `shard`'s
    // start that reaches into it (inside the work-list entries).
    void lookBack(const Shard& shard);
    std::unique_ptr<StreamTask> newTask();

    GVCFtyper& algo_;
    std::unique_ptr<FAHandle> reference_;
    std::unique_ptr<VCFWriter> writer_;
    std::unique_ptr<VCFCache> dbsnp_; // held only while the handlers are built
    VCFCache* dbsnpCache_ = nullptr;  // the algorithm's, read by the read tasks
    std::unique_ptr<VCFCache> given_;
    std::vector<std::unique_ptr<FAHandle>> handlerRefs_;
    std::vector<std::unique_ptr<AlgoContext>> contexts_;
    std::vector<std::unique_ptr<StreamHandler>> handlers_;
    IntervalMap intervals_;
    std::map<std::string, Locus> contigLength_;

    std::string contig_; // empty: none current
    const char* contigName_ = nullptr;
    Locus fetchStart_ = 0, fetchEnd_ = 0;
    Locus writeStart_ = 0, writeEnd_ = kLocusMax;

    Gate gate_;

    std::unique_ptr<StreamTask> loading_;
    std::deque<std::unique_ptr<StreamTask>> queue_;
    std::vector<std::unique_ptr<StreamTask>> spare_;
    thread_coop callPool_;
    thread_coop readPool_;
    int readThreads_ = 1;
    bool variantMode_ = true;
    // The faults of faultPlan, counted as lines are written and merged.
    long faultWrite_ = 0, faultMerge_ = 0, written_ = 0, merged_ = 0;
};

} // namespace quiravel
