// ShardScheduler: hands shards to the Walkers.
//
// One queue of shards per worker thread. An empty queue is refilled with a
// group of consecutive shards of one contig from the shard source
// (nextShard), so that a Walker works on neighbouring stretches one after
// another and its read cache only moves forward. Once the source is
// exhausted, an idle Walker steals a shard from another thread's queue.
//
// Steal policies: between groups (which queue to rob) least, most or random;
// inside a group (which of its shards) first, last or random. Random choices
// come from a 48-bit generator with a fixed seed, so runs repeat.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "algo/Shard.h"

namespace quiravel {

class ShardScheduler {
public:
    // threadCount queues (at least one). groupLength and groupGap are in
    // bases; the policies take the StealPolicy values of DriverOptions.h.
    ShardScheduler(int threadCount, int32_t groupLength, int32_t groupGap, int32_t interPolicy,
                   int32_t intraPolicy);
    virtual ~ShardScheduler();

    ShardScheduler(const ShardScheduler&) = delete;
    ShardScheduler& operator=(const ShardScheduler&) = delete;

    // The next shard for the Walker of `thread` (its own queue first), or
    // false when no shard is left anywhere. A negative thread means the
    // caller prefers no queue: it takes from the queue whose first shard has
    // the lowest number.
    virtual bool getShard(Shard& out, int thread);

protected:
    // The shard source; called with mutex_ held. False when none is left.
    virtual bool nextShard(Shard& out) = 0;
    // Refills an empty queue with one group; true when it holds a shard.
    // Called with mutex_ held.
    virtual bool fillQueue(std::deque<Shard>& queue);

    // Guards the queues, the held-back shard and the random state, and, in
    // derived classes, everything nextShard touches.
    std::mutex mutex_;
    std::vector<std::deque<Shard>> queues_;
    unsigned short random_[3];
    int32_t groupLength_;
    int32_t groupGap_;
    int32_t interPolicy_;
    int32_t intraPolicy_;
    // A shard that did not join the previous group; contig null when none.
    Shard held_;

private:
    bool getShardLocked(Shard& out, int thread);
    bool steal(Shard& out);
};

} // namespace quiravel
