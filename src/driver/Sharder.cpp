/*
 * Cuts work items into shards on demand and puts their results back into merge order. Walkers call
 * getShard, process the shard and file it with putResults, which moves the frontier over whatever
 * has become contiguous; the merger loops on waitResults and then releaseBytes, and that release
 * is what lets stalled Walkers go on. Cursor, frontier, results map and byte count share the base
 * class's mutex_. Shard numbers run on through the whole run in cutting order, while merging goes
 * by work-list index first.
 */
#include "driver/Sharder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/ProcessInfo.h"
#include "driver/DriverOptions.h"

namespace quiravel {

namespace {

bool isNoCoor(const char* name) {
    return name && strcmp(name, kNoCoorName) == 0;
}

} // namespace

SharderSettings SharderSettings::fromOptions(const DriverOptions& opts) {
    SharderSettings s;
    s.threadCount = opts.threadCount > 0 ? opts.threadCount : 1;
    s.shardStep = opts.shardStep;
    s.groupLength = opts.groupLength;
    s.groupGap = opts.groupGap;
    s.interPolicy = opts.interStealPolicy;
    s.intraPolicy = opts.intraStealPolicy;
    s.capacity = opts.schedulerCapacity;
    s.memoryCapacity = opts.schedulerMemoryCapacity;
    return s;
}

Sharder::Sharder(const std::vector<Shard>& items, const DriverOptions& opts)
    : Sharder(items, SharderSettings::fromOptions(opts)) {}

// resumeCount_ is computed from capacity_ (1000000 gives 800000), so capacity_ must stay declared
// before it in the class.
Sharder::Sharder(const std::vector<Shard>& items, const SharderSettings& settings)
    : ShardScheduler(settings.threadCount, settings.groupLength, settings.groupGap, settings.interPolicy,
                     settings.intraPolicy),
      items_(items),
      // A step of 0 would never move the cursor.
      step_(settings.shardStep > 0 ? settings.shardStep : 1),
      capacity_(settings.capacity > 0 ? static_cast<uint32_t>(settings.capacity) : 0),
      resumeCount_(static_cast<uint32_t>(capacity_ * 0.8)), memoryCapacity_(settings.memoryCapacity),
      resumeBytes_(static_cast<int64_t>(settings.memoryCapacity * 0.8)),
      active_(settings.threadCount > 0 ? settings.threadCount : 1), startTime_(wallClockSeconds()) {
    const int32_t n = static_cast<int32_t>(items_.size());
    for (const Shard& it : items_)
        if (it.start < it.end) totalBases_ += it.end - it.start;
    if (n == 0) {
        cursor_ = -1;
        frontierIndex_ = -1;
        return;
    }

    // e becomes the number of items before the trailing NO_COOR entries. When it is 0 there is
    // nothing else to cut, and one phase is enough.
    int32_t e = n;
    while (e > 0 && isNoCoor(items_[e - 1].contig)) --e;
    cursor_ = 0;
    phaseEnd_ = n;
    frontierIndex_ = items_[0].workIndex;
    frontierSeq_ = 0;
    if (e > 0 && e < n) {
        // The unplaced shards are cut first; nothing is merged meanwhile.
        cursor_ = e;
        ordinaryLeft_ = e;
        frontierSeq_ = -1;
    }
    currentKey_ = items_[cursor_].workIndex;
    nextStart_ = items_[cursor_].start;
    nextSeq_ = 0;

    int32_t maxIndex = 0;
    for (const Shard& it : items_) maxIndex = std::max(maxIndex, it.workIndex);
    // An end of -1 means not yet known. advanceFrontier never matches it, so the frontier cannot
    // leave an entry that is still being cut.
    entryTable_.assign(static_cast<size_t>(maxIndex) + 1, std::make_pair(0, -1));
    // The frontier moves from one entry with items to the next; entries of
    // the work list that gave no item are passed over.
    std::vector<int32_t> indexes;
    for (const Shard& it : items_) indexes.push_back(it.workIndex);
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    nextIndex_.assign(entryTable_.size(), -1);
    for (size_t k = 0; k + 1 < indexes.size(); ++k) nextIndex_[indexes[k]] = indexes[k + 1];
}

Sharder::~Sharder() {
    for (auto& kv : results_)
        for (Algo::Result* r : kv.second) delete r;
}

bool Sharder::getShard(Shard& out, int thread) {
    if (aborted()) return false;
    // With one active Walker, the lowest-numbered queued shard goes first, since the others may be
    // stalled until the frontier moves. active_ is read without the lock; a stale value only
    // changes which queue is preferred.
    return ShardScheduler::getShard(out, active_.load(std::memory_order_relaxed) < 2 ? -1 : thread);
}

// Example with a step of 1000 and the items 0-2500 (index 0) and NO_COOR (index 1): NO_COOR is cut
// first as number 0, then 0-1000, 1000-2000 and 2000-2500 as 1, 2 and 3. entryTable_ ends as (1,
// 4) for index 0 and (0, 1) for index 1, so the frontier passes 1, 2 and 3, then goes to number 0
// of index 1.
bool Sharder::nextShard(Shard& out) {
    if (cursor_ < 0 || aborted()) return false;
    const Shard& item = items_[cursor_];
    out = item;
    out.start = nextStart_;
    out.seq = nextSeq_++;
    // The sum is 64 bits wide so that it cannot wrap near the top of the coordinate range. An item
    // that ends exactly at next is used up here, so no empty shard follows it.
    const uint64_t next = static_cast<uint64_t>(nextStart_) + step_;
    if (item.end > next) {
        out.end = static_cast<Locus>(next);
        nextStart_ = static_cast<Locus>(next);
        return true;
    }

    // The item is used up.
    out.end = item.end;
    auto moveTo = [this](int32_t k) {
        cursor_ = k;
        nextStart_ = items_[k].start;
        const int32_t key = items_[k].workIndex;
        if (key != currentKey_) {
            // The old entry's end is recorded in the same locked call that cuts its last shard, so
            // it is known before that shard can be filed.
            entryTable_[currentKey_].second = nextSeq_;
            currentKey_ = key;
            entryTable_[currentKey_].first = nextSeq_;
        }
    };
    if (cursor_ + 1 < phaseEnd_) {
        moveTo(cursor_ + 1);
    } else if (ordinaryLeft_ > 0) {
        phaseEnd_ = ordinaryLeft_;
        ordinaryLeft_ = 0;
        moveTo(0);
        frontierIndex_ = items_[0].workIndex;
        frontierSeq_ = entryTable_[frontierIndex_].first;
    } else {
        cursor_ = -1;
        entryTable_[currentKey_].second = nextSeq_;
        mergerCv_.notify_one();
    }
    return true;
}

bool Sharder::beforeFrontier(const Shard& s) const {
    if (frontierIndex_ < 0) return true;
    return s.workIndex < frontierIndex_ || (s.workIndex == frontierIndex_ && s.seq < frontierSeq_);
}

void Sharder::advanceFrontier() {
    ++frontierSeq_;
    if (frontierSeq_ != entryTable_[frontierIndex_].second) return;
    const int32_t next = nextIndex_[frontierIndex_];
    if (next < 0) {
        frontierIndex_ = -1;
    } else {
        frontierIndex_ = next;
        frontierSeq_ = entryTable_[next].first;
    }
}

void Sharder::putResults(const Shard& shard, Results& results, int64_t userUs, int64_t sysUs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (aborted()) {
        for (Algo::Result* r : results) delete r;
        results.clear();
        return;
    }
    const int32_t stillActive = --active_;

    int64_t bytes = 0;
    for (const Algo::Result* r : results)
        if (r) bytes += r->size();
    bytesInFlight_ += bytes;
    userTotal_ += userUs;
    sysTotal_ += sysUs;

    if (progressLevel != 0 && shard.start < shard.end) {
        const uint64_t before = totalBases_ ? doneBases_ * 100 / totalBases_ : 0;
        doneBases_ += shard.end - shard.start;
        if (totalBases_) {
            const uint64_t pct = doneBases_ * 100 / totalBases_;
            // Prints once per filing that crosses a multiple of 5: going from 4 to 11 percent
            // gives one line. pct is then at least 5, so the division by it below is defined.
            if (pct / 5 > before / 5) {
                const double elapsed = wallClockSeconds() - startTime_;
                fprintf(
                    stderr,
                    "progress %d%% @%s:%d, elapsed %.1fs, est remaining %.1fs, peak mem %dMB, user %.1fs, "
                    "sys %.1fs, output queue size %d\n",
                    static_cast<int>(pct), shard.contig, static_cast<int>(shard.start + 1), elapsed,
                    elapsed / static_cast<double>(pct) * static_cast<double>(100 - pct),
                    static_cast<int>(peakMemoryBytes() >> 20), userTotal_ * 1e-6, sysTotal_ * 1e-6,
                    static_cast<int>(results_.size()));
            }
        }
    }

    auto inserted = results_.emplace(shard, std::move(results)).first;
    results.clear();

    if (shard.workIndex == frontierIndex_ && shard.seq == frontierSeq_) {
        advanceFrontier();
        // Later shards may have been filed already: with 6, 7 and 9 held, filing 5 takes the
        // frontier to 8, and one wake-up lets the merger take 5, 6 and 7.
        for (auto it = std::next(inserted); it != results_.end() && frontierIndex_ >= 0; ++it) {
            if (it->first.workIndex == frontierIndex_ && it->first.seq == frontierSeq_)
                advanceFrontier();
            else if (!beforeFrontier(it->first))
                break;
        }
        mergerCv_.notify_one();
    }

    // Back-pressure.
    if (stillActive <= 0) {
        active_ = 1;
        return;
    }
    // While frontierSeq_ is -1 nothing can be merged, so waiting would free no room and the limits
    // are not applied.
    auto mayGoOn = [&] {
        return shard.seq <= frontierSeq_ || frontierSeq_ < 0 || frontierIndex_ < 0 ||
               (results_.size() <= capacity_ && bytesInFlight_ <= memoryCapacity_);
    };
    if (mayGoOn()) {
        ++active_;
        return;
    }
    for (;;) {
        // Only releaseBytes and abort signal this condition. The limits are tested again after
        // waking, because another Walker may have filed results in the meantime.
        walkersCv_.wait(lock);
        if (aborted()) break;
        if (active_ == 0) {
            active_ = 1;
            return;
        }
        if (mayGoOn()) break;
    }
    ++active_;
}

bool Sharder::waitResults(std::vector<Shard>& shards, std::vector<Results>& results) {
    shards.clear();
    results.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (aborted()) return false;
        auto it = results_.begin();
        // The map is in merge order, so the first shard not before the frontier ends the batch.
        // The caller now owns these results, but their bytes stay counted until it calls
        // releaseBytes.
        while (it != results_.end() && beforeFrontier(it->first)) {
            shards.push_back(it->first);
            results.push_back(std::move(it->second));
            it = results_.erase(it);
        }
        if (!shards.empty()) return true;
        // A finished cursor alone is not the end: the last shards may still be with Walkers.
        if (cursor_ < 0 && frontierIndex_ < 0) return false;
        mergerCv_.wait(lock);
    }
}

void Sharder::releaseBytes(int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The amounts released must add up to what putResults counted, or the total drifts and Walkers
    // stall or run on too far.
    bytesInFlight_ -= bytes;
    if (results_.size() <= resumeCount_ && bytesInFlight_ <= resumeBytes_) walkersCv_.notify_all();
}

void Sharder::abort(std::exception_ptr cause) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cause && !failure_) failure_ = cause;
    // Set under the lock, so a waiter that has just tested the flag cannot miss the wake-up that
    // follows.
    aborted_.store(true, std::memory_order_release);
    walkersCv_.notify_all();
    mergerCv_.notify_all();
}

std::pair<int32_t, int32_t> Sharder::frontier() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {frontierIndex_, frontierSeq_};
}

size_t Sharder::heldResults() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.size();
}

int64_t Sharder::bytesInFlight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytesInFlight_;
}

std::exception_ptr Sharder::failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

} // namespace quiravel
