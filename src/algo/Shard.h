// The unit of work of the traversal: a stretch of one contig.
//
// One record type serves every stage: a work item before it is cut, a shard
// cut and numbered by the sharder, an entry of the per-thread queues, the key
// of the merger's result map and the `shard` of a Walker's run context, which
// engines read to learn their current stretch.
#pragma once

#include <cstdint>

#include "readdata/io/Locus.h"

namespace quiravel {

struct Interval;

struct Shard {
    // The contig list's own name text, so that every shard of one contig
    // shares one pointer. Null marks an empty slot.
    const char* contig = nullptr;
    Locus start = 0; // 0-based
    Locus end = 0;   // exclusive
    // Index of the work-list entry the shard was cut from.
    int32_t workIndex = 0;
    // Running number from 0 in cutting order over the whole run; 0 in a work
    // item that has not been cut yet.
    int32_t seq = 0;
    // The work-list entry itself; not owned.
    const Interval* entry = nullptr;

    bool empty() const { return contig == nullptr; }
};

// The smallest start of a read that an algorithm writing each read once
// writes in the window of `shard` starting at `a`: `a` itself, except for the
// first window of a work-list entry, where it is 0, or the end of the previous
// entry when that one is on the same contig (reads overlapping both were
// written with it).
Locus lowestWrittenStart(const Shard& shard, Locus a);

// Shards order by work-list index, then by number: the order in which results
// are merged. It differs from the cutting order when the unplaced reads are
// cut first.
inline bool operator<(const Shard& a, const Shard& b) {
    if (a.workIndex != b.workIndex) return a.workIndex < b.workIndex;
    return a.seq < b.seq;
}

} // namespace quiravel
