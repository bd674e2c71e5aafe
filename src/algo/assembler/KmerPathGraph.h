// The compact graph of the multi-k-mer assembler: its vertices are only the
// branching k-mers of a k-mer graph (and the reference ends), each
// unbranched run between two of them one path that carries all its bases.
// The graph for the smallest k-mer size is converted from the threaded k-mer
// graph; each larger size is rebuilt from the previous graph with the
// occurrence lists it carries, so the reads are threaded only once.
//
// Ids are positions in the vertex and path queues and never change within
// one build; deletions only set `not_valid`. Evidence records are pooled in
// `infos` and recycled by `reset`. Every walk here uses explicit stacks, so
// a graph of any depth fits a worker's stack. A graph belongs to one
// assembly on one thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/RecyclingQueue.h"

namespace quiravel {

class KMerFactory;

namespace GRAPH {

class SeqKmerGraph;

class KmerPathGraph {
public:
    // Past this many enumerated path entries, summed over every vertex's
    // memo list, findPaths gives up: a region of many independent bubbles
    // would otherwise exhaust memory before any haplotype limit applies.
    static constexpr size_t kMaxEnumeratedPaths = 100000;

    struct KmerNode {
        std::vector<int> in_paths;
        std::vector<int> out_paths;
        int ref_info = -1;
        int read_info = -1;
        bool is_ref = false;
        bool not_valid = false;
        bool is_start = false;
        bool is_end = false;
        uint8_t visit = 0;
        // 32 bits, so that regions of any size a caller allows keep their
        // reference positions.
        int32_t refidx = -1;

        void recycle() {
            in_paths.clear();
            out_paths.clear();
            ref_info = read_info = -1;
            is_ref = not_valid = is_start = is_end = false;
            visit = 0;
            refidx = -1;
        }
    };

    struct KmerPath {
        std::string seq;
        int start_kmer_id = -1;
        int end_kmer_id = -1;
        bool is_ref = false;
        bool not_valid = false;
        bool in_loop = false;

        void recycle() {
            seq.clear();
            start_kmer_id = end_kmer_id = -1;
            is_ref = not_valid = in_loop = false;
        }
    };

    KmerPathGraph() = default;
    virtual ~KmerPathGraph() = default;
    KmerPathGraph(const KmerPathGraph&) = delete;
    KmerPathGraph& operator=(const KmerPathGraph&) = delete;

    void reset(int kmerSize);
    int takeInfo(int kmerSize);
    // Takes `seq` over by swapping; the caller's string is left empty.
    void addPath(int start_kmer_id, int end_kmer_id, std::string& seq, bool isRef);
    void set_refidx_start_end();
    bool markLoops();
    bool hasLongIndel(int maxIndel);
    void mergeLinearPaths();
    void print(FILE* f) const;
    // Replaces `out` with every sequence from a vertex without in-paths to a
    // vertex without out-paths (a cycle is cut where it is re-entered).
    // False, with `out` emptied, when more than kMaxEnumeratedPaths entries
    // would be enumerated.
    bool findPaths(std::vector<HaplotypeInfo>& out, bool debug);

    int k = 0;
    int ref_source = -1;
    int ref_sink = -1;
    // Kept across reset, with the lists and bases they own: the graph is
    // rebuilt once per k-mer size.
    RecyclingQueue<KmerNode> kmers;
    RecyclingQueue<KmerPath> paths;
    std::deque<KmerThreadingInfo> infos;
    int free_info_top = -1;
};

// Fills a freshly constructed path graph from the pruned k-mer graph that
// `builder` threaded with k-mers of `factory`.
void convertKmerGraphToKmerPathGraph(const KMerFactory& factory, const SeqKmerGraph& graph,
                                     KmerPathGraph& out, ReadSequenceKmerGraphBuilder& builder);

// One step of the k-mer size: resets `dst` and fills it as the graph for
// src.k + 1. The bases of src's longer paths move into dst, so src is not
// read again afterwards. Isolated k-mers are appended to `isolated` when
// collectIsolated is set (and deleted either way); `connectSingle` also
// connects through vertices with a single in- or out-path.
void fixupKmerPathGraph(KmerPathGraph& src, KmerPathGraph& dst, std::vector<HaplotypeInfo>& isolated,
                        bool collectIsolated, bool debug, bool connectSingle);

} // namespace GRAPH
} // namespace quiravel
