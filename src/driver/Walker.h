// Walker: the traversal work of one worker thread.
//
// A Walker takes shards from the Sharder, runs every algorithm's engine over
// each shard and files the shard's results for the merger. It walks a shard
// in pieces of the chunk length (the second number of --traverse_param),
// moving its own read-cache clone forward before each piece, so reads behind
// every engine's window are dropped early. The unplaced pseudo-contig
// NO_COOR is fed in batches of unmapped reads to the engines of the
// algorithms that want them.
//
// Each Walker has its own run context, reference copy, read-cache clone and
// engines; the contig list, the options and the algorithms are shared read
// only. The Sharder is the only shared mutable object.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/io/Locus.h"

namespace quiravel {

class Algo;
class Sharder;
class thread_coop;
struct DriverOptions;

class Walker {
public:
    // Pieces of unmapped reads fed to exec_no_coor.
    static constexpr int kUnmappedBatch = 100000;

    Walker(Sharder& sharder, const std::vector<Contig>& contigs,
           const std::map<std::string, int>& contigIndex, const DriverOptions& opts,
           const std::vector<Algo*>& algos, thread_coop* coop, int index);

    // The loop over the shards; returns when no shard is left (or the run
    // was aborted). Exceptions of the engines, the read cache and the set-up
    // pass through.
    void walk() const;

    // The task body: walk(); a failure aborts the Sharder (so no other
    // Walker or the merger waits for this Walker's shards) and is rethrown,
    // for the task's future to carry it to the driver.
    void run() const;

    int index() const { return index_; }

private:
    Sharder& sharder_;
    const std::vector<Contig>& contigs_;
    const std::map<std::string, int>& contigIndex_;
    const DriverOptions& opts_;
    std::vector<Algo*> algos_;
    thread_coop* coop_;
    int index_;
};

// The per-shard timestamp text: local time as "%Y-%m-%d %H:%M:%S" followed
// directly by the microseconds times 0.000001 printed with "%.3f".
std::string walkerTimestamp(int64_t seconds, int64_t microseconds);

} // namespace quiravel
