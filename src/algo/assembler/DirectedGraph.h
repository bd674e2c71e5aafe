// The directed graph under every assembly graph: vertices and edges with
// payloads, stored so that every order the assemblers depend on is fixed by
// the order of creation, never by addresses or hashing.
//
// Ownership and handles: the graph owns its vertices and edges. A `Vertex` or
// `Edge` handle stays valid until that vertex or edge is removed, whatever
// else is added or removed. Iterating the vertices, the edges, or a vertex's
// out- or in-edges yields them in the order they were added; removals close
// the gap and keep the order of the rest. Parallel edges are allowed; callers
// that must not make one look at the source's out-edges first.
//
// A graph belongs to the one assembly that built it and is used from one
// thread; nothing here locks.
#pragma once

#include <algorithm>
#include <list>
#include <memory_resource>
#include <vector>

namespace quiravel {
namespace GRAPH {

template <class V, class E>
class DirectedGraph {
public:
    struct VertexNode;
    struct EdgeNode {
        E data;
        VertexNode* source;
        VertexNode* target;
        int color = 0; // scratch slot for graph searches
        typename std::pmr::list<EdgeNode>::iterator self;
    };
    struct VertexNode {
        V data;
        int color = 0; // scratch slots for graph searches and orderings
        int index = 0;
        std::pmr::vector<EdgeNode*> out, in;
        typename std::pmr::list<VertexNode>::iterator self;
    };
    using Vertex = VertexNode*;
    using Edge = EdgeNode*;
    using EdgeList = std::pmr::vector<Edge>;

    DirectedGraph() = default;
    DirectedGraph(const DirectedGraph&) = delete;
    DirectedGraph& operator=(const DirectedGraph&) = delete;
    virtual ~DirectedGraph() = default;

    static Vertex null_vertex() { return nullptr; }

    Vertex addVertex(V data) {
        vertices_.push_back(VertexNode{std::move(data), 0, 0, EdgeList(&arena_), EdgeList(&arena_), {}});
        auto it = std::prev(vertices_.end());
        it->self = it;
        return &*it;
    }

    Edge addEdge(Vertex source, Vertex target, E data) {
        edges_.push_back(EdgeNode{std::move(data), source, target, 0, {}});
        auto it = std::prev(edges_.end());
        it->self = it;
        source->out.push_back(&*it);
        target->in.push_back(&*it);
        return &*it;
    }

    void removeEdge(Edge e) {
        eraseFrom(e->source->out, e);
        eraseFrom(e->target->in, e);
        edges_.erase(e->self);
    }

    // Removes v with every edge that touches it (an edge to itself once);
    // false for null_vertex().
    virtual bool removeVertex(Vertex v) {
        if (v == null_vertex()) return false;
        std::vector<Edge> incident(v->in.begin(), v->in.end());
        for (Edge e : v->out)
            if (e->target != v) incident.push_back(e);
        for (Edge e : incident) removeEdge(e);
        vertices_.erase(v->self);
        return true;
    }

    V& operator[](Vertex v) { return v->data; }
    const V& operator[](Vertex v) const { return v->data; }
    E& operator[](Edge e) { return e->data; }
    const E& operator[](Edge e) const { return e->data; }
    static Vertex source(Edge e) { return e->source; }
    static Vertex target(Edge e) { return e->target; }

    static const EdgeList& outEdges(Vertex v) { return v->out; }
    static const EdgeList& inEdges(Vertex v) { return v->in; }
    static size_t out_degree(Vertex v) { return v->out.size(); }
    static size_t in_degree(Vertex v) { return v->in.size(); }

    // The first out-edge of source that leads to target, or null.
    static Edge findEdge(Vertex source, Vertex target) {
        for (Edge e : source->out)
            if (e->target == target) return e;
        return nullptr;
    }

    // Vertices and edges in creation order; iterate with `for (auto& n :
    // g.vertexNodes())` and take `&n` as the handle.
    std::pmr::list<VertexNode>& vertexNodes() { return vertices_; }
    const std::pmr::list<VertexNode>& vertexNodes() const { return vertices_; }
    std::pmr::list<EdgeNode>& edgeNodes() { return edges_; }
    const std::pmr::list<EdgeNode>& edgeNodes() const { return edges_; }

    // Snapshots of the handles, for loops that remove while they walk.
    std::vector<Vertex> vertices() {
        std::vector<Vertex> v;
        v.reserve(vertices_.size());
        for (auto& n : vertices_) v.push_back(&n);
        return v;
    }
    std::vector<Edge> edges() {
        std::vector<Edge> v;
        v.reserve(edges_.size());
        for (auto& n : edges_) v.push_back(&n);
        return v;
    }
    size_t vertexCount() const { return vertices_.size(); }
    size_t edgeCount() const { return edges_.size(); }

private:
    static constexpr size_t kArenaStart = 16384; // first arena block, in bytes

    static void eraseFrom(EdgeList& list, Edge e) {
        auto it = std::find(list.begin(), list.end(), e);
        if (it != list.end()) list.erase(it);
    }

    // Vertex and edge nodes and the vertices' edge lists come from the
    // graph's own arena: a graph makes and drops thousands of them within one
    // assembly, so handing out memory is a pointer bump, giving it back is
    // nothing, and all of it goes at once with the graph. Declared first, it
    // outlives both lists.
    std::pmr::monotonic_buffer_resource arena_{kArenaStart};
    std::pmr::list<VertexNode> vertices_{&arena_};
    std::pmr::list<EdgeNode> edges_{&arena_};
};

} // namespace GRAPH
} // namespace quiravel
