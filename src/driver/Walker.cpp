#include "driver/Walker.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "algo/Algo.h"
#include "base/Exception.h"
#include "base/PausePoint.h"
#include "base/ProcessInfo.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "driver/DriverOptions.h"
#include "driver/Sharder.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {

namespace {

// The engines of one Walker, one per algorithm in algorithm order, returned
// to their algorithms however the walk ends.
class EngineSet {
public:
    explicit EngineSet(const std::vector<Algo*>& algos) : algos_(algos) {}
    ~EngineSet() {
        for (size_t i = 0; i < engines.size(); ++i) algos_[i]->destroyEngine(engines[i]);
    }
    EngineSet(const EngineSet&) = delete;
    EngineSet& operator=(const EngineSet&) = delete;

    std::vector<Algo::Engine*> engines;

private:
    const std::vector<Algo*>& algos_;
};

// The Walker's reference copy and read-cache clone; the clone goes first, the
// reference copy is released from the read layer before it is deleted.
struct WalkerInputs {
    std::unique_ptr<FAHandle> reference;
    std::unique_ptr<ReadCache> reads;
    ~WalkerInputs() {
        reads.reset();
        if (reference) BAMHandle::releaseReference(reference.get());
    }
};

// Results of one shard until they are filed.
struct ShardResults {
    std::vector<Algo::Result*> results;
    ~ShardResults() {
        for (Algo::Result* r : results) delete r;
    }
};

} // namespace

std::string walkerTimestamp(int64_t seconds, int64_t microseconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tmv;
    localtime_r(&t, &tmv);
    char buf[64];
    const size_t n = strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tmv);
    snprintf(buf + n, sizeof(buf) - n, "%.3f", static_cast<double>(microseconds) * 0.000001);
    return buf;
}

Walker::Walker(Sharder& sharder, const std::vector<Contig>& contigs,
               const std::map<std::string, int>& contigIndex, const DriverOptions& opts,
               const std::vector<Algo*>& algos, thread_coop* coop, int index)
    : sharder_(sharder), contigs_(contigs), contigIndex_(contigIndex), opts_(opts), algos_(algos),
      coop_(coop), index_(index) {}

void Walker::run() const {
    try {
        walk();
    } catch (...) {
        sharder_.abort(std::current_exception());
        for (Algo* a : algos_) a->abort();
        throw;
    }
}

void Walker::walk() const {
    static Timer* const advanceTimer = Timer::get("advance");
    static Timer* const noCoorTimer = Timer::get("exec_no_coor");

    WalkerInputs inputs;
    if (opts_.reference) {
        inputs.reference.reset(new FAHandle(*opts_.reference));
        if (opts_.readCache) inputs.reads.reset(opts_.readCache->clone(inputs.reference.get()));
    } else {
        if (opts_.readCache) inputs.reads.reset(opts_.readCache->clone(nullptr));
        if (!inputs.reads) throw InvalidArgument(err_msg("No read input or reference file set"));
    }
    ReadCache* const cache = inputs.reads.get();

    AlgoContext ctx;
    ctx.mode = opts_.mode;
    ctx.intervals = opts_.intervals.get();
    ctx.commandLine = opts_.commandLine;
    ctx.tempDir = opts_.tempDir;
    ctx.reference = inputs.reference.get();
    ctx.reads = cache;
    ctx.coop = coop_;

    const size_t n = algos_.size();
    EngineSet set(algos_);
    set.engines.reserve(n);
    for (Algo* a : algos_) set.engines.push_back(a->createEngine(ctx));
    const std::vector<Algo::Engine*>& engines = set.engines;

    std::vector<char> wantsNoCoor(n);
    bool anyWantsNoCoor = false;
    for (size_t i = 0; i < n; ++i) {
        wantsNoCoor[i] = !algos_[i]->ignoreNoCoor();
        anyWantsNoCoor = anyWantsNoCoor || wantsNoCoor[i];
    }
    std::vector<char> initialised(n);
    const uint32_t chunk = opts_.chunkLength > 0 ? opts_.chunkLength : 1;
    uint64_t previousCount = cache ? cache->getReadCount() : 0;

    const Shard& shard = ctx.shard;
    while (sharder_.getShard(ctx.shard, index_)) {
        const TimeStamp begin = TimeStamp::now();
        const double received = progressLevel >= 2 ? wallClockSeconds() : 0.0;
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        const std::string stamp = walkerTimestamp(tv.tv_sec, tv.tv_usec);

        const bool unplaced = strcmp(shard.contig, kNoCoorName) == 0;
        if (cache) {
            cache->setContig(shard.contig);
            if (!unplaced) cache->beginShard(shard.start, shard.end);
        }
        auto found = contigIndex_.find(shard.contig);
        if (found == contigIndex_.end())
            throw RuntimeError(err_msg("Walker: shard on unknown contig %s", shard.contig));
        ctx.contig = &contigs_[found->second];

        for (size_t i = 0; i < n; ++i) {
            initialised[i] = !unplaced || (!opts_.skipNoCoor && wantsNoCoor[i]);
            if (initialised[i]) engines[i]->init();
        }

        if (!unplaced) {
            Locus windowStart = shard.end, windowEnd = shard.end;
            for (const Algo::Engine* e : engines) {
                windowStart = std::min(windowStart, e->start);
                windowEnd = std::max(windowEnd, e->end);
            }
            windowStart = std::max(windowStart, ctx.contig->start);
            windowEnd = std::min(windowEnd, ctx.contig->end);
            // How far the engines look past the shard's end.
            const int64_t lookahead = static_cast<int64_t>(windowEnd) - static_cast<int64_t>(shard.end);

            uint64_t pos = shard.start;
            while (pos < shard.end && !sharder_.aborted()) {
                const Locus pieceStart = static_cast<Locus>(pos);
                pos += chunk;
                const Locus pieceEnd = static_cast<Locus>(std::min<uint64_t>(pos, shard.end));
                if (cache) {
                    ScopedTimer st(advanceTimer);
                    const int64_t target = std::max<int64_t>(0, lookahead + pieceEnd);
                    if (static_cast<int64_t>(windowStart) < target)
                        cache->advance(windowStart, static_cast<Locus>(std::min<int64_t>(target, kLocusMax)));
                }
                for (Algo::Engine* e : engines) e->exec(pieceStart, pieceEnd);
                windowStart = windowEnd;
                for (const Algo::Engine* e : engines) windowStart = std::min(windowStart, e->start);
            }
        } else if (!opts_.skipNoCoor && cache && anyWantsNoCoor) {
            ScopedTimer st(noCoorTimer);
            while (!sharder_.aborted() && cache->fetchUnmapped(kUnmappedBatch) > 0)
                for (size_t i = 0; i < n; ++i)
                    if (wantsNoCoor[i]) engines[i]->exec_no_coor();
        }

        ShardResults filed;
        filed.results.assign(n, nullptr);
        for (size_t i = 0; i < n; ++i)
            if (initialised[i]) filed.results[i] = engines[i]->result();
        // The shard's part files exist now and are not merged yet.
        pausePoint("shard_end");

        const TimeStamp finished = TimeStamp::now();
        const uint64_t count = cache ? cache->getReadCount() : 0;
        const uint64_t shardReads = count - previousCount;
        if (progressLevel >= 2) {
            const double now = wallClockSeconds();
            const int memMB = static_cast<int>(peakMemoryBytes() >> 20);
            if (opts_.readCountFlag)
                fprintf(
                    stderr,
                    "%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, %ld reads, mem = %dM, timestamp %s\n",
                    shard.seq, shard.contig, shard.start, shard.end, received - sharder_.startTime(),
                    now - received, static_cast<long>(shardReads), memMB, stamp.c_str());
            else
                fprintf(stderr, "%d: %s:%u-%u rcv'd at %.3f s, finished in %.3f s, mem = %dM, timestamp %s\n",
                        shard.seq, shard.contig, shard.start, shard.end, received - sharder_.startTime(),
                        now - received, memMB, stamp.c_str());
        }

        sharder_.putResults(shard, filed.results, finished.user - begin.user, finished.sys - begin.sys);
        // Tasks the engines and the merger queued above this Walker's level
        // (block compression and the like); never another Walker.
        if (coop_) coop_->work(0);
        previousCount = count;
    }
    // The filter copies hand what they counted on to the filters they were
    // made from, which report once every Walker is done.
    if (cache) cache->finishReadFilters();
}

} // namespace quiravel
