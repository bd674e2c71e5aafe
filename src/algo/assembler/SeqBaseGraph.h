// The sequence-graph base shared by the k-mer graph that reads are threaded
// into and the sequence graph that is simplified and searched for paths: a
// DirectedGraph with the k-mer size it was built for, the ends of its
// reference path, and the id counter its vertices draw from (not owned; the
// assembly hands one counter to all the graphs whose ids must not collide).
#pragma once

#include <string>

#include "algo/assembler/DirectedGraph.h"
#include "algo/assembler/KMerFactory.h"

namespace quiravel {
namespace GRAPH {

// Stops the process with "kmerSize >= 1" for a smaller size.
void requireKmerSize(int kmerSize);

template <class V, class E>
class SeqBaseGraph : public DirectedGraph<V, E> {
public:
    using Vertex = typename DirectedGraph<V, E>::Vertex;
    using Edge = typename DirectedGraph<V, E>::Edge;

    SeqBaseGraph(int kmerSize, IdFactory& ids) : kmerSize(kmerSize), idFactory(ids) {
        requireKmerSize(kmerSize);
    }

    Vertex get_ref_source() const { return refSource; }
    Vertex get_ref_sink() const { return refSink; }
    void set_ref_source(Vertex v) { refSource = v; }
    void set_ref_sink(Vertex v) { refSink = v; }

    // "SeqBaseGraph_kmerSize=25_"
    std::string toString() const { return "SeqBaseGraph_kmerSize=" + std::to_string(kmerSize) + "_"; }

    bool removeVertex(Vertex v) override {
        if (v != nullptr && v == refSource) refSource = nullptr;
        if (v != nullptr && v == refSink) refSink = nullptr;
        return DirectedGraph<V, E>::removeVertex(v);
    }

    int kmerSize;
    Vertex refSource = nullptr;
    Vertex refSink = nullptr;
    IdFactory& idFactory;
};

} // namespace GRAPH
} // namespace quiravel
