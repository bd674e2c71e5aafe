// TestVcfWriter: a test aid, built only into the test build of the driver
// (driver-test) and hidden from its "Available algos" list. It stands in for
// the variant callers until they exist, writing VCF and gVCF through the
// shard writers and their merges.
//
//   driver-test -r ref.fa --algo TestVcfWriter -v in.vcf.gz
//       [--rebuild | --gvcf | --split OUT:FIRST-LAST[,OUT:FIRST-LAST...]] out.vcf.gz
//
// Each engine reads its shard through a VCFCache clone and writes the
// records that start in the shard through a clone of the main writer, as raw
// text; the main writer merges the shard files in order.
//   --rebuild  builds each record as a VariantContext from its columns.
//   --gvcf     (one-sample input) adds reference blocks on every position no
//              record's REF covers; a block's band, GQ, DP and PL follow the
//              G+C count of the 8 reference bases from the position. The
//              shard's first and last blocks are held back in its result.
//   --split    makes the main writer a VCFSplitWriter; each group is an
//              output path with the 0-based sample range it receives.
// A --shard run writes a part file (the writers' partial mode).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

namespace quiravel {

class TestVcfWriter : public Algo {
public:
    class Engine;
    class Result;

    TestVcfWriter(const AlgoContext& ctx, int argc, char** argv);
    ~TestVcfWriter() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // The reference-block values of a position from the G+C count of the 8
    // bases from it.
    static void blockValues(int gc, int& lowGQ, int& gq, int& dp, int pl[3]);

    std::string input;
    std::string output;
    bool rebuild = false;
    bool gvcf = false;
    std::map<std::string, std::vector<int>> groups; // --split: path -> samples
    VCFHeader header;

private:
    std::string split_; // --split, read once all words are read
    std::unique_ptr<VCFCache> cache_;
    std::unique_ptr<VCFWriter> writer_;
    std::mutex cloneMutex_; // Walkers create their engines concurrently
    std::string partDir_;
    bool ownsPartDir_ = false;
};

class TestVcfWriter::Result : public Algo::Result, public GVCFWriter::Result {
public:
    std::string path; // the shard file
};

class TestVcfWriter::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TestVcfWriter& algo, std::unique_ptr<VCFCache> cache,
           std::unique_ptr<VCFWriter> writer);

    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

private:
    void writeRecord(const VCFCache::Event& e);
    void emitBlock(GQBlock& blk);

    TestVcfWriter& tw_;
    std::unique_ptr<VCFCache> cache_;
    std::unique_ptr<VCFWriter> writer_;
    GVCFWriter* gwriter_ = nullptr;
    std::unique_ptr<Result> result_;
    std::vector<const VCFCache::Event*> events_;
    VariantContext vc_;
    std::vector<char> ref_;
    std::string text_;
    // gVCF state of the current shard.
    GQBlock open_;
    bool wroteAny_ = false;
    bool haveFirst_ = false;
    Locus coveredUntil_ = 0;
};

} // namespace quiravel
