// Sharder: the driver's shard scheduler. It cuts the work items into numbered
// shards, keeps the results of finished shards until the merger can take them
// in shard order, and bounds the results in flight so that fast Walkers cannot
// run far ahead of the merge.
//
// Cutting: each item gives shards of at most one step (an empty item, such as
// the unplaced pseudo-contig NO_COOR, gives one shard of length 0). When the
// items end with NO_COOR entries, those are cut first (they take long and
// would otherwise start last) and merged last.
//
// The merge frontier is the first shard, in merge order (work-list index,
// then number), whose results have not been filed. The merger takes every
// filed shard before the frontier. A Walker that files a shard beyond the
// frontier while the results map or the bytes in flight are over their
// capacities waits until the merger has brought both down to 80 percent;
// the last active Walker and a Walker at or before the frontier never wait,
// so the shard the merge needs next is always processed.
//
// A failure anywhere in the traversal calls abort(): every waiting Walker and
// the merger wake up, no further shard is handed out and nothing more is
// merged, so the run can end without hanging.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "algo/Algo.h"
#include "driver/ShardScheduler.h"

namespace quiravel {

struct DriverOptions;

// The settings of a Sharder, from the driver options.
struct SharderSettings {
    int threadCount = 1;
    uint32_t shardStep = 1000000;
    int32_t groupLength = 1;
    int32_t groupGap = 1;
    int32_t interPolicy = 2;               // StealPolicy::InterRandom
    int32_t intraPolicy = 1;               // StealPolicy::Last
    int32_t capacity = 1000000;            // results in flight
    int64_t memoryCapacity = 6442450944LL; // bytes of results in flight

    static SharderSettings fromOptions(const DriverOptions& opts);
};

class Sharder : public ShardScheduler {
public:
    typedef std::vector<Algo::Result*> Results;

    // Copies the items (their numbers are not read).
    Sharder(const std::vector<Shard>& items, const SharderSettings& settings);
    Sharder(const std::vector<Shard>& items, const DriverOptions& opts);
    // Deletes the results still held (only after a failed run).
    ~Sharder() override;

    // ShardScheduler::getShard, preferring no queue while fewer than two
    // Walkers are active; false once the run is aborted.
    bool getShard(Shard& out, int thread) override;

    // Files a shard's results (one per algorithm, null allowed; taken over)
    // with the Walker's user and system time for it in microseconds. May wait
    // on back-pressure. After abort() the results are deleted at once.
    void putResults(const Shard& shard, Results& results, int64_t userUs, int64_t sysUs);

    // Blocks until results can be merged and moves them out in merge order;
    // false when every shard has been merged (or the run was aborted).
    bool waitResults(std::vector<Shard>& shards, std::vector<Results>& results);

    // The merger's release of `bytes` merged: wakes the waiting Walkers once
    // both the map and the bytes in flight are down to their resume levels.
    void releaseBytes(int64_t bytes);

    // Ends the traversal early: wakes every waiter; no shard is handed out or
    // merged afterwards. The first cause given is kept.
    void abort(std::exception_ptr cause = nullptr);
    bool aborted() const { return aborted_.load(std::memory_order_acquire); }
    // The first failure passed to abort(), or null.
    std::exception_ptr failure();

    // Wall-clock seconds at construction.
    double startTime() const { return startTime_; }

    // Observers for tests (each takes the lock).
    std::pair<int32_t, int32_t> frontier();
    size_t heldResults();
    int64_t bytesInFlight();
    int32_t activeWalkers() const { return active_.load(std::memory_order_relaxed); }

protected:
    bool nextShard(Shard& out) override;

private:
    struct MergeLess {
        bool operator()(const Shard& a, const Shard& b) const { return a < b; }
    };

    void advanceFrontier();
    bool beforeFrontier(const Shard& s) const;

    std::vector<Shard> items_;
    uint32_t step_;
    uint32_t capacity_;
    uint32_t resumeCount_;
    uint64_t totalBases_ = 0;
    uint64_t doneBases_ = 0;
    int64_t bytesInFlight_ = 0;
    int64_t memoryCapacity_;
    int64_t resumeBytes_;

    // Cutting cursor.
    int32_t cursor_ = -1;      // current item; -1 once everything is cut
    int32_t phaseEnd_ = 0;     // end (exclusive) of the current phase
    int32_t ordinaryLeft_ = 0; // ordinary items still to cut after the unplaced phase
    int32_t currentKey_ = 0;   // work-list index of the current item
    int32_t nextSeq_ = 0;
    Locus nextStart_ = 0;

    // Merge frontier: work-list index (-1 once every shard is filed) and
    // shard number (-1 while the unplaced shards are cut first).
    int32_t frontierIndex_ = -1;
    int32_t frontierSeq_ = 0;

    // Per work-list index: number of its first shard, number after its last.
    std::vector<std::pair<int32_t, int32_t>> entryTable_;
    // Per work-list index: the next index that has items, -1 for the last.
    std::vector<int32_t> nextIndex_;

    std::map<Shard, Results, MergeLess> results_;
    std::condition_variable mergerCv_;
    std::condition_variable walkersCv_;
    // Walkers not waiting on back-pressure; read without the lock by getShard.
    std::atomic<int32_t> active_;
    int64_t userTotal_ = 0;
    int64_t sysTotal_ = 0;
    double startTime_;
    std::atomic<bool> aborted_{false};
    std::exception_ptr failure_;
};

} // namespace quiravel
