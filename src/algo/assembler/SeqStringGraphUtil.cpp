/*
 * Rewrites a sequence graph in place until no rule applies or a cycle limit ends the work.
 * simplifyGraph zips chains once, then repeats simplifyGraphCycle, which tries diamonds, tails,
 * suffix splitting, suffix merging and zipping in that order. Diamonds and tails go through
 * SplitSharedSequence, which builds the replacement in a small graph of its own and then copies it
 * over. The suffix split leaves equal predecessors that the suffix merge can fold into their
 * successor. The four passes before zipping restart their vertex scan after each rewrite, because
 * it changes the list they walk.
 */
#include "algo/assembler/SeqStringGraphUtil.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <unordered_map>

#include "algo/assembler/SeqBaseGraphUtil.h"
#include "base/Check.h"
#include "base/Logger.h"

namespace quiravel {
namespace GRAPH {

namespace {

Logger& seqGraphLogger() {
    static Logger logger("SeqGraphUtil");
    return logger;
}
const Logger& kSeqGraphLoggerAtStart = seqGraphLogger(); // made before main

std::vector<SVertex> targets(SVertex v) {
    std::vector<SVertex> out;
    for (auto e : v->out) out.push_back(SeqStringGraph::target(e));
    return out;
}

// Keeps the id, so no new one is drawn and copies can be matched by id. isRef is not carried over;
// addOrMergeEdge sets it when a new reference edge reaches the copy.
SVertex copyVertex(SeqStringGraph& into, const SeqStringVertex& from) {
    SeqStringVertex c;
    c.sequence = from.sequence;
    c.mark = from.mark;
    c.id = from.id;
    return into.addVertex(std::move(c));
}

bool hasRefEdge(const SeqStringGraph::EdgeList& edges) {
    for (auto e : edges)
        if (e->data.isRef) return true;
    return false;
}

} // namespace

void commonPrefixAndSuffix(SeqStringGraph&, const std::vector<SVertex>& vertices, std::string& prefix,
                           std::string& suffix) {
    const std::string& first = vertices.front()->data.sequence;
    size_t m = first.size();
    for (SVertex v : vertices) m = std::min(m, v->data.sequence.size());
    size_t p = 0;
    while (p < m) {
        bool same = true;
        for (SVertex v : vertices) same = same && v->data.sequence[p] == first[p];
        if (!same) break;
        ++p;
    }
    size_t s = 0;
    // The suffix may use only what the prefix left of the shortest sequence, so no middle length
    // goes negative. ACGT and ACT give m = 3 and prefix AC, which leaves one base for the suffix,
    // T; the middles are G and nothing.
    while (s < m - p) {
        bool same = true;
        for (SVertex v : vertices) {
            const std::string& q = v->data.sequence;
            same = same && q[q.size() - 1 - s] == first[first.size() - 1 - s];
        }
        if (!same) break;
        ++s;
    }
    prefix = first.substr(0, p);
    suffix = first.substr(first.size() - s);
}

SplitSharedSequence::SplitSharedSequence(SeqStringGraph& g, std::vector<SVertex>& toSplitsArg)
    : graph(g), toSplits(toSplitsArg) {
    QV_CHECK(toSplitsArg.size() >= 2);
    commonPrefixAndSuffix(graph, toSplits, prefix, suffix);
}

void SplitSharedSequence::makeSplitGraph() {
    // Shares the graph's id counter, so ids drawn here do not clash when update copies the
    // vertices into the graph.
    splitGraph = std::make_unique<SeqStringGraph>(graph.kmerSize, graph.idFactory);
    middles.clear();
    SeqStringGraph& sg = *splitGraph;
    prefixV = sg.addSeqVertex(prefix);
    suffixV = sg.addSeqVertex(suffix);
    for (SVertex x : toSplits) {
        // These defaults stay when a sibling does not have exactly one edge on that side.
        SimpleEdge in(0, x->data.isRef), out(0, x->data.isRef);
        if (x->in.size() == 1) in = SimpleEdge(x->in[0]->data.multiplicity, x->in[0]->data.isRef);
        if (x->out.size() == 1) out = SimpleEdge(x->out[0]->data.multiplicity, x->out[0]->data.isRef);
        const long middle = static_cast<long>(x->data.sequence.size()) - static_cast<long>(prefix.size()) -
                            static_cast<long>(suffix.size());
        if (middle > 0) {
            SVertex m = sg.addSeqVertex(x->data.sequence.substr(prefix.size(), static_cast<size_t>(middle)));
            middles.push_back(m);
            sg.addOrMergeEdge(prefixV, m, in);
            sg.addOrMergeEdge(m, suffixV, out);
        } else {
            // A sibling without a middle has its two edges, say 3 and 5, joined into one of 8; a
            // further such sibling adds to the same edge.
            sg.addOrMergeEdge(prefixV, suffixV,
                              SimpleEdge(in.multiplicity + out.multiplicity, in.isRef || out.isRef));
        }
    }
}

// Needs makeSplitGraph first. Each split-graph vertex gets a partner in the graph, either a copy
// or top or bottom itself, and the split graph's edges are then repeated between partners.
// Afterwards toSplits points at removed vertices.
void SplitSharedSequence::update(SVertex top, SVertex bottom) {
    QV_CHECK(splitGraph != nullptr);
    for (SVertex x : toSplits) graph.removeVertex(x);
    std::unordered_map<SVertex, SVertex> partner; // split-graph vertex -> graph vertex; looked up only
    for (SVertex m : middles) partner[m] = copyVertex(graph, m->data);
    // True when no sibling had a middle, which means they were all equal: the prefix is then the
    // whole sequence and the suffix is empty.
    const bool direct = prefixV->out.size() == 1 && SeqStringGraph::target(prefixV->out[0]) == suffixV;
    // With an empty prefix, top takes the prefix vertex's place. Without top, an empty vertex is
    // still made to join the middles, unless there are none.
    if (!prefix.empty() || (top == nullptr && !direct)) {
        SVertex p = copyVertex(graph, prefixV->data);
        partner[prefixV] = p;
        if (top) graph.addOrMergeEdge(top, p, SimpleEdge(1, hasRefEdge(prefixV->out)));
    } else {
        partner[prefixV] = top;
    }
    if (!suffix.empty() || (bottom == nullptr && !direct)) {
        SVertex s = copyVertex(graph, suffixV->data);
        partner[suffixV] = s;
        if (bottom) graph.addOrMergeEdge(s, bottom, SimpleEdge(1, hasRefEdge(suffixV->in)));
    } else {
        partner[suffixV] = bottom;
    }
    if (SVertex p = partner[prefixV]) {
        for (auto e : prefixV->out) {
            SVertex t = SeqStringGraph::target(e);
            if (t == suffixV) {
                if (SVertex s = partner[suffixV]) graph.addOrMergeEdge(p, s, e->data);
            } else {
                graph.addOrMergeEdge(p, partner[t], e->data);
            }
        }
    }
    if (SVertex s = partner[suffixV]) {
        for (auto e : suffixV->in) {
            SVertex src = SeqStringGraph::source(e);
            // The loop above already added the prefix-to-suffix edge; repeating it here would
            // double its multiplicity.
            if (src != prefixV) graph.addOrMergeEdge(partner[src], s, e->data);
        }
    }
}

bool SplitCommonSuffix::split(SeqStringGraph& graph, SVertex v) {
    QV_CHECK(v != graph.null_vertex());
    if (v->in.size() < 2) return false;
    std::vector<SVertex> preds;
    for (auto e : v->in) preds.push_back(SeqStringGraph::source(e));
    const std::vector<SVertex> children = targets(v);
    // Each predecessor must lead to v alone and not be reached from v. The sources of its incoming
    // edges are then neither v nor another predecessor, so they outlast the removals below.
    for (SVertex w : preds) {
        if (w == v || w->out.size() != 1 || SeqStringGraph::target(w->out[0]) != v) return false;
        if (std::find(children.begin(), children.end(), w) != children.end()) return false;
    }
    const std::string& first = preds[0]->data.sequence;
    size_t m = first.size();
    for (SVertex w : preds) m = std::min(m, w->data.sequence.size());
    size_t s = 0;
    while (s < m) {
        bool same = true;
        for (SVertex w : preds) {
            const std::string& q = w->data.sequence;
            same = same && q[q.size() - 1 - s] == first[first.size() - 1 - s];
        }
        if (!same) break;
        ++s;
    }
    const std::string suffix = first.substr(first.size() - s);
    graph.idFactory.take(); // the suffix prototype's id
    if (suffix.empty()) return false;
    // The first predecessor that isReferenceStart accepts decides: if the suffix is its whole
    // sequence, nothing would be left in front of the cut, and the split is refused.
    for (SVertex w : preds)
        if (StringGraphUtil::isReferenceStart(graph, w)) {
            if (w->data.sequence.size() == suffix.size()) return false;
            break;
        }
    if (std::all_of(preds.begin(), preds.end(),
                    [&](SVertex w) { return w->data.sequence.size() == suffix.size(); }))
        return false;
    std::vector<SeqStringGraph::Edge> replaced;
    for (SVertex w : preds) {
        SeqStringGraph::Edge e = w->out[0];
        // Each predecessor gets its own suffix vertex: GGAC and TAC before v become GG -> AC -> v
        // and T -> AC -> v. simplifyVertex can later join the equal AC vertices with v.
        SVertex sw = graph.addSeqVertex(suffix);
        SVertex entry = sw;
        if (w->data.sequence.size() > suffix.size()) {
            SVertex pw =
                graph.addSeqVertex(w->data.sequence.substr(0, w->data.sequence.size() - suffix.size()));
            graph.addOrMergeEdge(pw, sw, SimpleEdge(1, e->data.isRef));
            entry = pw;
            replaced.push_back(e);
        }
        graph.addOrMergeEdge(sw, v, e->data);
        for (auto in : w->in) {
            graph.addOrMergeEdge(SeqStringGraph::source(in), entry, in->data);
            replaced.push_back(in);
        }
    }
    // Removed only now, because w->in was being walked while the edges were collected.
    for (auto e : replaced) graph.removeEdge(e);
    for (SVertex w : preds) graph.removeVertex(w);
    return true;
}

// Stops at a branch, a join, a self-loop or a change of reference flag. A start picked by zipGraph
// fails one of the degree tests if the path returns to it, so a ring cannot trap the loop.
void collectChain(SeqStringGraph&, SVertex start, std::vector<SVertex>& chain) {
    chain.push_back(start);
    SVertex q = start;
    while (q->out.size() == 1) {
        SVertex s = SeqStringGraph::target(q->out[0]);
        if (s->in.size() != 1 || s == q || s->data.isRef != q->data.isRef) break;
        chain.push_back(s);
        q = s;
    }
}

// AC, G and TT give ACGTT. isRef stays false here; mergeChain's addOrMergeEdge calls set it if a
// reference edge enters or leaves the chain.
SeqStringVertex makeChainVertex(SeqStringGraph& graph, const std::vector<SVertex>& chain) {
    SeqStringVertex v;
    for (SVertex x : chain) v.sequence += x->data.sequence;
    v.id = graph.idFactory.take();
    return v;
}

bool mergeChain(SeqStringGraph& graph, const std::vector<SVertex>& chain) {
    if (chain.empty() || chain.front() == chain.back()) return false;
    SVertex merged = graph.addVertex(makeChainVertex(graph, chain));
    SVertex first = chain.front(), last = chain.back();
    for (auto e : std::vector<SeqStringGraph::Edge>(last->out.begin(), last->out.end()))
        graph.addOrMergeEdge(merged, SeqStringGraph::target(e), e->data);
    // This copy is taken after the loop above on purpose of order: if last leads back to first,
    // the merged -> first edge just added is in it and becomes merged -> merged.
    for (auto e : std::vector<SeqStringGraph::Edge>(first->in.begin(), first->in.end()))
        graph.addOrMergeEdge(SeqStringGraph::source(e), merged, e->data);
    for (SVertex x : chain) graph.removeVertex(x);
    return true;
}

// Starts are gathered before merging, because mergeChain changes the vertex list. A ring without
// branches has no start and is left as it is.
bool zipGraph(SeqStringGraph& graph) {
    std::vector<SVertex> starts;
    for (auto& n : graph.vertexNodes()) {
        if (n.out.size() != 1) continue;
        if (n.in.size() != 1 || SeqStringGraph::source(n.in[0])->out.size() > 1) starts.push_back(&n);
    }
    bool any = false;
    for (SVertex s : starts) {
        std::vector<SVertex> chain;
        collectChain(graph, s, chain);
        // The merge stands first so that an earlier success cannot short-circuit it.
        any = mergeChain(graph, chain) || any;
    }
    return any;
}

// The children must have top as their one source, and bottom must have no other predecessors. ACG
// and ATG become A, then C or T, then G; the new A's children share nothing, so the rescan leaves
// them alone.
bool mergeDiamonds(SeqStringGraph& graph) {
    bool changed = false;
    for (bool restart = true; restart;) {
        restart = false;
        for (auto& n : graph.vertexNodes()) {
            SVertex top = &n;
            std::vector<SVertex> children = targets(top);
            if (children.size() < 2) continue;
            SVertex bottom = nullptr;
            bool ok = true;
            for (SVertex c : children) {
                if (c->out.empty() || c->in.size() != 1) {
                    ok = false;
                    break;
                }
                for (auto e : c->out) {
                    SVertex t = SeqStringGraph::target(e);
                    if (!bottom) bottom = t;
                    if (t != bottom) ok = false;
                }
                if (!ok) break;
            }
            if (!ok || bottom->in.size() != children.size()) continue;
            SplitSharedSequence split(graph, children);
            if (!split.prefix.empty() || !split.suffix.empty()) {
                split.makeSplitGraph();
                split.update(top, bottom);
                changed = restart = true;
                break;
            }
            // Uses up two ids, as many as makeSplitGraph draws for prefix and suffix, though no
            // vertex is made. Dropping this would renumber later vertices and change their dot
            // names.
            graph.idFactory.take();
            graph.idFactory.take();
        }
    }
    return changed;
}

bool mergeTails(SeqStringGraph& graph) {
    bool changed = false;
    for (bool restart = true; restart;) {
        restart = false;
        for (auto& n : graph.vertexNodes()) {
            SVertex v = &n;
            std::vector<SVertex> children = targets(v);
            if (children.size() < 2) continue;
            bool ok = true;
            for (SVertex c : children) ok = ok && c->out.empty() && c->in.size() <= 1;
            if (!ok) continue;
            SplitSharedSequence split(graph, children);
            // One shared end must have at least 10 bases. Once either does, both ends are factored
            // out, however short the other is.
            if (split.prefix.size() > 9 || split.suffix.size() > 9) {
                split.makeSplitGraph();
                split.update(v, nullptr);
                changed = restart = true;
                break;
            }
        }
    }
    return changed;
}

bool splitCommonSuffices(SeqStringGraph& graph) {
    bool changed = false;
    std::vector<int> tried; // ids, kept sorted
    for (bool restart = true; restart;) {
        restart = false;
        for (auto& n : graph.vertexNodes()) {
            // Each id is tried once per call. lower_bound also gives the insertion place that
            // keeps the list sorted; vertices made by a split have new ids and still get their
            // turn.
            auto at = std::lower_bound(tried.begin(), tried.end(), n.data.id);
            if (at != tried.end() && *at == n.data.id) continue;
            tried.insert(at, n.data.id);
            if (SplitCommonSuffix::split(graph, &n)) {
                changed = restart = true;
                break;
            }
        }
    }
    return changed;
}

// A single predecessor can pass too. The test for incoming edges keeps a vertex where paths begin
// from being absorbed.
bool predecessorsMergeable(SeqStringGraph&, SVertex v, const std::vector<SVertex>& preds) {
    if (preds.empty()) return false;
    for (SVertex p : preds) {
        if (p->data.sequence != preds[0]->data.sequence) return false;
        if (p->out.size() != 1 || SeqStringGraph::target(p->out[0]) != v) return false;
        if (p->in.empty()) return false;
    }
    return true;
}

bool simplifyVertex(SeqStringGraph& graph, SVertex v) {
    std::vector<SVertex> preds;
    for (auto e : v->in) preds.push_back(SeqStringGraph::source(e));
    if (!predecessorsMergeable(graph, v, preds)) return false;
    // Two AC vertices before GT become one ACGT. The edges between them and v go, while edges from
    // one source into both, say 2 and 3, add up to 5.
    SVertex merged = graph.addSeqVertex(preds[0]->data.sequence + v->data.sequence);
    std::vector<SeqStringGraph::Edge> remembered;
    for (SVertex p : preds)
        for (auto e : p->in) {
            graph.addOrMergeEdge(SeqStringGraph::source(e), merged, e->data);
            remembered.push_back(e);
        }
    for (auto e : v->out) graph.addOrMergeEdge(merged, SeqStringGraph::target(e), e->data);
    for (auto e : remembered) graph.removeEdge(e);
    for (SVertex p : preds) graph.removeVertex(p);
    graph.removeVertex(v);
    return true;
}

bool mergeCommonSuffices(SeqStringGraph& graph) {
    bool changed = false;
    for (bool restart = true; restart;) {
        restart = false;
        for (auto& n : graph.vertexNodes())
            if (simplifyVertex(graph, &n)) {
                changed = restart = true;
                break;
            }
    }
    return changed;
}

void printGraph(SeqStringGraph& graph, const std::string& name, bool toStderr) {
    if (!toStderr) return;
    std::cerr << name << "\n" << std::flush;
    printDot(graph, std::cerr, 0, true);
}

// Later steps run only when the earlier ones changed nothing in this cycle. Each dump precedes its
// return, so the stage that made the change is shown as well.
bool simplifyGraphCycle(SeqStringGraph& graph, int cycle, const std::string& prefix, bool debug) {
    char name[1024];
    auto dump = [&](const char* fmt) {
        if (!debug) return;
        snprintf(name, sizeof name, fmt, prefix.c_str(), cycle);
        printGraph(graph, name, true);
    };
    dump("%ssimplifyGraph.%d.1.dot");
    const bool diamonds = mergeDiamonds(graph);
    dump("%ssimplifyGraph.%d.2.diamonds.dot");
    if (diamonds) return true;
    const bool tails = mergeTails(graph);
    dump("%ssimplifyGraph.%d.2.tails.dot");
    if (tails) return true;
    const bool split = splitCommonSuffices(graph);
    dump("%ssimplifyGraph.%d.3.split_suffix.dot");
    if (split) return true;
    const bool merged = mergeCommonSuffices(graph);
    dump("%ssimplifyGraph.%d.4.merge_suffix.dot");
    if (merged) return true;
    return zipGraph(graph);
}

// Nodes are copied in list order, which sameGraph relies on when it walks both graphs in step.
std::unique_ptr<SeqStringGraph> snapshotGraph(const SeqStringGraph& graph) {
    auto copy = std::make_unique<SeqStringGraph>(graph.kmerSize, graph.idFactory);
    std::unordered_map<const void*, SVertex> to; // looked up only
    for (auto& n : graph.vertexNodes()) to[&n] = copyVertex(*copy, n.data);
    for (auto& e : graph.edgeNodes()) copy->addOrMergeEdge(to[e.source], to[e.target], e.data);
    return copy;
}

// Equal content in another list order counts as different. Sequences are not compared: the code
// here never alters one after its vertex is added, so the id stands for it.
bool sameGraph(const SeqStringGraph& a, const SeqStringGraph& b) {
    if (a.kmerSize != b.kmerSize || a.vertexCount() != b.vertexCount() || a.edgeCount() != b.edgeCount())
        return false;
    std::unordered_map<const void*, const void*> pair; // looked up only
    for (auto x = a.vertexNodes().begin(), y = b.vertexNodes().begin(); x != a.vertexNodes().end();
         ++x, ++y) {
        if (x->data.id != y->data.id) return false;
        pair[&*x] = &*y;
    }
    for (auto x = a.edgeNodes().begin(), y = b.edgeNodes().begin(); x != a.edgeNodes().end(); ++x, ++y)
        if (x->data.multiplicity != y->data.multiplicity || x->data.isRef != y->data.isRef ||
            pair[x->source] != y->source || pair[x->target] != y->target)
            return false;
    return true;
}

bool simplifyGraph(bool debug, SeqStringGraph& graph, const std::string& prefix, int maxCycles) {
    zipGraph(graph);
    if (maxCycles <= 0) return true;
    std::unique_ptr<SeqStringGraph> snapshot;
    for (int cycle = 0;;) {
        if (!simplifyGraphCycle(graph, cycle, prefix, debug)) return true;
        // Snapshots begin in cycle 6 and the first comparison comes in cycle 7, so short runs pay
        // for no copy.
        if (cycle > 5) {
            if (snapshot && sameGraph(graph, *snapshot)) return true;
            snapshot = snapshotGraph(graph);
        }
        ++cycle;
        // Tested before the limit below, so a maxCycles of 101 or less can end only with true.
        if (cycle == maxCycles) return true;
        if (cycle == 101) {
            if (debug) {
                seqGraphLogger().warn(
                    "Infinite loop detected in simpliciation routines.  Writing current graph "
                    "to debugMeMark.dot");
                std::ofstream f(prefix + "debugMeMark.dot", std::ios::trunc);
                if (f) printDot(graph, f, 0, true);
            }
            return false;
        }
    }
}

} // namespace GRAPH
} // namespace quiravel
