// Per-position statistics over a set of training intervals: one element of
// T per position, reached through an index of interval starts with a
// one-entry hint, since reads and families visit neighbouring positions in
// turn. Not thread-safe: each worker task fills its own copy (built from the
// same intervals) and merges it into the shared one under the caller's lock.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "algo/umi/UMIParam.h"

namespace quiravel {
namespace UMI_MODEL {

// Contig index, then start, then end.
struct TidIntervalLess {
    bool operator()(const TidInterval& a, const TidInterval& b) const {
        if (a.tid != b.tid) return a.tid < b.tid;
        if (a.start != b.start) return a.start < b.start;
        return a.end < b.end;
    }
};

template <class T>
class LocusStatWithIterval {
public:
    using Map = std::map<TidInterval, std::vector<T>, TidIntervalLess>;

    LocusStatWithIterval() = default;
    explicit LocusStatWithIterval(const std::vector<TidInterval>& intervals) {
        for (const TidInterval& iv : intervals)
            statsByInterval.emplace(iv, std::vector<T>(iv.end > iv.start ? iv.end - iv.start : 0));
        rebuildIndex();
    }
    LocusStatWithIterval(const LocusStatWithIterval& o) : statsByInterval(o.statsByInterval) {
        rebuildIndex();
    }
    LocusStatWithIterval& operator=(const LocusStatWithIterval& o) {
        statsByInterval = o.statsByInterval;
        rebuildIndex();
        return *this;
    }
    virtual ~LocusStatWithIterval() = default;

    // Zeroes every count, keeping the intervals and every size.
    virtual void reset() {
        for (auto& e : statsByInterval)
            for (T& t : e.second) t.resetCounts();
    }

    // The element of (tid, pos), or null outside every interval. Every
    // position of every interval is found, abutting intervals included; in
    // overlapping intervals, the one starting last.
    T* lookup(int32_t tid, int64_t pos) {
        if (tid < 0) return nullptr;
        // With overlapping intervals the hint could answer from another
        // interval than the search; they are then searched every time.
        if (hint_ && !overlaps_ && hint_->tid == tid && hint_->start <= pos && pos < hint_->end)
            return hint_->stats->data() + (pos - hint_->start);
        auto it = boundaryIndex.upper_bound(Key(tid, pos));
        while (it != boundaryIndex.begin()) {
            --it;
            const Entry& e = it->second;
            if (e.tid != tid) break;
            if (pos < e.end) {
                hint_ = &e;
                return e.stats->data() + (pos - e.start);
            }
            // Only an earlier interval reaching past this one's end can
            // still hold the position; merged lists have none.
            if (!e.overlapped) break;
        }
        hint_ = nullptr;
        return nullptr;
    }

    // Adds src's counts interval by interval; an interval this object lacks,
    // or holds without elements, takes a copy of src's.
    LocusStatWithIterval& operator+=(const LocusStatWithIterval& src) {
        bool added = false;
        for (const auto& e : src.statsByInterval) {
            auto ins = statsByInterval.emplace(e.first, std::vector<T>());
            added |= ins.second;
            std::vector<T>& dst = ins.first->second;
            if (dst.empty()) {
                dst = e.second;
                continue;
            }
            assert(e.second.size() == dst.size() && "src.size() == dst.size()");
            for (size_t i = 0; i < dst.size(); ++i) dst[i] += e.second[i];
        }
        if (added) rebuildIndex();
        return *this;
    }

    // Adds src's counts position by position, however the intervals of the
    // two are cut: a position this object holds takes src's element into
    // its own, the others are added as new intervals holding copies. This
    // object's intervals must not overlap one another; they never come to.
    void addByPosition(const LocusStatWithIterval& src) {
        bool added = false;
        for (const auto& e : src.statsByInterval) {
            const TidInterval& iv = e.first;
            int64_t p = iv.start;
            while (p < iv.end && (size_t)(p - iv.start) < e.second.size()) {
                // The interval holding p (the last one starting at or
                // before it), else the first one after it.
                auto next = statsByInterval.upper_bound(TidInterval{iv.tid, p, INT64_MAX});
                auto held = next;
                if (held != statsByInterval.begin()) --held;
                const T* from = e.second.data() + (p - iv.start);
                if (held != next && held->first.tid == iv.tid && held->first.start <= p &&
                    p < held->first.end) {
                    const int64_t to = std::min(iv.end, held->first.end);
                    T* into = held->second.data() + (p - held->first.start);
                    for (int64_t k = 0; k < to - p; ++k) into[k] += from[k];
                    p = to;
                    continue;
                }
                int64_t to = iv.end;
                if (next != statsByInterval.end() && next->first.tid == iv.tid)
                    to = std::min(to, next->first.start);
                statsByInterval.emplace(TidInterval{iv.tid, p, to}, std::vector<T>(from, from + (to - p)));
                added = true;
                p = to;
            }
        }
        if (added) rebuildIndex();
    }

    std::vector<TidInterval> intervals() const {
        std::vector<TidInterval> v;
        for (const auto& e : statsByInterval) v.push_back(e.first);
        return v;
    }
    // Number of positions over all intervals.
    int64_t positions() const {
        int64_t n = 0;
        for (const auto& e : statsByInterval) n += (int64_t)e.second.size();
        return n;
    }

    using Key = std::pair<int32_t, int64_t>;
    struct Entry {
        int32_t tid;
        int64_t start, end;
        std::vector<T>* stats;
        bool overlapped; // an earlier interval of the contig reaches past start
    };
    Map statsByInterval;
    // Interval starts (tid, start); an interval whose start repeats one
    // already indexed (same start, other end) keeps the longest.
    std::map<Key, Entry> boundaryIndex;

protected:
    void rebuildIndex() {
        boundaryIndex.clear();
        hint_ = nullptr;
        overlaps_ = false;
        int32_t tid = -1;
        int64_t reach = 0;
        for (auto& e : statsByInterval) {
            const TidInterval& iv = e.first;
            if (iv.end <= iv.start) continue;
            if (iv.tid != tid) {
                tid = iv.tid;
                reach = iv.start;
            }
            Entry en{iv.tid, iv.start, iv.end, &e.second, reach > iv.start};
            overlaps_ |= en.overlapped;
            boundaryIndex[Key(iv.tid, iv.start)] = en;
            if (iv.end > reach) reach = iv.end;
        }
    }

private:
    const Entry* hint_ = nullptr;
    bool overlaps_ = false;
};

} // namespace UMI_MODEL
} // namespace quiravel
