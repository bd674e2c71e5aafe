// TNsnv: somatic single-base substitutions from pileups of a tumor sample
// and, optionally, a matched normal, told apart by their read groups' SM
// tags. Outputs: a VCF of candidate calls, and optionally the call-statistics
// table and five wiggle tracks (coverage, Q20 coverage, power, tumor and
// normal depth). `--merge` (no reference, no reads) joins partial outputs.
//
// Lifecycle: the constructor parses the options, checks the inputs and
// samples, and builds the caller's tables and power tables (read-only
// afterwards, shared by every engine without locks); init opens the outputs
// and writes their headers; each engine works one shard at a time into its
// own temporary files, which merge appends in shard order on the merger
// thread; finish closes and publishes the outputs.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/onco/TNsnvCaller.h"
#include "algo/onco/TNsnvWriters.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

class AlgoOptionTable;

class OutputFile;
class Read;

class TNsnv : public Algo {
public:
    class Engine;
    class Result;

    // Output slots.
    enum Slot { kCallStats, kVcf, kStdCov, kQ20Cov, kPower, kTumorDepth, kNormalDepth, kSlots };

    TNsnv(const AlgoContext& ctx, int argc, char** argv);
    ~TNsnv() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void getMetadata(std::map<std::string, std::vector<std::string>>& metadata) override;

    const TNsnvCaller& caller() const { return *caller_; }

private:
    friend class Engine;
    static const AlgoOptionTable& optionTable();

    void findSamples();
    void openKnownSite(const std::string& path);
    void buildVcfHeader(int argc, char** argv);
    void mergePartialFiles(const std::string& output, const std::vector<std::string>& parts);
    void appendPart(int slot, const std::string& part, bool newBlock, const char* contig, int32_t first);

    TNsnvParams params_;
    std::unique_ptr<TNsnvCaller> caller_;
    bool verboseWiggle_ = false;
    bool moreInfoInVcf_ = false;
    bool mergeMode_ = false;
    bool mergeText_ = false;
    int readFlagMask_ = 0x360704;
    std::string tumorName_, normalName_;
    int32_t tumorIndex_ = -1, normalIndex_ = -1;
    std::string dbsnpPath_;
    std::vector<std::string> cosmicPaths_, ponPaths_;
    std::unique_ptr<VCFCache> dbsnp_;
    std::vector<std::unique_ptr<VCFCache>> cosmic_, pon_;
    std::string paths_[kSlots];
    std::unique_ptr<OutputFile> files_[kSlots];
    FILE* streams_[kSlots] = {};
    VCFHeader header_;
    std::unique_ptr<VCFWriter> writer_;
    std::string commandLine_;
    // Track blocks across merged shards.
    bool firstResult_ = true;
    std::string curContig_;
    int32_t nextLocus_ = 0;
};

} // namespace quiravel
