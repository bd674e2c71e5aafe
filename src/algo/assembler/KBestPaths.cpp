/*
 * Finds the highest-scoring source-to-sink paths by building, for each vertex the walk reaches, a
 * best-first list of the path tails from it to the sink. The graph is first renumbered and checked
 * for cycles, then a depth-first walk finishes children before parents. Each parent merges its
 * children's finished lists through a heap, and the source's list is the answer.
 */
#include "algo/assembler/KBestPaths.h"

#include <cmath>
#include <cstdio>

#include "algo/assembler/SeqBaseGraphUtil.h"

namespace quiravel {
namespace GRAPH {

namespace {

// Stands for the path that takes one edge and then entry index of that child's list. Its score is
// logWeight plus that entry's score, and push fills in key.
struct Candidate {
    bool isRef;
    double logWeight;
    const std::vector<HaplotypeInfo>* child;
    size_t index;
    double score;
    int64_t key;
};

// The heap compares these integers instead of the doubles: -0.125 becomes -12500000.
int64_t keyOf(double score) {
    return std::llround(score * 1e8);
}

// A max-heap on the keys, moved exactly as stated so that ties come out in a
// fixed order.
class CandidateHeap {
public:
    bool empty() const { return a_.empty(); }
    void push(Candidate c) {
        c.key = keyOf(c.score);
        a_.push_back(c);
        size_t p = a_.size() - 1;
        while (p > 0 && a_[p].key > a_[(p - 1) / 2].key) {
            std::swap(a_[p], a_[(p - 1) / 2]);
            p = (p - 1) / 2;
        }
    }
    Candidate pop() {
        Candidate top = a_.front();
        a_.front() = a_.back();
        a_.pop_back();
        const size_t n = a_.size();
        size_t p = 0;
        while (p < n / 2) {
            size_t c = 2 * p + 1;
            if (c + 1 < n && a_[c + 1].key > a_[c].key) ++c;
            if (!(a_[p].key < a_[c].key)) break;
            std::swap(a_[p], a_[c]);
            p = c;
        }
        return top;
    }

private:
    std::vector<Candidate> a_;
};

} // namespace

bool findKBestPaths(SeqStringGraph& graph, int maxPaths, std::vector<HaplotypeInfo>& paths, bool debug) {
    using Vertex = SeqStringGraph::Vertex;
    paths.clear();
    std::vector<Vertex> byNumber;
    std::vector<int> oldIds;
    // The index addresses lists and done below, and the previous ids are kept for the debug
    // output. The renumbering stays even when the function returns false.
    for (auto& n : graph.vertexNodes()) {
        oldIds.push_back(n.data.id);
        n.index = static_cast<int>(byNumber.size());
        n.data.id = n.index;
        byNumber.push_back(&n);
    }
    Vertex source = graph.refSource, sink = graph.refSink;
    for (Vertex v : byNumber) {
        if (!source && StringGraphUtil::isReferenceStart(graph, v)) source = v;
        if (!sink && StringGraphUtil::isReferenceEnd(graph, v)) sink = v;
    }
    if (!source || !sink || StringGraphUtil::containsCycle(graph)) return false;

    const size_t n = byNumber.size();
    std::vector<std::vector<HaplotypeInfo>> lists(n);
    std::vector<char> done(n, 0);
    auto compute = [&](Vertex v) {
        std::vector<HaplotypeInfo>& list = lists[static_cast<size_t>(v->index)];
        // The sink's list starts the merging with a score of 0, the log10 of a share of 1. Any
        // other dead end keeps an empty list, and its parents skip it.
        if (v->out.empty()) {
            if (v == sink) list.push_back({0.0, v->data.sequence, true, false, false});
            return;
        }
        CandidateHeap heap;
        std::vector<Candidate> pending;
        double W = 0;
        size_t T = 0;
        for (auto e : v->out) {
            const std::vector<HaplotypeInfo>& child =
                lists[static_cast<size_t>(SeqStringGraph::target(e)->index)];
            if (child.empty()) continue;
            const double w = e->data.multiplicity < 1 ? 0.5 : e->data.multiplicity;
            W += w;
            T += child.size();
            const double lw = std::log10(w);
            pending.push_back({e->data.isRef, lw, &child, 0, lw + child[0].score, 0});
        }
        // The shares need the full sum, hence the second pass: weights 3 and 1 give log10(0.75),
        // about -0.125, and log10(0.25), about -0.602. With no usable child W is 0, but then
        // pending is empty and lW goes unused.
        const double lW = std::log10(W);
        for (Candidate& c : pending) {
            c.logWeight -= lW;
            c.score -= lW;
            heap.push(c);
        }
        list.reserve(std::min(static_cast<size_t>(std::max(maxPaths, 0)), T));
        // Each child list is already best first, so the heap needs just one candidate per edge,
        // and taking it lets in the next entry of the same list.
        for (int i = 0; i < maxPaths && !heap.empty(); ++i) {
            Candidate x = heap.pop();
            const HaplotypeInfo& cp = (*x.child)[x.index];
            list.push_back(
                {x.logWeight + cp.score, v->data.sequence + cp.bases, x.isRef && cp.isRef, false, false});
            if (x.index + 1 < x.child->size()) {
                ++x.index;
                x.score = (*x.child)[x.index].score + x.logWeight;
                heap.push(x);
            }
        }
        if (debug) {
            fprintf(stderr, "id %d\n", oldIds[static_cast<size_t>(v->index)]);
            for (size_t m = 0; m < list.size(); ++m)
                fprintf(stderr, "%zu bases=%s,%s%s%s,score=%lld*.00000001\n", m, list[m].bases.c_str(),
                        list[m].isRef ? "R" : "", list[m].startsAtSource ? "S" : "",
                        list[m].endsAtSink ? "E" : "", static_cast<long long>(keyOf(list[m].score)));
        }
    };
    // Children before parents, with an explicit stack.
    std::vector<std::pair<Vertex, size_t>> stack{{source, 0}};
    while (!stack.empty()) {
        // The push_back below may move the stack's storage and leave v and next dangling, so next
        // is advanced beforehand and neither is used after the push.
        auto& [v, next] = stack.back();
        if (next < v->out.size()) {
            Vertex c = SeqStringGraph::target(v->out[next++]);
            if (!done[static_cast<size_t>(c->index)]) {
                done[static_cast<size_t>(c->index)] = 1; // on its way; no cycle can bring it back
                stack.push_back({c, 0});
            }
            continue;
        }
        compute(v);
        done[static_cast<size_t>(v->index)] = 1;
        stack.pop_back();
    }
    // The list may be empty although the result is true, for instance when no path joins source
    // and sink.
    paths = std::move(lists[static_cast<size_t>(source->index)]);
    return true;
}

} // namespace GRAPH
} // namespace quiravel
