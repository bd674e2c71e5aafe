// The haplotype BAM of the calling stage: for every called window, its
// haplotypes written as reads and its clips realigned to them, each record
// tagged "ZH" with the window and the haplotype ("A<start>_<end>_H<index>",
// -1 for clips of no haplotype), so that the reads behind a call can be seen
// in a genome viewer.
//
// Windows are called by concurrent tasks, but there is one writer: each task
// keeps its shard's records, and the caller hands them over in shard order.
// After shard i the writer writes what lies below the lowest position any
// later shard can write; the file therefore does not depend on the thread
// count and the buffer holds about one shard's records at a time.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "algo/sv/LongReadSvParam.h"
#include "algo/sv/SvClusterShards.h"
#include "algo/sv/SvReadClips.h"
#include "readdata/bam/BamRecord.h"

namespace quiravel {

class HapBamWriter;
class Haplotype;
class Read;
class thread_coop;

// Where a window's records go: the window's first read (the template of the
// haplotype records), the clips of no haplotype, and the record list.
struct SvHapBamSink {
    const Read* templ = nullptr;
    const std::vector<AlignedClip>* unsupported = nullptr;
    std::vector<BamRecordPtr>* records = nullptr;
    thread_coop* coop = nullptr; // runs the clips' alignments side by side
};

class SvHapBam {
public:
    // A record position in the file's order: contig, then position.
    using Bound = std::pair<int32_t, int64_t>;

    // `bamTids`: the file's contig index of each calling contig.
    SvHapBam(HapBamWriter& writer, const std::vector<SvClusterShard>& shards, const LongReadSvParam& param,
             std::vector<int32_t> bamTids);

    // The records of one window [s, e): haplotype 0 is the reference. A
    // haplotype without alignment (none is made for more than two
    // alternatives) gives its record but its clips are not realigned.
    static void windowRecords(uint32_t s, uint32_t e, const std::vector<const Haplotype*>& haps,
                              const std::vector<std::vector<const AlignedClip*>>& hapClips,
                              const SvHapBamSink& sink);
    // The lowest position a shard's windows can start at.
    static Bound lowestStart(const SvClusterShard& shard, const LongReadSvParam& param,
                             const std::vector<int32_t>& bamTids);

    // Takes shard `index`'s records (shards in order, each once) and writes
    // everything no later shard can come before.
    void handOver(size_t index, std::vector<BamRecordPtr>& records);
    // Writes every record still held.
    void finish();

private:
    void writeBelow(const Bound& bound);

    HapBamWriter& writer_;
    std::vector<Bound> laterBound_;                     // per shard: lowest start of the later shards
    std::map<int32_t, std::vector<BamRecordPtr>> held_; // by contig, not yet in the writer
    int32_t writerTid_ = -1;                            // the contig of the writer's buffer
};

} // namespace quiravel
