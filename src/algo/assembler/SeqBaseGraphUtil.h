// Pruning and reference-connectivity utilities over the assembly graphs:
// weak-chain pruning by a fixed prune factor, adaptive pruning by the
// log-odds of chain support, removal of everything off the reference's
// source-to-sink paths, and the cycle test. They change the graph only
// through its own operations, so the creation order of what remains is kept,
// and they walk with explicit stacks, never recursion, so graphs of any size
// fit a worker's stack. Each call keeps its state to itself; different
// threads work on different graphs at once.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>
#include <queue>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "algo/assembler/SeqKmerGraph.h"
#include "base/Check.h"

namespace quiravel {
namespace GRAPH {

// Digamma for x > 0 (stops the process with "x > 0." otherwise).
double graphDigamma(double x);
// Base-10 log-odds that an edge of multiplicity `own` is real against the
// competing multiplicity `others` at the same vertex, at error rate e.
double graphBranchLogOdds(int others, int own, double errorRate);

// Keeps no state of its own but uses the graph's nodes as scratch: removeMarkedChains overwrites
// the colour of the edges, markReachable and containsCycle that of the vertices, and
// removePathsNotConnectedToRef also the vertex index. Values a caller stores in those fields do
// not survive such a call.
template <class V, class E>
struct SeqBaseGraphUtil {
    using Graph = SeqBaseGraph<V, E>;
    using Vertex = typename Graph::Vertex;
    using Edge = typename Graph::Edge;
    struct Chain {
        std::vector<Edge> edges;
        Vertex first() const { return Graph::source(edges.front()); }
        Vertex last() const { return Graph::target(edges.back()); }
    };

    static double digamma(double x) { return graphDigamma(x); }
    static double branchLogOdds(int others, int own, double e) { return graphBranchLogOdds(others, own, e); }

    // A preset refSource decides alone. Without it a vertex needs a reference out-edge and no
    // reference in-edge; the in-edges are tested first so that a vertex in the middle of the
    // reference fails.
    static bool isReferenceStart(Graph& g, Vertex v) {
        if (g.refSource) return v == g.refSource;
        for (Edge e : Graph::inEdges(v))
            if (g[e].isRef) return false;
        for (Edge e : Graph::outEdges(v))
            if (g[e].isRef) return true;
        return g.vertexCount() == 1;
    }
    static bool isReferenceEnd(Graph& g, Vertex v) {
        if (g.refSink) return v == g.refSink;
        for (Edge e : Graph::outEdges(v))
            if (g[e].isRef) return false;
        for (Edge e : Graph::inEdges(v))
            if (g[e].isRef) return true;
        return g.vertexCount() == 1;
    }

    // Maximal unbranched paths from the vertices without in-edges onwards.
    static std::vector<Chain> collectChains(Graph& g) {
        // Works breadth first: in A->B->C with C->D and C->E, the walk from A passes B and stops
        // at C, which has two out-edges; C is queued and gives the chains C->D and C->E. Vertices
        // that no source leads to, such as a closed loop, yield no chain, so pruning leaves them
        // alone.
        std::vector<Chain> chains;
        std::vector<Vertex> queue;
        std::unordered_set<Vertex> queued; // membership only
        for (auto& n : g.vertexNodes())
            if (n.in.empty()) {
                queue.push_back(&n);
                queued.insert(&n);
            }
        const size_t maxLen = g.edgeCount();
        for (size_t qi = 0; qi < queue.size(); ++qi) {
            Vertex v = queue[qi];
            for (Edge e : Graph::outEdges(v)) {
                Chain c;
                c.edges.push_back(e);
                Vertex cur = Graph::target(e);
                // The degree tests end the chain at a fork, a join or a dead end; cur != v and
                // maxLen bound the walk where edges lead round in a loop.
                while (Graph::in_degree(cur) <= 1 && Graph::out_degree(cur) == 1 && cur != v &&
                       c.edges.size() <= maxLen) {
                    c.edges.push_back(Graph::outEdges(cur).front());
                    cur = Graph::target(c.edges.back());
                }
                if (queued.insert(cur).second) queue.push_back(cur);
                chains.push_back(std::move(c));
            }
        }
        return chains;
    }

    // A vertex without edges passes isReferenceStart only as the preset refSource or as the last
    // vertex of the graph. Of three isolated vertices with no refSource set, two go and the third
    // stays, because vertexCount() is then 1.
    static void removeIsolatedVertices(Graph& g) {
        for (Vertex v : g.vertices())
            if (v->in.empty() && v->out.empty() && !isReferenceStart(g, v)) g.removeVertex(v);
    }

    // Edges are all marked before the first is removed, so no chain is read after one of its edges
    // is gone. The caller must keep the chains alive until then.
    static void removeMarkedChains(Graph& g, const std::vector<const Chain*>& doomed) {
        for (auto& e : g.edgeNodes()) e.color = 0;
        for (const Chain* c : doomed)
            for (Edge e : c->edges) e->color = 1;
        for (Edge e : g.edges())
            if (e->color) g.removeEdge(e);
        removeIsolatedVertices(g);
    }

    // One edge is enough to save a chain: with pruneFactor 2, weights 1, 1, 2 keep all three
    // edges, while 1, 1, 1 lose them unless one is a reference edge.
    static void pruneLowWeightChains(Graph& g, int pruneFactor) {
        const std::vector<Chain> chains = collectChains(g);
        std::vector<const Chain*> weak;
        for (const Chain& c : chains) {
            bool keep = false;
            for (Edge e : c.edges)
                if (g[e].isRef || static_cast<int>(g[e].pruneWeight()) >= pruneFactor) keep = true;
            if (!keep) weak.push_back(&c);
        }
        removeMarkedChains(g, weak);
    }

    // Byte order of the k-mers of two vertices over the common length, then
    // the shorter first; <0, 0 or >0.
    static int compareKmers(Vertex a, Vertex b) {
        const Kmer &x = *a->data.kmer, &y = *b->data.kmer;
        const int c = memcmp(x.bases, y.bases, std::min(x.length, y.length));
        if (c != 0) return c;
        return x.length < y.length ? -1 : x.length > y.length ? 1 : 0;
    }

    // The error rate rounded to a whole Phred value.
    static double quantizedErrorRate(double errorRate) {
        // Zero has no finite logarithm, and converting infinity to int is undefined.
        if (errorRate == 0) return 0.0;
        // Adding 0.5 before floor rounds to nearest: 0.0015 gives 28.24, so Q is 28 and the rate
        // becomes about 0.00158.
        const int Q = static_cast<int>(std::floor(0.5 - 10.0 * std::log10(errorRate)));
        return std::exp(-Q * std::log(10.0) * 0.1);
    }

    // Scores each chain at both ends, then grows an accepted set from the strongest chain and from
    // well supported junctions, best score first. Chains the growth does not reach are returned as
    // unsupported, in chain order, even if their own scores are high.
    static std::vector<Chain> findUnsupportedChains(Graph& g, const std::vector<Chain>& chains,
                                                    int maxVariants, double errorRate, double minLogOdds,
                                                    double minSeedLogOdds) {
        const double e = quantizedErrorRate(errorRate);
        struct Scored {
            size_t chain;
            double logOdds;
        };
        std::unordered_map<Vertex, std::vector<Scored>> byFirst, byLast; // looked up only
        std::unordered_map<Vertex, int> seedCount;                       // iterated by vertex id below
        for (size_t i = 0; i < chains.size(); ++i) {
            const Chain& c = chains[i];
            Vertex f = c.first(), l = c.last();
            double left = 0.0, right = 0.0;
            // An end is scored only where the graph goes on beyond it: a chain leaving a source
            // keeps left = 0 and one ending in a sink keeps right = 0, which a positive threshold
            // rejects. With out-edges of 10 and 2 reads, the weaker chain is scored with others =
            // 10 and own = 2.
            if (!f->in.empty()) {
                int sum = 0;
                for (Edge x : f->out) sum += g[x].multiplicity;
                const int own = g[c.edges.front()].multiplicity;
                left = branchLogOdds(sum - own, own, e);
            }
            if (!l->out.empty()) {
                int sum = 0;
                for (Edge x : l->in) sum += g[x].multiplicity;
                const int own = g[c.edges.back()].multiplicity;
                right = branchLogOdds(sum - own, own, e);
            }
            if (left >= minLogOdds) byFirst[f].push_back({i, left});
            if (right >= minLogOdds) byLast[l].push_back({i, right});
            if (left >= minSeedLogOdds && right >= minSeedLogOdds) {
                ++seedCount[f];
                ++seedCount[l];
            }
        }
        std::vector<char> accepted(chains.size(), 0);
        if (chains.empty()) return {};

        // Higher score first, then the smaller first k-mer, then chain order.
        auto worse = [&](const Scored& a, const Scored& b) {
            if (a.logOdds != b.logOdds) return a.logOdds < b.logOdds;
            const int k = compareKmers(chains[a.chain].first(), chains[b.chain].first());
            if (k != 0) return k > 0;
            return a.chain > b.chain;
        };
        std::priority_queue<Scored, std::vector<Scored>, decltype(worse)> queue(worse);
        size_t seed = 0;
        auto maxMult = [&](const Chain& c) {
            int m = std::numeric_limits<int>::min();
            for (Edge x : c.edges) m = std::max(m, g[x].multiplicity);
            return m;
        };
        // Picks the chain with the largest edge multiplicity; ties go to more edges, then to the
        // greater first k-mer, then to the earlier chain.
        for (size_t i = 1; i < chains.size(); ++i) {
            const int a = maxMult(chains[i]), b = maxMult(chains[seed]);
            if (a != b) {
                if (a > b) seed = i;
                continue;
            }
            if (chains[i].edges.size() != chains[seed].edges.size()) {
                if (chains[i].edges.size() > chains[seed].edges.size()) seed = i;
                continue;
            }
            if (compareKmers(chains[i].first(), chains[seed].first()) > 0) seed = i;
        }
        // This score outranks every finite one and lets the chain in whatever its own log-odds
        // are.
        queue.push({seed, std::numeric_limits<double>::max()});
        std::unordered_set<Vertex> expanded, branchStarts; // membership only
        auto queueChainsAt = [&](Vertex v) {
            auto f = byFirst.find(v);
            if (f != byFirst.end())
                for (const Scored& s : f->second) queue.push(s);
            auto l = byLast.find(v);
            if (l != byLast.end())
                for (const Scored& s : l->second) queue.push(s);
        };
        std::vector<std::pair<int, Vertex>> seeds;
        // Takes vertices where at least three ends of seed chains meet. They are sorted by id
        // because the order of a hash map keyed by pointers can differ from run to run.
        for (auto& [v, n] : seedCount)
            if (n > 2) seeds.push_back({g[v].id, v});
        std::sort(seeds.begin(), seeds.end(),
                  [](const std::pair<int, Vertex>& a, const std::pair<int, Vertex>& b) {
                      return a.first < b.first;
                  });
        for (auto& s : seeds) {
            queueChainsAt(s.second);
            expanded.insert(s.second);
        }
        if (maxVariants >= 0) {
            int variants = 0;
            // The limit is tested before the pop: with maxVariants 0, the chain that raises
            // variants to 1 is still accepted and then the loop ends.
            while (!queue.empty() && variants <= maxVariants) {
                const Scored top = queue.top();
                queue.pop();
                // A chain can be queued by its first vertex, by its last and as the seed.
                if (accepted[top.chain]) continue;
                accepted[top.chain] = 1;
                for (Vertex v : {chains[top.chain].first(), chains[top.chain].last()}) {
                    if (v == chains[top.chain].first()) {
                        // The first accepted chain out of a vertex is free and each further one
                        // counts a variant, so three chains out of one vertex make two.
                        if (!branchStarts.insert(v).second) ++variants;
                    }
                    if (expanded.insert(v).second) queueChainsAt(v);
                }
            }
        }
        std::vector<Chain> out;
        for (size_t i = 0; i < chains.size(); ++i)
            if (!accepted[i]) out.push_back(chains[i]);
        return out;
    }

    // Runs the search twice: the first pass, at the given error rate, shows which chains look like
    // errors, and their share of the reads gives the rate for the second, which alone decides.
    // Reference chains are spared only at the end, so they still count in that estimate.
    static void pruneChainsAdaptive(Graph& g, int maxVariants, double initialErrorRate, double minLogOdds,
                                    double minSeedLogOdds) {
        const std::vector<Chain> chains = collectChains(g);
        const std::vector<Chain> u1 =
            findUnsupportedChains(g, chains, maxVariants, initialErrorRate, minLogOdds, minSeedLogOdds);
        double e1 = 0.0;
        if (!chains.empty()) {
            double weak = 0, all = 0;
            // Takes one edge per weak chain but every edge in the total: two weak chains ending in
            // multiplicity 1 against a total of 200 give e1 = 0.01. If no chain is weak, e1 is 0.
            for (const Chain& c : u1) weak += g[c.edges.back()].multiplicity;
            for (const Chain& c : chains)
                for (Edge x : c.edges) all += g[x].multiplicity;
            e1 = weak / std::max(1.0, all);
        }
        const std::vector<Chain> u2 =
            findUnsupportedChains(g, chains, maxVariants, e1, minLogOdds, minSeedLogOdds);
        std::vector<const Chain*> doomed;
        for (const Chain& c : u2) {
            bool ref = false;
            for (Edge x : c.edges) ref = ref || g[x].isRef;
            if (!ref) doomed.push_back(&c);
        }
        removeMarkedChains(g, doomed);
    }

    // Marks (colour 1) every vertex reachable from `start` along out-edges
    // (followOut) or in-edges.
    static void markReachable(Graph& g, Vertex start, bool followOut) {
        for (auto& n : g.vertexNodes()) n.color = 0;
        std::vector<Vertex> stack;
        stack.reserve(g.vertexCount() <= 3 ? 1 : g.vertexCount() / 2);
        // Colouring a vertex when it is pushed, not when it is popped, puts it on the stack only
        // once and ends the walk in loops.
        start->color = 1;
        stack.push_back(start);
        while (!stack.empty()) {
            Vertex v = stack.back();
            stack.pop_back();
            for (Edge e : followOut ? v->out : v->in) {
                Vertex w = followOut ? Graph::target(e) : Graph::source(e);
                if (!w->color) {
                    w->color = 1;
                    stack.push_back(w);
                }
            }
        }
    }

    static void removePathsNotConnectedToRef(Graph& g) {
        Vertex refSourceVertex = g.refSource, refSinkVertex = g.refSink;
        for (auto& n : g.vertexNodes()) {
            if (!refSourceVertex && isReferenceStart(g, &n)) refSourceVertex = &n;
            if (!refSinkVertex && isReferenceEnd(g, &n)) refSinkVertex = &n;
        }
        if (refSourceVertex == g.null_vertex())
            contractFailed("refSourceVertex != graph.null_vertex()", __FILE__, __LINE__, __func__);
        if (refSinkVertex == g.null_vertex())
            contractFailed("refSinkVertex != graph.null_vertex()", __FILE__, __LINE__, __func__);
        markReachable(g, refSourceVertex, true);
        // The second walk clears the colours, so the result of the first is moved to index. A side
        // branch that leaves the reference and ends nowhere has index 1 and colour 0 and is
        // removed.
        for (auto& n : g.vertexNodes()) n.index = n.color;
        markReachable(g, refSinkVertex, false);
        for (Vertex v : g.vertices())
            if (!(v->index && v->color)) g.removeVertex(v);
    }

    static bool containsCycle(Graph& g) {
        for (auto& n : g.vertexNodes()) n.color = 0; // 0 new, 1 on the search path, 2 done
        std::vector<std::pair<Vertex, size_t>> stack;
        // Each vertex is tried as a root, since no source leads into a closed loop.
        for (auto& root : g.vertexNodes()) {
            if (root.color) continue;
            root.color = 1;
            stack.push_back({&root, 0});
            while (!stack.empty()) {
                // These references point into the stack and may dangle after push_back or
                // pop_back, so next is advanced before the push and neither is used after it.
                auto& [v, next] = stack.back();
                if (next == v->out.size()) {
                    v->color = 2;
                    stack.pop_back();
                    continue;
                }
                Vertex w = Graph::target(v->out[next++]);
                // Colour 1 means w is v itself or lies on the path to it, so a self-loop counts
                // too; colour 2 is a finished vertex met again, which closes no cycle.
                if (w->color == 1) return true;
                if (w->color == 0) {
                    w->color = 1;
                    stack.push_back({w, 0});
                }
            }
        }
        return false;
    }
};

using KmerGraphUtil = SeqBaseGraphUtil<MultiSampleKmerVertex, MultiSampleEdge>;
using StringGraphUtil = SeqBaseGraphUtil<SeqStringVertex, SimpleEdge>;

} // namespace GRAPH
} // namespace quiravel
