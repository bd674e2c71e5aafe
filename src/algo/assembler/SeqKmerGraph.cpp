/*
 * Counts reads on edges in total and per sample, and turns the k-mer graph into a sequence graph
 * or DOT text. An edge's running sample total grows until flushSample files it in a small
 * min-heap, whose top is the weight that pruning reads. Without that call at the end of a sample,
 * its reads show in the multiplicity but not in the weight. Conversion and printing share one
 * spelling rule: a vertex without in-edges gives its whole k-mer, every other its last base.
 */
#include "algo/assembler/SeqKmerGraph.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <unordered_map>

#include "base/Check.h"

namespace quiravel {
namespace GRAPH {

void MultiSampleEdge::init(bool ref, size_t mult, size_t capacity) {
    const size_t singleSampleCapacity = capacity;
    QV_CHECK(singleSampleCapacity > 0);
    isRef = ref;
    multiplicity = static_cast<int>(mult);
    this->singleSampleCapacity = capacity;
    // flushSample holds up to capacity + 1 totals for a moment.
    if (capacity + 1 > kInlineMaxima)
        spill_.assign(capacity + 1, 0);
    else
        spill_.clear();
    // Comes after the choice above, because maxima() picks the inline array or spill_ by whether
    // spill_ is empty: capacity 3 stays inline, capacity 4 spills.
    maxima()[0] = mult;
    kept_ = 1;
    sampleMultiplicity = mult;
}

// With capacity 2 and a start of 0, sample totals 5, 3 and 1 leave {0, 5}, {3, 5} and {3, 5}, so
// the weight ends at 3. The starting value counts as one of the totals until larger ones push it
// out.
void MultiSampleEdge::flushSample() {
    size_t* heap = maxima();
    heap[kept_++] = sampleMultiplicity;
    std::push_heap(heap, heap + kept_, std::greater<size_t>());
    sampleMultiplicity = 0;
    if (kept_ == singleSampleCapacity + 1) {
        std::pop_heap(heap, heap + kept_, std::greater<size_t>());
        --kept_;
    }
}

std::string MultiSampleEdge::label() const {
    char w[16];
    snprintf(w, sizeof w, "%d", static_cast<int>(static_cast<uint32_t>(pruneWeight())));
    return SimpleEdge::label() + "/" + w;
}

SeqKmerGraph::Edge SeqKmerGraph::addEdge(Vertex source, Vertex target, const MultiSampleEdge& edge) {
    // An edge found here takes over neither the counts nor the reference flag of `edge`.
    if (Edge e = findEdge(source, target)) return e;
    Edge e = DirectedGraph::addEdge(source, target, edge);
    if (edge.isRef) {
        source->data.isRef = true;
        target->data.isRef = true;
    }
    return e;
}

std::unique_ptr<SeqStringGraph> SeqKmerGraph::toSeqStringGraph(IdFactory& ids) const {
    auto out = std::make_unique<SeqStringGraph>(kmerSize, ids);
    // Kmer vertex -> sequence vertex, looked up only.
    std::unordered_map<const VertexNode*, SeqStringGraph::Vertex> to;
    to.reserve(vertexCount());
    // With k = 3 the path ACG, CGT, GTA becomes ACG, T, A, which reads ACGTA. All vertices are
    // made first, since an edge may point to a later one.
    for (const auto& v : vertexNodes()) {
        const Kmer& k = *v.data.kmer;
        std::string seq =
            v.in.empty() ? std::string(k.bases, k.length) : std::string(1, k.bases[k.length - 1]);
        to[&v] = out->addSeqVertex(std::move(seq), false, v.data.mark);
    }
    for (const auto& e : edgeNodes())
        out->addOrMergeEdge(to[e.source], to[e.target], SimpleEdge(e.data.multiplicity, e.data.isRef));
    return out;
}

namespace {

std::string dotName(const MultiSampleKmerVertex& v) {
    return "MV_" + std::to_string(v.id) + "_" + std::string(v.kmer->bases, v.kmer->length);
}

void printKmerDot(const SeqKmerGraph& g, std::ostream& out, int pruneFactor, bool writeHeader, bool grey) {
    if (writeHeader) out << "digraph assemblyGraphs {\n";
    for (const auto& e : g.edgeNodes()) {
        const std::string s = dotName(e.source->data), t = dotName(e.target->data);
        out << '\t' << s << " -> " << t << " [";
        if (grey && e.data.multiplicity > 0 && e.data.multiplicity < pruneFactor)
            out << "style=dotted,color=grey,";
        out << "label=\"" << e.data.label() << "\"];\n";
        // A reference edge is written twice, so it shows as a second, red arrow.
        if (e.data.isRef) out << '\t' << s << " -> " << t << " [color=red];\n";
    }
    for (const auto& v : g.vertexNodes()) {
        const Kmer& k = *v.data.kmer;
        out << '\t' << dotName(v.data) << " [label=\"";
        if (v.in.empty())
            out.write(k.bases, static_cast<std::streamsize>(k.length));
        else
            out << k.bases[k.length - 1];
        if (v.data.mark) out << v.data.mark;
        out << "\",shape=box]\n";
    }
    if (writeHeader) out << "}\n";
}

} // namespace

void printDot(const SeqKmerGraph& g, std::ostream& out, int pruneFactor, bool writeHeader) {
    printKmerDot(g, out, pruneFactor, writeHeader, true);
}

void printDot(const SeqKmerGraph& g, std::ostream& out) {
    printKmerDot(g, out, 0, true, false);
}

void dumpGraph(const SeqKmerGraph& g, const std::string& path, bool graphOutput, int debugFlags,
               int pruneFactor) {
    if (graphOutput) {
        std::ofstream f(path, std::ios::trunc);
        // A file that cannot be opened is skipped without a message.
        if (f) printDot(g, f, pruneFactor, true);
    }
    if (debugFlags & 4) {
        std::cerr << "C " << path << "\n" << std::flush;
        printDot(g, std::cerr, pruneFactor, true);
    }
}

} // namespace GRAPH
} // namespace quiravel
