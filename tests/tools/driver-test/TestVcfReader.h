// TestVcfReader: a test aid, built only into the test build of the driver
// (driver-test) and hidden from its "Available algos" list. It stands in for
// the algorithms that read VCF inputs by region until they exist.
//
//   driver-test -r ref.fa --algo TestVcfReader -v in.vcf.gz [-v more.vcf] out.txt
//
// init opens one VCFCache per input and checks the input's contigs against
// the reference; each engine reads through its own clones. For every shard,
// in merge order, it writes each record that starts in the shard, input by
// input, as the line read. The end-to-end tests compare the output with
// bcftools and across thread counts and shard sizes.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class TestVcfReader : public Algo {
public:
    class Engine;
    class Result;

    TestVcfReader(const AlgoContext& ctx, int argc, char** argv);
    ~TestVcfReader() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    std::vector<std::string> inputs;
    std::string output;

private:
    std::vector<std::unique_ptr<VCFCache>> caches_;
    std::mutex cloneMutex_; // Walkers create their engines concurrently
    FILE* out_ = nullptr;
};

class TestVcfReader::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TestVcfReader& algo, std::vector<std::unique_ptr<VCFCache>> clones);

    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

private:
    std::vector<std::unique_ptr<VCFCache>> clones_;
    std::vector<std::string> lines_; // per input, this shard's records
    std::vector<const VCFCache::Event*> events_;
};

class TestVcfReader::Result : public Algo::Result {
public:
    std::vector<std::string> lines;
    int64_t size() const override;
};

} // namespace quiravel
