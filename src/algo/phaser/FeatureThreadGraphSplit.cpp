/*
 * Builds a region's feature-thread graph and untangles the chains where several paths merge and
 * then part again. initFtGraph and indexFeatures must run before splitByReadThread, which reads
 * the graph of the first and the occurrence lists of the second. The split takes chains from a
 * queue, counts which way in and way out each thread supports, and rewires the graph so that each
 * kept pair has its own chain. Copied vertices repeat the features of their originals, so threads
 * are matched by feature and not by vertex number.
 */
#include "algo/phaser/FeatureThreadGraphSplit.h"

#include <algorithm>
#include <climits>
#include <queue>
#include <set>

#include "algo/phaser/PhaserTypes.h"
#include "base/ProcessInfo.h"

namespace quiravel {

namespace {

using Vertex = FeatureThreadGraph::Vertex;

// One count of threads entering a chain by one edge and leaving it by
// another, and whether that pair survives the split. 32-bit counts: deep
// long-read regions pass 65535 threads.
struct Cell {
    uint32_t cnt = 0;
    bool link = false;
};

// A queued chain that several edges enter and several leave. findXShape fills the chain, its
// length, stage and priority; the neighbour lists and cells stay empty until prepareXShape reads
// them from the graph, because splits made while the chain waits can change them.
struct XShape {
    std::vector<Vertex> vs; // the chain, head first
    std::vector<Feature> features;
    // Distance in loci from the head to the last vertex, 0 for a chain of one vertex.
    uint64_t len = 0;
    // 0 while a split is still to be tried; 1 once the threads have failed to link every way in
    // and way out.
    int32_t stage = 0;
    double priority = 0;
    uint64_t n_in = 0, n_out = 0;
    std::vector<Vertex> in_vs, out_vs;
    std::vector<Cell> in_out; // n_in rows of n_out cells
    uint64_t seq = 0;         // queue order among equal stage and priority

    // Rows are ways in and columns ways out: with n_out 3, cell(1, 2) is in_out[5].
    Cell& cell(size_t i, size_t j) { return in_out[i * n_out + j]; }
};

// Lower stage first, then the shorter span, then the earlier queued.
struct Later {
    // std::priority_queue pops the greatest element, so true means that a leaves the queue after
    // b, and the comparisons run the opposite way to the wanted order.
    bool operator()(const XShape& a, const XShape& b) const {
        if (a.stage != b.stage) return a.stage > b.stage;
        if (a.priority != b.priority) return a.priority > b.priority;
        return a.seq > b.seq;
    }
};

// Follows single out-edges from v until a vertex with two or more out-edges closes the chain; xs
// is complete only when the result is true. If v itself has two ways in and two ways out, the
// chain is v alone.
bool findXShape(const FeatureThreadGraph& g, Vertex v, XShape& xs) {
    if (g.inDegree(v) < 2 || g.outDegree(v) == 0) return false;
    xs.vs.clear();
    Vertex d = v;
    while (true) {
        xs.vs.push_back(d);
        if (g.outDegree(d) >= 2) {
            xs.stage = 0;
            xs.features.clear();
            for (Vertex u : xs.vs) xs.features.push_back(g.v2features[u]);
            xs.len = static_cast<uint32_t>(xs.features.back().locus - xs.features.front().locus);
            xs.priority = static_cast<double>(xs.len);
            return true;
        }
        d = g.outTargets(d)[0];
        if (g.outDegree(d) == 0) return false;
        // A second way in would make d the head of a chain of its own. The test also ends the walk
        // on a cycle, which can only be entered at a vertex with two in-edges or closed at v.
        if (d == v || g.inDegree(d) != 1) return false;
    }
}

// Reads the degrees and neighbours as they are now. On false, in_vs and out_vs are left as they
// were, so they need not match the graph.
bool prepareXShape(const FeatureThreadGraph& g, XShape& xs) {
    xs.n_in = g.inDegree(xs.vs.front());
    xs.n_out = g.outDegree(xs.vs.back());
    if (xs.n_in < 2 || xs.n_out < 2) return false;
    xs.in_out.assign(xs.n_in * xs.n_out, Cell{});
    xs.in_vs = g.inSources(xs.vs.front());
    xs.out_vs = g.outTargets(xs.vs.back());
    return true;
}

// The edges of v (out-edges forward, in-edges backward) by which thread r
// can go on from position p: those whose far end keeps matching r's
// features while more than one candidate is left.
std::vector<size_t> match(const FeatureThreadGraph& g, Vertex v, const FeatureThread& r, int64_t p,
                          bool forward) {
    auto next = [&](Vertex u) { return forward ? g.outTargets(u) : g.inSources(u); };
    // Positions are signed because the backward walk steps down to -1.
    const int64_t n = static_cast<int64_t>(r.features.size());
    // Each candidate is an edge position with the vertices its walk has reached so far; there can
    // be several, since copied chains put the same feature on more than one vertex.
    std::vector<std::pair<size_t, std::set<Vertex>>> cands;
    if (p >= 0 && p < n) {
        const std::vector<Vertex> first = next(v);
        for (size_t k = 0; k < first.size(); ++k)
            if (g.v2features[first[k]] == r.features[static_cast<size_t>(p)])
                cands.push_back({k, {first[k]}});
    }
    p += forward ? 1 : -1;
    // Suppose edges 0 and 1 both lead to vertices with feature 300/1 and the thread goes on with
    // 400/0. If only the vertex behind edge 0 has a neighbour 400/0, the result is {0}. A step
    // that no candidate survives empties the list.
    while (cands.size() >= 2 && p >= 0 && p < n) {
        const Feature& want = r.features[static_cast<size_t>(p)];
        std::vector<std::pair<size_t, std::set<Vertex>>> kept;
        for (const auto& c : cands) {
            std::set<Vertex> reached;
            for (Vertex u : c.second)
                for (Vertex w : next(u))
                    if (g.v2features[w] == want) reached.insert(w);
            if (!reached.empty()) kept.push_back({c.first, std::move(reached)});
        }
        cands.swap(kept);
        p += forward ? 1 : -1;
    }
    std::vector<size_t> out;
    for (const auto& c : cands) out.push_back(c.first);
    return out;
}

// Prints a chain in the form "V3,4 P100/0,200/1 len=100 stage=0 priority=100.000000", each P entry
// being locus/allele.
void printXShape(const XShape& xs) {
    fprintf(stderr, "V");
    for (size_t i = 0; i < xs.vs.size(); ++i) fprintf(stderr, i ? ",%d" : "%d", static_cast<int>(xs.vs[i]));
    fprintf(stderr, " P");
    for (size_t i = 0; i < xs.features.size(); ++i)
        fprintf(stderr, i ? ",%d/%d" : "%d/%d", static_cast<int>(xs.features[i].locus),
                xs.features[i].allele);
    fprintf(stderr, " len=%d stage=%d priority=%f", static_cast<int>(xs.len), xs.stage, xs.priority);
}

void printNeighbours(const FeatureThreadGraph& g, const XShape& xs) {
    fprintf(stderr, " in %d :", static_cast<int>(xs.in_vs.size()));
    for (Vertex v : xs.in_vs)
        fprintf(stderr, " V%d_P%d/%d", static_cast<int>(v), static_cast<int>(g.v2features[v].locus),
                g.v2features[v].allele);
    fprintf(stderr, " out %d :", static_cast<int>(xs.out_vs.size()));
    for (Vertex v : xs.out_vs)
        fprintf(stderr, " V%d_P%d/%d", static_cast<int>(v), static_cast<int>(g.v2features[v].locus),
                g.v2features[v].allele);
}

// The debug mode's audit of the queue after a split: every x-shape the graph
// now holds is listed, and when their number disagrees with the queue or the
// set of queued heads, the neighbours are searched once more by walking up
// single in-edges; what that finds is queued through `push`.
template <class Push>
void doubleCheck(const FeatureThreadGraph& g, size_t queued, const std::set<Vertex>& xshape_vs,
                 const std::set<Vertex>& neighbours, Push push) {
    fprintf(stderr, "Double check %d xshapes : ", static_cast<int>(queued));
    size_t found = 0;
    for (Vertex v = 0; v < g.numVertices(); ++v) {
        XShape xs;
        if (!findXShape(g, v, xs)) continue;
        ++found;
        printXShape(xs);
        fprintf(stderr, " ");
    }
    fprintf(stderr, " peakmem=%d\n", static_cast<int>(peakMemoryBytes() >> 20));
    if (found == queued && found == xshape_vs.size()) return;
    fprintf(stderr, "Mismatch exp %d real %d xshape_vs %d :", static_cast<int>(found),
            static_cast<int>(queued), static_cast<int>(xshape_vs.size()));
    for (Vertex v : xshape_vs)
        fprintf(stderr, " V%d_P%d/%d", static_cast<int>(v), static_cast<int>(g.v2features[v].locus),
                g.v2features[v].allele);
    fprintf(stderr, "\n");
    // Grows along with the pushes below, so that two neighbours leading up to the same head queue
    // it once.
    std::set<Vertex> queuedNow = xshape_vs;
    for (Vertex h : neighbours) {
        Vertex cur = h;
        // The walk follows single in-edges; bounded by the vertex count so a
        // cycle of single in-edges cannot hold it.
        for (size_t steps = 0; g.inDegree(cur) == 1 && steps <= g.numVertices(); ++steps)
            cur = g.inSources(cur)[0];
        if (g.inDegree(cur) < 2 || queuedNow.count(cur)) continue;
        XShape nx;
        if (!findXShape(g, cur, nx)) continue;
        fprintf(stderr, "Find a new x shape in %d out %d : ", static_cast<int>(g.inDegree(cur)),
                static_cast<int>(g.outDegree(nx.vs.back())));
        printXShape(nx);
        fprintf(stderr, "\n");
        queuedNow.insert(cur);
        push(cur, std::move(nx));
    }
}

} // namespace

// Runs once per object, as graph must still be null. Vertex numbers follow the order of
// `features`, passing over negative alleles. If a feature is listed twice, the map keeps the later
// vertex and the earlier one gets no edges.
void FeatureThreadGraphSplit::initFtGraph() {
    QV_CHECK(graph == nullptr);
    graph = std::make_unique<FeatureThreadGraph>();
    std::map<Feature, FeatureThreadGraph::Vertex> vertexOf;
    for (const Feature& f : features)
        if (f.allele >= 0) vertexOf[f] = graph->addNode(f);
    for (const FeatureThread& t : threads) {
        // The bound is j + 1 < size() because size() - 1 would wrap around for an empty thread.
        for (size_t j = 0; j + 1 < t.features.size(); ++j) {
            const Feature& a = t.features[j];
            const Feature& b = t.features[j + 1];
            // A window without an allele breaks the thread: 100/0, 200/-1, 300/1 adds no edge at
            // all, not one from 100 to 300.
            if (a.allele < 0 || b.allele < 0) continue;
            const auto va = vertexOf.find(a);
            const auto vb = vertexOf.find(b);
            if (va == vertexOf.end() || vb == vertexOf.end()) continue;
            graph->addEdge(va->second, vb->second, 1);
        }
    }
}

// Needs a graph built by initFtGraph. Vertices of allele 0 are drawn as boxes, and an edge is red
// when both its ends have allele 0.
void FeatureThreadGraphSplit::dumpFtGraph(FILE* out) const {
    fputs("digraph FeatureThread{", out);
    const std::vector<Feature>& f = graph->v2features;
    for (size_t v = 0; v < f.size(); ++v)
        fprintf(out, "\tV%d [%s label=\"V%d_%d_%d\"];\n", static_cast<int>(v),
                f[v].allele == 0 ? "shape=box" : "", static_cast<int>(v), static_cast<int>(f[v].locus),
                f[v].allele);
    for (const FeatureThreadGraph::Edge& e : graph->edges())
        fprintf(out, "\tV%d -> V%d [color=%s label=\"%d\"];\n", static_cast<int>(e.source),
                static_cast<int>(e.target),
                f[e.source].allele == 0 && f[e.target].allele == 0 ? "red" : "blue", e.weight);
    fputs("}", out);
}

// Rebuilds both tables from nothing, so it has to run again if the features or threads change.
// Thread features that are not in `features` get no entry.
void FeatureThreadGraphSplit::indexFeatures() {
    feature_index.clear();
    for (size_t i = 0; i < features.size(); ++i) feature_index[features[i]] = i;
    feature_rid_pos.assign(features.size(), {});
    for (size_t t = 0; t < threads.size(); ++t)
        for (size_t p = 0; p < threads[t].features.size(); ++p) {
            const auto it = feature_index.find(threads[t].features[p]);
            if (it != feature_index.end()) feature_rid_pos[it->second].emplace_back(t, p);
        }
}

// Works through the queue until it is empty. A popped chain is dropped because it no longer has
// two ways in and out, dropped at stage 1, put back at stage 1, or split; a split may queue new
// chains found near it.
void FeatureThreadGraphSplit::splitByReadThread() {
    FeatureThreadGraph& g = *graph;
    std::priority_queue<XShape, std::vector<XShape>, Later> queue;
    // Heads of the chains now in the queue. It stops a chain from being queued twice when several
    // neighbours lead to it, so it must change with each push and each final removal.
    std::set<Vertex> xshape_vs;
    uint64_t seq = 0;
    int dumps = 0;

    for (Vertex v = 0; v < g.numVertices(); ++v) {
        XShape xs;
        if (!findXShape(g, v, xs)) continue;
        if (debug) {
            fprintf(stderr, "Find a x shape in %d out %d : ", static_cast<int>(g.inDegree(v)),
                    static_cast<int>(g.outDegree(xs.vs.back())));
            printXShape(xs);
            fprintf(stderr, "\n");
        }
        xs.seq = seq++;
        queue.push(std::move(xs));
        xshape_vs.insert(v);
    }

    while (!queue.empty()) {
        // top() returns a const reference into the queue, so the entry is copied before pop()
        // destroys it.
        XShape xs = queue.top();
        queue.pop();
        const Vertex head = xs.vs.front();
        // A split made after this chain was queued may have removed edges at its ends.
        if (!prepareXShape(g, xs)) {
            if (debug) {
                fprintf(stderr, "Remove a invalid x shape : ");
                printXShape(xs);
                printNeighbours(g, xs);
                fprintf(stderr, "\n");
            }
            xshape_vs.erase(head);
            continue;
        }
        if (debug) {
            fprintf(stderr, "Split a x shape : ");
            printXShape(xs);
            printNeighbours(g, xs);
            fprintf(stderr, " ");
        }
        // Stage 1 chains surface only when no stage 0 chain is left, and they are given up without
        // a new count. Taking the head out of xshape_vs lets a later split nearby queue the chain
        // afresh at stage 0.
        if (xs.stage == 1) {
            if (debug) fprintf(stderr, "can't split for stage 1\n");
            xshape_vs.erase(head);
            continue;
        }

        // Count the threads that cross the chain, by way in and way out.
        if (debug) fprintf(stderr, "\n");
        // Chains copied by earlier splits carry the original features, so the index made before
        // the first split still finds their threads.
        const auto fi = feature_index.find(xs.features.front());
        QV_CHECK(fi != feature_index.end());
        const size_t chain = xs.vs.size();
        for (const auto& [t, p] : feature_rid_pos[fi->second]) {
            const FeatureThread& r = threads[t];
            // At least one feature must follow the chain to show the way out. With p 2 and a chain
            // of 3, a thread of 6 features passes (4 > 3) and position 5 shows the exit; one of 5
            // features ends with the chain and is skipped.
            if (r.features.size() - p <= chain) continue;
            bool same = true;
            for (size_t k = 0; k < chain && same; ++k) same = r.features[p + k] == xs.features[k];
            // At position 0 no feature comes before the chain, so the thread cannot show a way in.
            if (!same || p == 0) continue;
            const std::vector<size_t> out = match(g, xs.vs.back(), r, static_cast<int64_t>(p + chain), true);
            // A thread that fits no exit, or several equally well, cannot tell which pair it
            // supports; the same holds for the entries below.
            if (out.size() != 1) continue;
            const std::vector<size_t> in = match(g, head, r, static_cast<int64_t>(p) - 1, false);
            if (in.size() != 1) continue;
            // match numbers the edges in the order prepareXShape listed them, and the graph has
            // not changed since, so the two positions address the cell directly.
            ++xs.cell(in[0], out[0]).cnt;
            if (debug) {
                fprintf(stderr, "rid_pos (%d,%d), thread :", static_cast<int>(t), static_cast<int>(p));
                for (const Feature& f : r.features)
                    fprintf(stderr, " %d/%d", static_cast<int>(f.locus), f.allele);
                fprintf(stderr, " in %d out %d\n", static_cast<int>(in[0]), static_cast<int>(out[0]));
            }
        }

        int64_t tot = 0;
        for (const Cell& c : xs.in_out) tot += c.cnt;
        bool split = true;
        // From ten crossing threads on, a pair needs prune_factor threads or a prune_ratio share.
        // With the defaults 3 and 0.15, a count of 2 is kept when tot is 12 (2 >= 1.8) and dropped
        // when tot is 40 (2 < 6). A way in or out left without a kept pair loses its edge to the
        // chain.
        if (tot >= 10) {
            for (Cell& c : xs.in_out)
                c.link = static_cast<int64_t>(c.cnt) >= prune_factor ||
                         static_cast<double>(c.cnt) >= static_cast<double>(tot) * prune_ratio;
        } else {
            // Below ten threads, one thread is enough to link a pair, but each way in and each way
            // out must have a link. Counts 3, 0, 0, 0 on a 2 by 2 chain leave the second way in
            // unlinked, so nothing is split.
            for (Cell& c : xs.in_out) c.link = c.cnt != 0;
            for (size_t i = 0; i < xs.n_in && split; ++i) {
                bool any = false;
                for (size_t j = 0; j < xs.n_out; ++j) any = any || xs.cell(i, j).link;
                split = any;
            }
            for (size_t j = 0; j < xs.n_out && split; ++j) {
                bool any = false;
                for (size_t i = 0; i < xs.n_in; ++i) any = any || xs.cell(i, j).link;
                split = any;
            }
        }
        if (debug) {
            fprintf(stderr, " in_out_cnt:");
            for (const Cell& c : xs.in_out) fprintf(stderr, " %d", static_cast<int>(c.cnt));
            fprintf(stderr, " tot_cnt:%d spliited:%c  in_out_link:", static_cast<int>(tot),
                    split ? 't' : 'f');
            for (const Cell& c : xs.in_out) fprintf(stderr, " %d", c.link ? 1 : 0);
            fprintf(stderr, "\n");
        }
        if (!split) {
            if (debug) fprintf(stderr, "Can't be splitted.\n");
            // The head stays in xshape_vs because the chain goes back into the queue.
            xs.stage = 1;
            xs.seq = seq++;
            queue.push(std::move(xs));
            continue;
        }

        if (debug) {
            fprintf(stderr, "Split result : ");
            for (const Cell& c : xs.in_out) fprintf(stderr, " %d", c.link ? 1 : 0);
            fprintf(stderr, " ");
        }
        // The old edges must go before the new ones are added: addEdge adds to an existing edge,
        // so an edge of weight 7 rebuilt for 4 threads would end at 11 instead of 4.
        for (Vertex u : xs.in_vs) g.removeEdge(u, head);
        for (Vertex u : xs.out_vs) g.removeEdge(xs.vs.back(), u);
        std::set<Vertex> neighbours(xs.in_vs.begin(), xs.in_vs.end());
        neighbours.insert(xs.out_vs.begin(), xs.out_vs.end());
        bool first = true;
        for (size_t i = 0; i < xs.n_in; ++i)
            for (size_t j = 0; j < xs.n_out; ++j) {
                const Cell& c = xs.cell(i, j);
                if (!c.link) continue;
                // Edge weights are signed 32-bit, so the unsigned count is capped before the cast.
                const int32_t w = static_cast<int32_t>(std::min<uint32_t>(c.cnt, INT32_MAX));
                Vertex s = head, t = xs.vs.back();
                // The first kept pair takes over the original vertices, whose inner edges keep
                // their weights; each later pair gets a full copy with its own count on the inner
                // edges. Two kept pairs on a chain of three vertices add three vertices.
                if (!first) {
                    s = g.addNode(xs.features[0]);
                    Vertex prev = s;
                    for (size_t k = 1; k < chain; ++k) {
                        const Vertex copy = g.addNode(xs.features[k]);
                        g.addEdge(prev, copy, w);
                        prev = copy;
                    }
                    t = prev;
                }
                first = false;
                g.addEdge(xs.in_vs[i], s, w);
                g.addEdge(t, xs.out_vs[j], w);
                if (debug)
                    fprintf(stderr, " V%d=>(V%d..V%d)=>V%d", static_cast<int>(xs.in_vs[i]),
                            static_cast<int>(s), static_cast<int>(t), static_cast<int>(xs.out_vs[j]));
            }
        xshape_vs.erase(head);
        if (debug) fprintf(stderr, "\n");

        // New crossings can only hang from the neighbours just rewired.
        for (Vertex h : neighbours) {
            Vertex b = h;
            bool found = true;
            // A chain is headed by a vertex with two or more in-edges, so a neighbour with a
            // single one is followed upwards to the nearest vertex b that has another number of
            // them. A neighbour with no in-edge left fails the degree test further down.
            if (g.inDegree(h) == 1) {
                Vertex cur = h;
                while (true) {
                    b = g.inSources(cur)[0];
                    if (g.inDegree(b) != 1) break;
                    // A chain from above would end at a branching vertex and never reach h, and
                    // returning to h means a ring; neither leads to a head.
                    if (b == h || g.outDegree(b) != 1) {
                        found = false;
                        break;
                    }
                    cur = b;
                }
            }
            if (!found || g.inDegree(b) < 2 || xshape_vs.count(b)) continue;
            XShape nx;
            if (!findXShape(g, b, nx)) continue;
            if (debug) {
                fprintf(stderr, "Find a new x shape in %d out %d : ", static_cast<int>(g.inDegree(b)),
                        static_cast<int>(g.outDegree(nx.vs.back())));
                printXShape(nx);
                fprintf(stderr, "\n");
            }
            nx.seq = seq++;
            queue.push(std::move(nx));
            xshape_vs.insert(b);
        }
        if (debug)
            doubleCheck(g, queue.size(), xshape_vs, neighbours, [&](Vertex b, XShape&& nx) {
                nx.seq = seq++;
                queue.push(std::move(nx));
                xshape_vs.insert(b);
            });
        if (debug) {
            char path[4096];
            // The files go to the working directory, numbered by split. snprintf cuts a long name
            // to fit the buffer, and when the file cannot be opened the split carries on without
            // the dump.
            snprintf(path, sizeof path, "split_%s_%d.dot", name.c_str(), dumps++);
            if (FILE* f = fopen(path, "w")) {
                dumpFtGraph(f);
                fclose(f);
            }
        }
    }
}

} // namespace quiravel
