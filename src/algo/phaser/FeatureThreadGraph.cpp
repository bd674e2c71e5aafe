/*
 * Wraps a Boost adjacency list behind plain vertex numbers and hands out neighbours and edges as
 * copied vectors, so a caller may change the graph while walking a result. Features and weight
 * totals sit in vectors indexed by the same vertex numbers, which addNode grows in step with the
 * Boost graph. buildFeatureThreadGraph uses those totals to choose the edges of a pruned copy.
 */
#include "algo/phaser/FeatureThreadGraph.h"

#include <boost/graph/adjacency_list.hpp>

#include "algo/phaser/PhaserTypes.h"

namespace quiravel {

// Vertices and per-vertex edge lists in vectors (erasing keeps the order of
// the rest), all edges in one list in creation order.
struct FeatureThreadGraph::Impl {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS, boost::no_property,
                                        boost::property<boost::edge_weight_t, int32_t>, boost::no_property,
                                        boost::listS>;
    Graph g;
};

FeatureThreadGraph::FeatureThreadGraph() : impl_(std::make_unique<Impl>()) {}
FeatureThreadGraph::~FeatureThreadGraph() = default;

FeatureThreadGraph::Vertex FeatureThreadGraph::addNode(const Feature& f) {
    const Vertex v = v2features.size();
    const auto made = boost::add_vertex(impl_->g);
    // Boost numbers vecS vertices by creation order; if this drifted from v2features, each later
    // lookup by vertex would read another vertex's feature.
    QV_CHECK(static_cast<Vertex>(made) == v);
    v2features.push_back(f);
    in_total.push_back(0);
    out_total.push_back(0);
    return v;
}

void FeatureThreadGraph::addEdge(Vertex a, Vertex b, int32_t weight) {
    Impl::Graph& g = impl_->g;
    Impl::Graph::edge_descriptor edge{};
    bool found = false;
    // vecS edge lists accept parallel edges, so this scan is what keeps a single edge per ordered
    // pair.
    for (auto [it, end] = boost::out_edges(a, g); it != end; ++it)
        if (boost::target(*it, g) == b) {
            edge = *it;
            found = true;
            break;
        }
    if (!found) edge = boost::add_edge(a, b, 0, g).first;
    boost::get(boost::edge_weight, g, edge) += weight;
    out_total[a] += weight;
    in_total[b] += weight;
}

void FeatureThreadGraph::removeEdge(Vertex a, Vertex b) {
    boost::remove_edge(a, b, impl_->g);
}

std::vector<FeatureThreadGraph::Vertex> FeatureThreadGraph::outTargets(Vertex v) const {
    std::vector<Vertex> out;
    for (auto [it, end] = boost::out_edges(v, impl_->g); it != end; ++it)
        out.push_back(boost::target(*it, impl_->g));
    return out;
}

std::vector<FeatureThreadGraph::Vertex> FeatureThreadGraph::inSources(Vertex v) const {
    std::vector<Vertex> out;
    for (auto [it, end] = boost::in_edges(v, impl_->g); it != end; ++it)
        out.push_back(boost::source(*it, impl_->g));
    return out;
}

size_t FeatureThreadGraph::outDegree(Vertex v) const {
    return boost::out_degree(v, impl_->g);
}

size_t FeatureThreadGraph::inDegree(Vertex v) const {
    return boost::in_degree(v, impl_->g);
}

std::vector<FeatureThreadGraph::Edge> FeatureThreadGraph::edges() const {
    std::vector<Edge> out;
    const Impl::Graph& g = impl_->g;
    for (auto [it, end] = boost::edges(g); it != end; ++it)
        out.push_back({boost::source(*it, g), boost::target(*it, g), boost::get(boost::edge_weight, g, *it)});
    return out;
}

void buildFeatureThreadGraph(const FeatureThreadGraph& source, int minLink, FeatureThreadGraph& target,
                             double linkRatio) {
    // Adding the nodes in order to an empty target repeats the numbering, so the edges below need
    // no vertex map.
    for (const Feature& f : source.v2features) target.addNode(f);
    for (const FeatureThreadGraph::Edge& e : source.edges()) {
        const double w = e.weight;
        // With minLink 3 and linkRatio 0.25, an edge of weight 2 misses minLink but stays when the
        // out_total of its source is 8, since 2 >= 2.0.
        if (e.weight >= minLink || w >= source.out_total[e.source] * linkRatio ||
            w >= source.in_total[e.source] * linkRatio)
            target.addEdge(e.source, e.target, e.weight);
    }
}

} // namespace quiravel
