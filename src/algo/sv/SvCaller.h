// The calling stage of LongReadSV: groups the candidates into clusters and
// shards, calls every shard (one task and one calling engine per shard),
// merges the results in shard order and writes them, sorted and without
// repeats, as one indexed VCF.
//
// The calling routines that resolve a window from the consensus of the reads
// crossing it live behind SvCallEngine; the caller dispatches candidates to
// them and stamps what they return with its cluster and call ids.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/sv/LongReadSvParam.h"
#include "algo/sv/SVCalledCandidate.h"
#include "algo/sv/SvClusterShards.h"
#include "algo/sv/SvRecord.h"
#include "readdata/bam/BamRecord.h"

namespace quiravel {

class HapBamWriter;
class VCFHeader;
class VCFWriter;
class thread_coop;

using SvCallList = std::deque<SVCalledCandidate>;

// The calling routines of one task. Each appends what it called to `out`
// (emptied first).
class SvCallEngine {
public:
    virtual ~SvCallEngine();
    // The reads crossing [start, end) of a contig: 0 called, 1 skipped, 2 too
    // few clips.
    virtual int callRegionBases(int32_t tid, uint32_t start, uint32_t end, SvCallList& out) = 0;
    virtual int callLongDelByConsensus(const SVCalledCandidate& c, SvCallList& out) = 0;
    virtual int callCandidateBasesByConsensus(const SVCalledCandidate& c, SvCallList& out) = 0;
    // After every cluster: what the engine fetched for it may go.
    virtual void endCluster() {}

    // Where the haplotype BAM records of the called windows go (null: none
    // are made).
    std::vector<BamRecordPtr>* hapRecords = nullptr;
};

class SvCaller {
public:
    using EngineFactory = std::function<std::unique_ptr<SvCallEngine>()>;

    SvCaller(const LongReadSvParam& param, thread_coop* coop, const std::vector<Contig>& contigs,
             SvRecord::RefFetch fetch, EngineFactory makeEngine);

    // The haplotype BAM output, open, and the file's contig index of each
    // calling contig. The records of every shard are handed over in shard
    // order; the writer is left to be closed.
    void setHapOutput(HapBamWriter* writer, std::vector<int32_t> bamTids);

    // Writes the whole VCF of the stage: `header` gains the records' lines
    // and the sample column, then come the records of every shard.
    void callCandidates(const std::vector<SVCalledCandidate>& cands, VCFHeader& header,
                        const std::string& sample, const std::string& outputPath);

    // Every shard's results, shard 0's first; the same at any thread count.
    // Shards left out by the "dbgshard" switch give nothing.
    SvCallList callShards(const std::vector<SvClusterShard>& shards);
    // The order in which callShards queues the shards for its threads: the
    // costliest first by a guess from their candidates' sizes, spans and
    // support (index order among equals), so that the run does not end with
    // a few long shards on a few threads while the others idle. A `block`
    // above 0 orders each run of that many shards alone, runs in index order.
    static std::vector<size_t> queueOrder(const std::vector<SvClusterShard>& shards,
                                          const LongReadSvParam& param, size_t block = 0);
    // One shard on a new engine; results stamped with cid and rid, the
    // haplotype BAM records (with an output) appended to `records`.
    void callClusterShard(int index, const SvClusterShard& shard, SvCallList& out,
                          std::vector<BamRecordPtr>* records = nullptr);
    // The route of one candidate by its kind of event and `call_mode`.
    static void callSingleCandidate(SvCallEngine& engine, const LongReadSvParam& param,
                                    const SVCalledCandidate& c, SvCallList& out);
    // Sorts stably by head (shard order breaks ties) and writes every result
    // whose CHROM, POS, REF and ALT were not written before.
    void writeRecords(VCFWriter& writer, SvCallList& results);
    // Shard indexes named by "dbgshard" (empty: all shards are called).
    static std::set<int> debugShards();

private:
    const LongReadSvParam& param_;
    thread_coop* coop_;
    const std::vector<Contig>& contigs_;
    SvRecord::RefFetch fetch_;
    EngineFactory makeEngine_;
    HapBamWriter* hapWriter_ = nullptr;
    std::vector<int32_t> bamTids_;
};

} // namespace quiravel
