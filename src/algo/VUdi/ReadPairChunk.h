// The per-read work of one read-pair chunk task: reads whose mates span two
// breakends link those breakends when their junctions match, and reads
// with unmapped mates are counted at the breakends near them.
//
// The task keeps its results to itself (links and unmapped-mate records in
// breakend-number order); the caller merges every task's results after the
// wait, in chunk order, so the output does not depend on timing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "algo/VUdi/BNDIndex.h"
#include "algo/VUdi/BreakendJunction.h"
#include "algo/VUdi/BreakendSeeding.h"
#include "algo/VUdi/ReadPairSupport.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

class ReadCache;

struct ReadPairChunkSettings {
    int32_t contig = 0; // the chunk's contig index
    uint32_t chunkStart = 0;
    uint32_t searchBound = 0;            // breakends linked from a read lie below it
    uint32_t rightMargin = 0;            // unmapped-mate counting reaches this far past searchBound
    uint32_t searchDistance[2] = {0, 0}; // per read strand: 0 reverse, 1 forward
    bool linkPairs = true;
    bool pairUnmappedMates = true;
    JunctionSettings junction;
    uint32_t maxInsertionGap = 0;
    uint32_t minTumorUnmapped = 0;
};

class ReadPairChunk {
public:
    ReadPairChunk(const BreakendIndex& index, const std::vector<PMUGroup>& groups,
                  const ReadPairChunkSettings& s);

    // One read that GetMateRecord accepted, with its mate's contig index (0
    // for an unmapped mate). presence[type][strand]: whether the window has
    // breakends within reach of reads of that type and strand.
    void addRead(const ReadPairInfo& read, int32_t mateContig, const bool (&presence)[3][2]);

    // Drops the cached sequences of breakends that no window ending at or
    // after windowEnd can reach.
    void retire(uint32_t windowEnd);

    // Links found, by the numbers of their two breakends.
    using Links = std::map<uint32_t, std::map<uint32_t, std::unique_ptr<BNDIndex>>>;
    Links& links() { return foundLinks_; }
    const UnmappedEnds (&unmappedEnds() const)[2] { return unmappedEnds_; }
    // The insertion-like pairs of the unmapped-mate records.
    UnmappedPairs pairUnmapped() const;
    size_t cachedBreakends() const { return rcCache_.size(); }

private:
    struct Reversed {
        std::vector<BASE_BIN_TYPE> words;
        std::unordered_set<uint64_t> kmers;
    };
    const Reversed& reversed(uint32_t number);
    void linkRead(const ReadPairInfo& read, int strand, int32_t mateContig);
    void countUnmapped(const ReadPairInfo& read, int strand);

    const BreakendIndex& index_;
    const std::vector<PMUGroup>& groups_;
    ReadPairChunkSettings s_;
    std::unordered_map<uint32_t, std::unordered_set<uint32_t>> failedPairs_;
    std::unordered_map<uint32_t, Reversed> rcCache_;
    Links foundLinks_;
    UnmappedEnds unmappedEnds_[2];
};

// What one chunk task reads and where.
struct ChunkPairInputs {
    const VCFCache* mates = nullptr; // the mate evidence; the task reads a clone
    ReadCache* reads = nullptr;      // this worker's clone of the run's read cache
    const char* contigName = "";
    uint32_t windowSize = 1000;
    uint32_t chunkStart = 0, chunkEnd = 0;
    uint32_t leftMargin = 0;  // windows start this far before the chunk (not before 0)
    uint32_t intervalEnd = 0; // end of the work interval holding the chunk
    const std::map<std::string, int>* contigNumbers = nullptr;
    const RPRangeIndex* ranges = nullptr;
    uint32_t rangeLookBack = 0;
    const BreakendIndex* breakends = nullptr;
    const std::vector<PMUGroup>* groups = nullptr;
    int tumorSample = -1;
    uint32_t flagMask = 0;
    int minMapq = 0;
    // contig, searchDistance, rightMargin, the switches, the junction and
    // insertion settings; chunkStart and searchBound are set by the task.
    ReadPairChunkSettings settings;
};

struct ChunkPairResult {
    ReadPairChunk::Links links;
    UnmappedPairs pairs; // empty when unmapped-mate pairing is off
};

// One chunk: its windows in order, the range counts raised in place, the
// links and insertion-like pairs returned for the caller to merge.
ChunkPairResult TraverseChunkPairs(const ChunkPairInputs& in);

// Merges one chunk's results into the run's maps; called for the chunks in
// order, after every task has finished. Links go under the contig name and
// the position of their first breakend (the maps take ownership); an
// insertion pair whose key is already there is dropped.
using ChunkInsertionMap = std::map<std::string, std::map<uint32_t, std::vector<BNDIndex>>>;
void MergeChunkResult(const std::string& contigName, ChunkPairResult& result, BNDMap& links,
                      ChunkInsertionMap& insertions);

// Adds a chunk's bases to the shared progress count; the percent to print
// when the addition reaches a higher multiple of 5 than before, else -1.
int advanceProgress(uint64_t& progress, uint64_t add, uint64_t total);

} // namespace quiravel
