// SequenceArtifactMetricsAlgo, the algorithm registered under that name:
// substitution errors that depend on how a library was prepared and
// sequenced. Per library, substitution and reference context it counts
// reference-matching and substituted bases by read orientation (pre-adapter
// artifacts show in one orientation only) and by reference strand (bait
// bias), and writes six tables (SequenceArtifactMetricsTables).
//
//     driver -i input.bam -r reference.fasta --algo SequenceArtifactMetricsAlgo artifact_metrics
//
// writes artifact_metrics.pre_adapter_detail_metrics and its five siblings;
// all six appear together, and only when all six closed.
//
// The engine counts position by position: each counted base lands twice,
// under its own reference base and context and under the complementary
// substitution in the reverse-complement context with the orientation counts
// swapped. Positions within cs bases of a contig end, with a context holding
// other than A, C, G, T, or inside a known-site event are never counted.
// Every window owns its positions, so shards are merged by addition.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "algo/MetricFile.h"
#include "algo/metrics/SequenceArtifactMetricsTables.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class Read;

class SequenceArtifactMetricsAlgo : public Algo {
public:
    class Engine;
    class Result;

    struct Param {
        std::string dbsnp;
        int32_t minBaseQual = 20;
        int32_t minMapQual = 30;
        int32_t minInsertSize = 60;
        int32_t maxInsertSize = 600; // 0: no upper limit
        bool includeUnpaired = false;
        bool includeDuplicates = false;
        bool includeNonPfReads = false;
        bool tandemReads = false;
        int32_t contextSize = 1;
    };

    SequenceArtifactMetricsAlgo(const AlgoContext& ctx, int argc, char** argv);
    static const AlgoOptionTable& optionTable();
    long contextSizeOption = 1; // --context_size as read, checked with the inputs
    ~SequenceArtifactMetricsAlgo() override;

    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    Param param;
    std::unique_ptr<VCFCache> knownSites;
    std::string basePath;
    std::array<std::unique_ptr<MetricFile>, 6> outputs;
    std::vector<std::string> libraryNames;   // by library index
    std::vector<int32_t> libraryOfReadGroup; // by read-group index of the merged header
    std::string sampleAlias;
    std::vector<ArtifactCounts> totals; // by library index
    std::array<int8_t, 256> baseCode;   // A 0, C 1, G 2, T 3, else -1
};

class SequenceArtifactMetricsAlgo::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, SequenceArtifactMetricsAlgo& algo);

    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

private:
    void countRead(const Read& read, Locus from, Locus to);

    const SequenceArtifactMetricsAlgo& algo_;
    const Param& param_;
    std::unique_ptr<VCFCache> knownSites_;
    std::vector<ArtifactCounts> counts_;
    uint32_t contexts_;
    // Per window, reused: the reference around it, the known-site mask and
    // each position's reference code (-1: not counted), context and
    // reverse-complement context, and which libraries counted a base there.
    std::string ref_;
    std::vector<uint8_t> known_;
    std::vector<int8_t> code_;
    std::vector<uint32_t> context_, reverse_;
    std::vector<uint8_t> seen_;
    std::vector<Read*> reads_;
    std::vector<const VCFCache::Event*> events_;
};

class SequenceArtifactMetricsAlgo::Result : public Algo::Result {
public:
    int64_t size() const override;

    std::vector<ArtifactCounts> counts; // by library index
};

} // namespace quiravel
