// TestShardCounter: a test aid, built only into the test build of the driver
// (driver-test) and hidden from its "Available algos" list.
//
// It counts the reads of every shard (each read in the shard holding its
// start; unmapped reads in the NO_COOR shard) and writes one line per merged
// shard, in merge order: contig, start, end (0-based, end exclusive) and the
// count, separated by tabs. The end-to-end tests of the driver compare the
// sum with an independent count of the input and compare the files of runs
// with different thread counts.
//
//   driver-test -i in.bam --algo TestShardCounter [options] out.txt
//
// Options that make the run fail on purpose, to test the failure paths:
//   --fail_shard N    the engine throws when it starts shard number N
//   --fail_merge N    merge throws on shard number N
//   --fail_init       init throws
//   --ignore_no_coor  the algorithm has no use for unmapped reads
//
// Its metadata reports the reads counted and, when the run has a temporary
// directory, that directory's path and mode as init saw them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/Algo.h"

namespace quiravel {

class Read;

class TestShardCounter : public Algo {
public:
    class Engine;
    class Result;

    TestShardCounter(const AlgoContext& ctx, int argc, char** argv);
    ~TestShardCounter() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    bool ignoreNoCoor() const override { return ignoreNoCoor_; }
    void getMetadata(std::map<std::string, std::vector<std::string>>& metadata) override;

    std::string output;
    int32_t failShard = -1;
    int32_t failMerge = -1;
    bool failInit = false;

private:
    bool ignoreNoCoor_ = false;
    FILE* out_ = nullptr;
    uint64_t total_ = 0;
    std::string tempDirState_; // "<dir> <mode>" as init saw it
};

class TestShardCounter::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TestShardCounter& algo);

    void init() override;
    void exec(Locus start, Locus end) override;
    void exec_no_coor() override;
    Algo::Result* result() override;

private:
    TestShardCounter& counter_;
    uint64_t count_ = 0;
    std::vector<Read*> reads_; // reused for every window
};

class TestShardCounter::Result : public Algo::Result {
public:
    uint64_t count = 0;
};

} // namespace quiravel
