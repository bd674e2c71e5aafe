// The k-mer graph that reads are threaded into: one vertex per k-mer (not
// copied; it points into its KMerFactory), edges that count the reads
// crossing them, per sample as well as in total, so that pruning can ask how
// strongly any single sample supports an edge.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "algo/assembler/SeqStringGraph.h"

namespace quiravel {
namespace GRAPH {

struct MultiSampleKmerVertex {
    const Kmer* kmer = nullptr;
    char mark = 0; // '+' on the vertex registered for a unique k-mer
    bool isRef = false;
    int id = -1;
    int kmerId = -1;
};

// Copying re-initialises the copy with the source's reference flag,
// multiplicity and capacity; the per-sample history stays behind.
class MultiSampleEdge : public SimpleEdge {
public:
    MultiSampleEdge() { init(false, 0, 1); }
    MultiSampleEdge(bool isRef, size_t multiplicity, size_t capacity) { init(isRef, multiplicity, capacity); }
    MultiSampleEdge(const MultiSampleEdge& o) : SimpleEdge() {
        init(o.isRef, o.multiplicity, o.singleSampleCapacity);
    }
    MultiSampleEdge& operator=(const MultiSampleEdge& o) {
        if (this != &o) init(o.isRef, o.multiplicity, o.singleSampleCapacity);
        return *this;
    }

    void init(bool isRef, size_t multiplicity, size_t capacity);
    void countTraversal(size_t n) {
        multiplicity += static_cast<int>(n);
        sampleMultiplicity += n;
    }
    // Ends a sample: keeps its total among the `singleSampleCapacity` largest.
    void flushSample();
    // The smallest kept per-sample total.
    size_t pruneWeight() const { return maxima()[0]; }
    // "<multiplicity>/<pruneWeight>"
    std::string label() const override;

    size_t sampleMultiplicity = 0;
    size_t singleSampleCapacity = 1;

private:
    // The kept totals, a min-heap of up to capacity + 1 entries. A graph
    // makes one edge per k-mer pair of every read, so small capacities keep
    // the heap inside the edge instead of on the heap.
    static constexpr size_t kInlineMaxima = 4;
    size_t* maxima() { return spill_.empty() ? inline_ : spill_.data(); }
    const size_t* maxima() const { return spill_.empty() ? inline_ : spill_.data(); }
    size_t inline_[kInlineMaxima] = {};
    std::vector<size_t> spill_; // only for capacities beyond the inline room
    size_t kept_ = 0;
};

class SeqKmerGraph : public SeqBaseGraph<MultiSampleKmerVertex, MultiSampleEdge> {
public:
    SeqKmerGraph(int kmerSize, IdFactory& ids, int singleSampleCapacity)
        : SeqBaseGraph(kmerSize, ids), singleSampleCapacity(singleSampleCapacity) {}

    // A new edge payload with this graph's capacity; add a copy to the graph.
    virtual std::unique_ptr<MultiSampleEdge> createEdge(bool isRef, int multiplicity) const {
        return std::make_unique<MultiSampleEdge>(isRef, static_cast<size_t>(multiplicity),
                                                 static_cast<size_t>(singleSampleCapacity));
    }

    // The first source -> target edge as it is, or a new copy of `edge`
    // (marking both vertices as reference when the edge is).
    Edge addEdge(Vertex source, Vertex target, const MultiSampleEdge& edge);

    // The sequence graph of this graph: a vertex without in-edges keeps its
    // whole k-mer, every other vertex its last base; edges between the same
    // pair of sequence vertices are joined. This graph is not changed.
    std::unique_ptr<SeqStringGraph> toSeqStringGraph(IdFactory& ids) const;

    int singleSampleCapacity;
    int refSourceKmerId = -1;
    int refSinkKmerId = -1;
};

void printDot(const SeqKmerGraph& g, std::ostream& out, int pruneFactor, bool writeHeader);
// With header and footer, never grey (read threading's own debugging view).
void printDot(const SeqKmerGraph& g, std::ostream& out);
void dumpGraph(const SeqKmerGraph& g, const std::string& path, bool graphOutput, int debugFlags,
               int pruneFactor);

} // namespace GRAPH
} // namespace quiravel
