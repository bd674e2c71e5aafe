// The feature-thread graph of one region: a feature names one local
// haplotype (cluster center) of one window, a read's feature thread lists
// the local haplotypes it fits window by window, and consecutive features of
// the threads become weighted, directed edges. A haplotype of the region
// shows as a path from window to window; reads of one haplotype reinforce
// the same edges. Along a thread the loci strictly increase, so the graph
// has no cycle.
//
// A graph belongs to one engine thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

struct Feature {
    uint32_t locus = 0; // position of the window's first variant
    int32_t allele = 0; // local haplotype of that window; negative: none fits

    bool operator==(const Feature& o) const { return locus == o.locus && allele == o.allele; }
    bool operator!=(const Feature& o) const { return !(*this == o); }
    bool operator<(const Feature& o) const { return locus != o.locus ? locus < o.locus : allele < o.allele; }
};

struct FeatureThread {
    std::vector<Feature> features; // one per window the read overlaps, in order
    std::string name;              // the read's name, for traces
};

// Vertices are numbered from 0 in creation order and never removed; each
// vertex lists its out- and in-edges in creation order, and the graph lists
// every edge in creation order. At most one edge per ordered pair.
class FeatureThreadGraph {
public:
    using Vertex = uint64_t;

    struct Edge {
        Vertex source;
        Vertex target;
        int32_t weight;
    };

    FeatureThreadGraph();
    ~FeatureThreadGraph();
    FeatureThreadGraph(const FeatureThreadGraph&) = delete;
    FeatureThreadGraph& operator=(const FeatureThreadGraph&) = delete;

    Vertex addNode(const Feature& f);
    // Adds the weight to the edge a -> b (created with weight 0 when absent)
    // and to the totals of a (out) and b (in).
    void addEdge(Vertex a, Vertex b, int32_t weight);
    // Removes the edge a -> b with its weight; the totals stay.
    void removeEdge(Vertex a, Vertex b);

    size_t numVertices() const { return v2features.size(); }
    std::vector<Vertex> outTargets(Vertex v) const;
    std::vector<Vertex> inSources(Vertex v) const;
    size_t outDegree(Vertex v) const;
    size_t inDegree(Vertex v) const;
    // Every edge in creation order.
    std::vector<Edge> edges() const;

    std::vector<Feature> v2features;
    std::vector<int32_t> in_total;  // weights ever added into each vertex
    std::vector<int32_t> out_total; // weights ever added out of it

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Copies `source` into the empty `target`, the same vertices with the same
// numbers, keeping each edge s -> t of weight w when w >= minLink or w is at
// least linkRatio times the out_total or the in_total of s.
void buildFeatureThreadGraph(const FeatureThreadGraph& source, int minLink, FeatureThreadGraph& target,
                             double linkRatio);

} // namespace quiravel
