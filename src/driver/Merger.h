// Merger: hands the shard results that the Walkers filed to their algorithms
// strictly in shard order, on a thread of its own.
//
// Each algorithm's merge() appends the shard's output to the final output, so
// every output comes out in genome order although shards finish in any order.
// merge() runs only on the merger thread, one shard at a time and, within a
// shard, one algorithm after another, so algorithms need no lock around their
// final outputs.
#pragma once

#include <exception>
#include <vector>

namespace quiravel {

class Algo;
class Sharder;

class Merger {
public:
    Merger(Sharder& sharder, const std::vector<Algo*>& algos) : sharder_(sharder), algos_(algos) {}

    // The merge loop; returns when every shard's results are merged (or the
    // run was aborted). A merge failure passes through.
    void operator()();

    // The thread body: raises the thread's task priority (tasks it queues
    // while merging go before the Walkers' own), then runs the loop. A
    // failure aborts the Sharder, so no Walker waits for a merge that will
    // not come, and is kept for failure().
    void run();

    // The failure that ended run(), or null.
    std::exception_ptr failure() const { return failure_; }

private:
    Sharder& sharder_;
    std::vector<Algo*> algos_;
    std::exception_ptr failure_;
};

} // namespace quiravel
