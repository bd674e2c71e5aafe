// Threading the read sequences of one region into a k-mer graph of one k-mer
// size: every sequence is cut into k-mers, interned once (hashes rolled from
// k-mer to k-mer, successors remembered so that reads agreeing with earlier
// sequences skip the index), k-mers repeated inside any sequence are marked
// non-unique, and each sequence is walked through the graph: consecutive
// k-mers become vertices joined by edges that count, per sample, the
// sequences crossing them. A unique k-mer has one vertex that later
// sequences merge into; a repeated k-mer gets a vertex at each occurrence.
//
// Ownership: the builder refers to its KMerFactory and its ReadSequenceList
// without owning them; a graph it returns points at the factory's k-mers,
// which point into the list's bases, so both must outlive the graph. A
// builder belongs to one assembly task on one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/ReadSequenceList.h"
#include "algo/assembler/SeqKmerGraph.h"

namespace quiravel {

// Where the k-mers of a path occur in the sequences (the multi-k-mer road).
struct KmerEvidence {
    const GRAPH::ReadSequence* sequence = nullptr;
    int offset = 0;
};
struct KmerThreadingInfo {
    int kmerSize = 0;
    std::vector<KmerEvidence> evidence;
};

namespace GRAPH {

struct ReadSequenceWithKmerCache {
    const ReadSequence* sequenceForKmers = nullptr;
    std::vector<int64_t> kmerIds; // the k-mer id at every position 0 .. stop - kmerSize
};

class ReadSequenceKmerGraphBuilder {
public:
    using Vertex = SeqKmerGraph::Vertex;

    // The bool and char after startOnlyAtKnownVertex are accepted and unused.
    ReadSequenceKmerGraphBuilder(KMerFactory& kmers, const ReadSequenceList& list, int kmerSize,
                                 bool startOnlyAtKnownVertex, bool, char, int singleSampleCapacity,
                                 bool allowNonUniqueRefKmers);
    ~ReadSequenceKmerGraphBuilder();
    ReadSequenceKmerGraphBuilder(const ReadSequenceKmerGraphBuilder&) = delete;
    ReadSequenceKmerGraphBuilder& operator=(const ReadSequenceKmerGraphBuilder&) = delete;

    // The read-threading assembler's graph, or null when the reference holds
    // a repeated k-mer and that is not allowed (the caches are then gone).
    std::unique_ptr<SeqKmerGraph> buildGraph(IdFactory& ids, int debugFlags);
    // The multi-k-mer assembler's graph: no k-mer counts as repeated, no
    // backward counting, and threading always merges into unique vertices.
    std::unique_ptr<SeqKmerGraph> buildThreadingGraph(IdFactory& ids, int debugFlags);

    // Appends, per k-mer id with pathIndex[id] = d >= 0, the occurrences of
    // the k-mer to queue element d (reference) or d + n (other sequences).
    void collectEvidence(const std::vector<int>& pathIndex, std::deque<KmerThreadingInfo>& queue, int n);
    // The same, but a non-reference sequence whose bases [start, stop)
    // repeat an earlier one's adds nothing: its occurrences would sit at the
    // same offsets from its start and see the same neighbouring bases, so
    // they can only repeat what the first copy says. For readers that ask
    // which paths the occurrences join and whether any remain, never how
    // many there are (the path graph); deep data with many identical reads
    // then costs what its distinct reads cost.
    void collectDistinctEvidence(const std::vector<int>& pathIndex, std::deque<KmerThreadingInfo>& queue,
                                 int n);
    void collectSequenceEvidence(const std::vector<int64_t>& kmerIds, const std::vector<int>& pathIndex,
                                 std::deque<KmerThreadingInfo>& queue, const ReadSequence& seq);
    // The occurrences in non-reference sequences of k-mers not in `ids`
    // (sorted ascending).
    void getInvEvidence(const std::vector<int64_t>& ids, KmerThreadingInfo& info);

    // Threads one sequence with its own weight (count), or with `count`:
    // the summed weight of sequences that take the same way.
    void handleReadSequence(SeqKmerGraph& g, ReadSequenceWithKmerCache& c);
    void handleReadSequence(SeqKmerGraph& g, ReadSequenceWithKmerCache& c, int count);
    Vertex traceNextKmerNotFound(SeqKmerGraph& g, Vertex current, ReadSequenceWithKmerCache& c, int pos,
                                 int count);
    // The position threading starts from: 0 for the reference, -1 when no
    // k-mer qualifies.
    int threadingStart(const ReadSequenceWithKmerCache& c) const;
    void countRepeatsInSequence(const ReadSequenceWithKmerCache& c);
    void clearSequences();
    std::string toString() const {
        return "ReadThreadingAssembler{kmerSize=" + std::to_string(kmerSize) + "}";
    }

    int kmerSize;
    int singleSampleCapacity;
    KMerFactory& kmerFactory;
    int dumpCounter = 0;
    const ReadSequenceList& sequenceList;
    std::vector<int> nonUniqueCount;  // per k-mer id: sequences holding it more than once
    std::vector<Vertex> uniqueVertex; // per k-mer id
    bool countBackwards = true;
    bool countBackwardsThroughForks = false;
    int refSourceIdx = -1;
    bool allowNonUniqueRefKmers;
    bool startOnlyAtKnownVertex;
    bool alwaysMergeUnique = false;

    struct SampleGroup {
        const char* sampleName;
        std::vector<std::unique_ptr<ReadSequenceWithKmerCache>> caches;
    };
    std::vector<SampleGroup> sampleSequences;

private:
    void prepare();
    bool countNonUniqueKmers();
    Vertex createVertex(SeqKmerGraph& g, int64_t kmerId);
    void addCountsBackwards(SeqKmerGraph& g, const ReadSequence& s, Vertex v, const Kmer& k, int pos);
    std::unique_ptr<SeqKmerGraph> thread(IdFactory& ids, int debugFlags);
    // Per k-mer id, the last sequence that held it (2n) or held it twice
    // (2n + 1), n counting the sequences looked at by countNonUniqueKmers.
    std::vector<uint32_t> seenStamp_;
    uint32_t stamp_ = 0;
};

} // namespace GRAPH
} // namespace quiravel
