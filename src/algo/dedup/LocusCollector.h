// LocusCollector, the first pass of duplicate marking:
//
//     driver -i input.bam [driver_options] --algo LocusCollector --fun score_info [algo_options]
//     score.txt[.gz]
//
// For every paired read whose mate lies far away (on another contig, or at
// least pair_start_dist_thr bases away) it writes one score line at the
// mate's position: the read's unclipped 5' position, end, duplicate score,
// flag word, ordinal and name, which Dedup reads back in its own pass so
// that both ends of a split pair build the same key and score. With the
// default reduction only reads whose key another fetched read shares get a
// line.
//
// Engines buffer their lines in sorted runs (VcfLineRecordHelper), spilled
// past spillBytes into files of the algorithm's private scratch folder;
// finish() merges every engine's runs into the indexed score file, which
// appears under its name only when complete.
//
// Threads: engines are private to their Walker; destroyEngine moves an
// engine's runs into the algorithm under its mutex; finish runs on the main
// thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "algo/dedup/DedupImpl.h"
#include "readdata/io/ScratchDir.h"
#include "readdata/vcf/VcfLineRecordHelper.h"
#include "readdata/vcf/mergeVcfFiles.h"

namespace quiravel {

class Read;

class LocusCollector : public Algo {
public:
    class Engine;

    LocusCollector(const AlgoContext& ctx, int argc, char** argv);
    static const AlgoOptionTable& optionTable();
    ~LocusCollector() override;

    // The score file is written only when the run ends: a folder it cannot
    // be made in is refused before the pass.
    void checkOutputNames() const override;
    void init() override;
    void finish() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    void destroyEngine(Algo::Engine* engine) override;

    int32_t pair_start_dist_thr = 600;
    int32_t readbehind = 0;
    int32_t readahead = 0;
    int32_t score_info_reduce = -1;
    int32_t function = 0;
    int32_t fixmate = 0;
    uint32_t readFlagMask = 0x20B04;
    std::string output;
    LibraryTable libraries;
    std::map<std::string, std::string> umiOptions;
    int32_t umiErrModelMode_ = -1; // --umi_err_model_mode, checked; -1 when not given
    int32_t debug_ = 0;
    std::unique_ptr<UmiContext> umi; // --consensus: trains the error models
    bool consensusOption_ = false;   // --consensus: train the UMI error models

    // The buffered score lines an engine holds before it spills a sorted
    // run to a scratch file; the test build lowers it to spill small sets.
    static int64_t spillBytes;

private:
    ScratchDir scratch_; // the spilled runs, from init to the end of finish
    std::mutex mutex_;
    VcfRanges runs_;
    std::vector<std::unique_ptr<VcfLineRecordHelper>> collectors_; // kept until their runs are merged
};

class LocusCollector::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, LocusCollector& algo);
    void init() override;
    void exec(Locus start, Locus end) override;
    Algo::Result* result() override;

    // Writes the score lines of the reads starting in [start, end).
    void collectScoreInfo(Locus start, Locus end, const std::vector<Read*>& reads);

    std::unique_ptr<VcfLineRecordHelper> lines;
    std::unique_ptr<UmiContext> umi; // the engine's copy of the algorithm's

private:
    LocusCollector& lc;
    std::vector<Read*> reads_;
};

// The score line of read r (its mate's contig named `mateContig`), ordinal
// 1-based, newline included; any length.
std::string scoreLine(const Read& r, const char* mateContig, int32_t ordinal);

} // namespace quiravel
