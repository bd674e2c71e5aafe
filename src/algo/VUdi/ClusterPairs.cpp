/*
 * Runs the read-pair stage from seeding to the last record. Breakends are indexed first, then
 * chunk tasks search that index while reading, each filling its own result slot, and the slots are
 * merged on the calling thread into links and unmapped-mate pairs. The resolution phases follow
 * one after another on that same thread. They share the breakend groups, the called positions and
 * the output file, so their order decides which candidate gets a breakend that several want.
 */
#include "algo/VUdi/ClusterPairs.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>

#include "algo/VUdi/BreakendPairResolution.h"
#include "algo/VUdi/BreakendSeeding.h"
#include "algo/VUdi/ReadPairChunk.h"
#include "base/ProcessInfo.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {

namespace {

// One read-cache clone per worker of the queue and one for the calling
// thread, each over its own copy of the reference. They are made before the
// tasks start and deleted before ClusterPairs returns, so none outlives the
// run's read cache.
class WorkerReads {
public:
    WorkerReads(ReadCache& reads, FAHandle* reference, thread_coop* coop) {
        // A null queue, or one that reports no threads, still leaves one clone for the calling
        // thread.
        const size_t n = 1 + static_cast<size_t>(coop ? std::max(coop->numThreads(), 0) : 0);
        for (size_t i = 0; i < n; ++i) {
            // The reference copy is made first because the clone is handed its address. Growth of
            // the vector moves only the owning pointer, so that address stays valid.
            refs_.emplace_back(reference ? new FAHandle(*reference) : nullptr);
            caches_.emplace_back(reads.clone(refs_.back().get()));
        }
    }
    ~WorkerReads() {
        // A clone's filters read its reference copy.
        caches_.clear();
        refs_.clear();
    }
    // The calling thread's clone: worker i has slot i + 1, any other thread
    // slot 0 (the thread that runs ClusterPairs).
    ReadCache* mine() const {
        // An index beyond the slots also falls back to slot 0, which keeps the lookup in range.
        const int i = thread_coop::index();
        const size_t slot =
            i >= 0 && static_cast<size_t>(i) + 1 < caches_.size() ? static_cast<size_t>(i) + 1 : 0;
        return caches_[slot].get();
    }

private:
    std::vector<std::unique_ptr<FAHandle>> refs_;
    std::vector<std::unique_ptr<ReadCache>> caches_;
};

// Queues tasks 0..n-1 and waits for every one of them before the first
// failure, in queue order, is passed on: they all read the caller's frame.
template <class Run>
void queueAndWait(thread_coop& coop, size_t n, Run& run) {
    std::vector<std::future<void>> futures;
    futures.reserve(n);
    for (size_t i = 0; i < n; ++i) futures.push_back(coop.submit([&run, i] { run(i); }));
    std::exception_ptr failure;
    for (std::future<void>& f : futures) {
        coop.wait(f);
        try {
            // get() rethrows what the task threw. The loop keeps the first such exception and goes
            // on, because leaving early would destroy the frame that unfinished tasks still use.
            f.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// One slice of a contig's walk. The end may lie past the contig's end: a contig from 0 to
// 2,500,000 in steps of 1,000,000 has its last chunk at 2,000,000 to 3,000,000, and the contig's
// own end is passed to the task separately.
struct Chunk {
    const Contig* contig;
    int32_t number; // in the contig-number map
    uint32_t start, end;
};

// The chunk tasks, on the queue or at once; their results merged after the
// wait, in chunk order.
void traverseChunks(const ClusterPairsInputs& in, const ChunkPairInputs& base, BNDMap& links,
                    InsertionMap& unmappedPairs) {
    static Timer* timer = Timer::get("BAMTrav");
    ScopedTimer scoped(timer);
    const std::vector<const Contig*>& contigs = *in.contigs;
    uint64_t total = 0;
    std::vector<Chunk> chunks;
    for (const Contig* c : contigs) {
        // A contig without a number holds no breakend and no candidate.
        const auto number = in.contigNumbers->find(c->name);
        if (number == in.contigNumbers->end()) continue;
        total += c->end - c->start;
        // The 64-bit counter cannot wrap on a contig that ends near the 32-bit limit, and a step
        // of 0 still advances, so the loop ends.
        for (uint64_t a = c->start; a < c->end; a += std::max(in.chunkStep, 1u))
            chunks.push_back({c, number->second, static_cast<uint32_t>(a),
                              static_cast<uint32_t>(std::min<uint64_t>(a + in.chunkStep, 0xffffffffu))});
    }
    if (chunks.empty()) return;
    // Sized once before the tasks start, so each task writes its own element without a lock.
    std::vector<ChunkPairResult> results(chunks.size());
    WorkerReads workers(*in.reads, in.reference, in.coop);
    std::mutex progressLock;
    uint64_t progress = 0;
    const double startTime = wallClockSeconds();
    auto run = [&](size_t i) {
        const Chunk& ch = chunks[i];
        const Contig& contig = *ch.contig;
        // Each task changes its own copy, as base is shared by all of them.
        ChunkPairInputs ci = base;
        // This has to be called inside the task, since the clone is chosen by the thread that runs
        // it.
        ci.reads = workers.mine();
        ci.contigName = contig.name;
        ci.chunkStart = ch.start;
        ci.chunkEnd = ch.end;
        ci.intervalEnd = contig.end;
        ci.settings.contig = ch.number;
        results[i] = TraverseChunkPairs(ci);
        // The lock covers both the running count and the print, so counts are not lost and lines
        // come out in order. The last chunk adds only its part inside the contig, which keeps the
        // sum in step with total.
        std::lock_guard<std::mutex> lock(progressLock);
        const int percent = advanceProgress(progress, std::min(ch.end, contig.end) - ch.start, total);
        if (percent >= 0)
            std::cerr << chunkProgressLine(percent, wallClockSeconds() - startTime, currentMemoryBytes(),
                                           peakMemoryBytes());
    };
    if (!in.coop) {
        for (size_t i = 0; i < chunks.size(); ++i) run(i);
    } else {
        queueAndWait(*in.coop, chunks.size(), run);
    }
    for (size_t i = 0; i < chunks.size(); ++i)
        MergeChunkResult(chunks[i].contig->name, results[i], links, unmappedPairs);
}

// What the breakend and the insertion phases both take.
template <class Output>
void shareOutput(const ClusterPairsInputs& in, Output& o) {
    o.out = in.out;
    o.groups = in.groups;
    o.called = in.called;
    o.score = in.score;
    o.passThreshold = in.passThreshold;
    o.callThreshold = in.callThreshold;
    o.proximity = in.proximity;
    o.reference = in.reference;
    o.contigs = in.contigs;
    o.hasNormal = in.hasNormal;
}

// Copies the candidates by value, leaving out null entries, so the insertion phases work on a map
// of their own while the driver's stays const.
InsertionMap copyInsertions(const BNDMap& pairs) {
    InsertionMap out;
    for (const auto& contig : pairs)
        for (const auto& key : contig.second)
            for (const auto& e : key.second)
                if (e) out[contig.first][key.first].push_back(*e);
    return out;
}

} // namespace

// The estimate assumes a steady pace: 25 percent after 30 seconds gives 30 / 25 * 75 = 90 seconds
// left. At 0 percent it prints 0.0 rather than dividing by zero.
std::string chunkProgressLine(int percent, double elapsed, int64_t currentBytes, int64_t peakBytes) {
    char line[256];
    snprintf(
        line, sizeof(line),
        "VUdi 3rd stage: progress %d%%, elapsed %.1fs, est remaining %.1fs, cur mem %dMB, peak mem %dMB\n",
        percent, elapsed, percent > 0 ? elapsed / percent * (100 - percent) : 0.0,
        static_cast<int>(currentBytes >> 20), static_cast<int>(peakBytes >> 20));
    return line;
}

void ClusterPairs(const ClusterPairsInputs& in) {
    // The same k goes into the index and into the junction settings below; the two must agree for
    // seeds to be comparable.
    const int k = pairKmerSize(in.minOverlap, in.sideMatch);
    const double seedStart = wallClockSeconds();
    BreakendIndex index;
    SeedBreakends(*in.breakends, *in.contigNumbers, in.minSeedSupport, k, index);
    if (in.debug)
        std::cerr << "Set seed 32 takes " << wallClockSeconds() - seedStart << "\n"
                  << "Before ClusterPairs2: Current mem: " << (currentMemoryBytes() >> 20)
                  << "; peak mem: " << (peakMemoryBytes() >> 20) << "\n";

    BNDMap links;
    InsertionMap unmappedPairs;
    // Without reads, links and unmappedPairs stay empty, and the phases that take them have no
    // candidates.
    if (in.reads) {
        ChunkPairInputs base;
        base.mates = in.mates;
        base.windowSize = in.windowSize;
        // The margin covers whichever is larger, the wider search distance set below or the
        // look-back for the longest range; with an extension of 100 and no ranges it is 620.
        base.leftMargin = std::max(in.forwardExtension + 520, in.longestRange);
        base.contigNumbers = in.contigNumbers;
        base.ranges = in.ranges;
        base.rangeLookBack = in.longestRange;
        // The tasks use this local index through a pointer, which holds because traverseChunks
        // waits for them before it returns.
        base.breakends = &index;
        base.groups = in.groups;
        base.tumorSample = in.tumorSample;
        base.flagMask = in.flagMask;
        base.minMapq = in.minMapq;
        ReadPairChunkSettings& s = base.settings;
        s.searchDistance[0] = 520;
        s.searchDistance[1] = in.forwardExtension + 520;
        s.rightMargin = in.maxInsertionGap + 480;
        s.linkPairs = in.resolveBreakends;
        s.pairUnmappedMates = in.resolveInsertions;
        s.junction.minDistance = in.minPairDistance;
        s.junction.maxDistance = in.maxPairDistance;
        s.junction.minOverlap = static_cast<int>(in.minOverlap);
        s.junction.minSideMatch = static_cast<int>(in.sideMatch);
        s.junction.maxShift = in.maxShift;
        s.junction.k = k;
        s.maxInsertionGap = in.maxInsertionGap;
        s.minTumorUnmapped = in.minPairSupport;
        traverseChunks(in, base, links, unmappedPairs);
    }

    BreakendPairOutput bo;
    shareOutput(in, bo);
    bo.minIsize = in.minIsize;
    bo.maxIsize = in.maxIsize;
    bo.isizeMargin = in.isizeMargin;
    bo.unscaledShift = in.unscaledShift;
    bo.counter = in.breakendCounter;
    InsertionOutput io;
    shareOutput(in, io);
    io.counter = in.insertionCounter;
    io.minPairSupport = in.minPairSupport;

    // A phase that is switched off still runs (and counts on its timer) over
    // no candidates.
    BNDMap noBreakends;
    InsertionMap noInsertions;
    // This is a reference to the driver's own map, so the release after the near phase empties
    // that map. With breakend resolution off, only the local empty one is cleared.
    BNDMap& pairs = in.resolveBreakends ? *in.breakendPairs : noBreakends;
    InsertionMap insertions = in.resolveInsertions ? copyInsertions(*in.insertionPairs) : InsertionMap();
    // The near phase needs the called positions recorded by this one. The read pass must already
    // be over too, because the range index it uses points into the map that is released below.
    ResolveBreakendPairs(pairs, bo);
    ResolveInsertionPairs(insertions, io);
    ResolveNearBreakendPairs(pairs, bo);
    ReleaseBreakendLinks(pairs);
    ResolveNearInsertionPairs(insertions, io);
    ResolveLinkedBreakends(links, bo);
    ReleaseBreakendLinks(links);
    ResolveUnmappedInsertions(in.resolveInsertions ? unmappedPairs : noInsertions, io);
}

} // namespace quiravel
