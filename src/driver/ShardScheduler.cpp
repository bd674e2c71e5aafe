/*
 * Hands out shards under one mutex in a fixed order of preference: the caller's own queue, a
 * refill of that queue from nextShard, then a shard taken from another queue once the source has
 * nothing more. A refill reads ahead by one shard to see where a group ends, and the shard that
 * does not fit waits in held_ for whichever queue is refilled next. Derived classes supply
 * nextShard, which runs with the mutex held and so must not lock it again.
 */
#include "driver/ShardScheduler.h"

#include <cstdlib>
#include <cstring>

#include "driver/DriverOptions.h"

namespace quiravel {

ShardScheduler::ShardScheduler(int threadCount, int32_t groupLength, int32_t groupGap, int32_t interPolicy,
                               int32_t intraPolicy)
    : queues_(threadCount > 0 ? threadCount : 1), groupLength_(groupLength), groupGap_(groupGap),
      interPolicy_(interPolicy), intraPolicy_(intraPolicy) {
    random_[0] = 7919;
    random_[1] = 0;
    random_[2] = 0;
}

ShardScheduler::~ShardScheduler() {}

bool ShardScheduler::getShard(Shard& out, int thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    return getShardLocked(out, thread);
}

bool ShardScheduler::getShardLocked(Shard& out, int thread) {
    // With all queues empty, a caller without a queue of its own keeps index 0 and so refills
    // queue 0.
    size_t chosen = 0;
    if (thread < 0 || static_cast<size_t>(thread) >= queues_.size()) {
        bool found = false;
        for (size_t q = 0; q < queues_.size(); ++q) {
            if (queues_[q].empty()) continue;
            if (!found || queues_[q].front().seq < queues_[chosen].front().seq) {
                chosen = q;
                found = true;
            }
        }
    } else {
        chosen = static_cast<size_t>(thread);
    }
    std::deque<Shard>& queue = queues_[chosen];
    if (queue.empty() && !fillQueue(queue)) return steal(out);
    out = queue.front();
    queue.pop_front();
    return true;
}

bool ShardScheduler::steal(Shard& out) {
    std::vector<size_t> nonEmpty;
    for (size_t q = 0; q < queues_.size(); ++q)
        if (!queues_[q].empty()) nonEmpty.push_back(q);
    if (nonEmpty.empty()) return false;

    size_t victim = nonEmpty.front();
    // Strict comparisons keep the lowest-numbered queue on a tie: sizes 3, 1, 1 give queue 1 under
    // Least.
    switch (interPolicy_) {
        case StealPolicy::Least:
            for (size_t q : nonEmpty)
                if (queues_[q].size() < queues_[victim].size()) victim = q;
            break;
        case StealPolicy::Most:
            for (size_t q : nonEmpty)
                if (queues_[q].size() > queues_[victim].size()) victim = q;
            break;
        default: victim = nonEmpty[static_cast<size_t>(nrand48(random_)) % nonEmpty.size()]; break;
    }

    std::deque<Shard>& queue = queues_[victim];
    size_t pos = 0;
    switch (intraPolicy_) {
        case StealPolicy::First: pos = 0; break;
        case StealPolicy::Last: pos = queue.size() - 1; break;
        default: pos = static_cast<size_t>(nrand48(random_)) % queue.size(); break;
    }
    out = queue[pos];
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(pos));
    return true;
}

bool ShardScheduler::fillQueue(std::deque<Shard>& queue) {
    queue.clear();
    Shard shard;
    if (held_.contig) {
        shard = held_;
        // Cleared before the loop, which may hold back another shard in the same refill.
        held_ = Shard();
    } else if (!nextShard(shard)) {
        return false;
    }
    const char* const contig = shard.contig;
    const Locus groupStart = shard.start;
    const Locus firstEnd = shard.end;
    for (;;) {
        queue.push_back(shard);
        const int64_t groupLen = static_cast<int64_t>(shard.end) - static_cast<int64_t>(groupStart);
        // With a group length of 2000, the shards 0-1000 and 1000-2000 close the group at the
        // second. An unplaced shard of length 0 adds nothing towards that length, so it closes its
        // group by name.
        if (groupLen >= groupLength_ || strcmp(shard.contig, kNoCoorName) == 0) break;
        if (!nextShard(shard)) break;
        // Shards of one contig share one name text, so the pointer decides.
        const int32_t beyond = static_cast<int32_t>(shard.start - firstEnd);
        if (shard.contig != contig || beyond > groupGap_) {
            // The source will not give this shard again; dropping it would leave its stretch
            // unprocessed.
            held_ = shard;
            break;
        }
    }
    return !queue.empty();
}

} // namespace quiravel
