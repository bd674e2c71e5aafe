// GVCFtyper: joint genotyping of many samples' gVCFs (--algo GVCFtyper).
//
//   driver -r ref.fa --algo GVCFtyper -v a.g.vcf.gz -v b.g.vcf.gz ... out.vcf.gz
//   driver -r ref.fa --algo GVCFtyper out.vcf.gz a.g.vcf.gz b.g.vcf.gz ...
//   ls *.g.vcf.gz | driver -r ref.fa --algo GVCFtyper out.vcf.gz -
//   driver --algo GVCFtyper --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//
// At each position where some input has a record, the engine merges the
// inputs' alleles into one list, re-indexes every sample's likelihoods to
// that list, calls the site with the allele-count models of the
// variant-calling base, and writes one record with a genotype for every
// sample of every input.
//
// The algorithm object parses the options, opens one VCFCache per input and
// builds the joint header in init(); afterwards its tables (vcf_caches,
// sample_maps, ploidies, param) are read-only and shared by every engine
// without locks. With --io_threads the Walkers only pass window boundaries
// to a Streamer that reads, calls and writes the genome as one stream
// (GVCFtyperStreamer.h). Otherwise each Walker's ShardEngine reads the inputs through its own
// cache clones and writes only the positions inside its shard, so any shard
// size, thread count or --shard split gives the same records.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/vcall/VariantCallAlgo.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class GVCFtyper : public VariantCallAlgo {
public:
    class Engine;
    class ShardEngine;
    class StreamEngine;
    class StreamResult;
    class StreamHandler;
    class Streamer;
    struct StreamTask;

    struct Param {
        int32_t max_alt_alleles = 100; // 0: no limit
        int32_t bnd_min_match = 20;
        bool uniquify_samples = false;
        bool ml_inputs = false; // every input carries a genotype-model mark
        int32_t io_threads = 0;
        int32_t io_qdepth = 0;
        int32_t io_winsize = 0;
        int32_t io_minskip = 0;
    };

    // The largest number of genotypes one sample may have at a site.
    static constexpr int64_t kMaxGenotypes = int64_t(1) << 20;

    // argv[0] is the name; throws InvalidArgument on option errors.
    GVCFtyper(const AlgoContext& ctx, int argc, char** argv);
    // GVCFtyper's options: the shared caller rows and its own.
    static const AlgoOptionTable& optionTable();
    ~GVCFtyper() override;

    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // Opens the streamed path's result gate for good.
    void abort() override;
    void getMetadata(std::map<std::string, std::vector<std::string>>& metadata) override;

    // Opens the inputs, builds the joint header and the sample tables.
    void mergeVCFHeaders();

    Param param;
    std::vector<std::string> vcf_files;
    std::vector<std::vector<int32_t>> sample_maps; // per input: column -> joint sample
    std::vector<std::unique_ptr<VCFCache>> vcf_caches;
    std::vector<int32_t> ploidies; // per joint sample
    // FORMAT keys counted per input allele (Number A, R or G) other than
    // the re-indexed AD, SAC and PL: not copied to the joint record.
    std::set<std::string> droppedFormat;

private:
    // Raises the open-file limit for the sharded path's handles; fails when
    // it cannot fit.
    void ensureFileLimit() const;
    // An output named like an input is refused.
    void refuseInputAsOutput(const std::vector<std::string>& inputs) const;
    // Warns of an input given more than once, however it is spelt.
    void warnRepeatedInputs() const;
    // An input that cannot be read, or has no index, is refused with its
    // reader's message.
    void refuseUnreadableInputs() const;
    // Two inputs that hold the same bytes (a copy of a file) are refused,
    // unless --uniquify_samples takes their samples as samples of their own.
    void refuseCopiedInputs() const;
    // Two samples of one name in the joint header, without
    // --uniquify_samples: refused, naming the inputs that hold the name.
    [[noreturn]] void refuseSharedSampleName() const;
    bool mergeMode_ = false;
    std::vector<std::string> mergeInputs_;
    std::string splitFile_;
    std::string splitOption_; // --split_by_sample as given
    // The streamed path (--io_threads): from init to finish.
    std::unique_ptr<Streamer> streamer_;
};

} // namespace quiravel
