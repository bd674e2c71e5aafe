// The diploid split of a region's feature-thread graph by dynamic
// programming over the loci (FeatureThreadGraphSplit::callDipoldyByDP).

#include <algorithm>
#include <cmath>
#include <map>

#include "algo/phaser/FeatureThreadGraphSplit.h"
#include "algo/phaser/PhaserTypes.h"

namespace quiravel {

namespace {

using Vertex = FeatureThreadGraph::Vertex;
using Info = FeatureThreadGraphSplit::HaplotypeInfo;

// One state of the dynamic programming: two vertices of the same locus, possibly the same one
// twice, and the best pair of haplotype histories found so far that ends in them. hasPaths stays
// false while no history reaches the pair.
struct Node {
    std::pair<Vertex, Vertex> vs;
    std::pair<Info, Info> haps;
    bool hasPaths = false;
};

// A thread counts while it still runs (thread_pos) and after its last feature (matched). Both are
// needed: a thread is moved to matched one locus after it ends, so threads ending at the last
// locus are still in thread_pos.
std::set<int> agreeing(const Info& h) {
    std::set<int> s(h.matched.begin(), h.matched.end());
    for (const auto& tp : h.thread_pos) s.insert(tp.first);
    return s;
}

// A thread that agrees with both haplotypes counts once: {1, 2, 3} and {3, 4} give 4, not 5.
int matches(const Node& n) {
    std::set<int> s = agreeing(n.haps.first);
    const std::set<int> b = agreeing(n.haps.second);
    s.insert(b.begin(), b.end());
    return static_cast<int>(s.size());
}

// May be negative, as the penalties of both haplotypes come off the thread count.
int score(const Node& n) {
    return matches(n) - n.haps.first.penalty - n.haps.second.penalty;
}

} // namespace

// Tests whether the two support counts could come from an even split, as a distance from the half
// in units of the spread. For 9 and 0, h is 4 and z is 8 / 3 = 2.67, which passes; for 10 and 0, h
// is 5 and z is 10 / 3.16 = 3.16, which is refused.
bool balancedSplit(int a, int b) {
    // a + b = 0 explains nothing and is refused (0 / 0 is no number below 3).
    if (a + b <= 0) return false;
    const int h = (a + b) / 2 - std::min(a, b);
    const double z = (2.0 * h) / std::sqrt(static_cast<double>(a + b));
    return z < 3.0;
}

// Besides a real edge, a break in the graph counts as a link: if a has no way out or b no way in,
// they may be joined. callDipoldyByDP charges a penalty for such joins.
bool FeatureThreadGraphSplit::isLinked(Vertex a, Vertex b) const {
    if (graph->inDegree(b) == 0 || graph->outDegree(a) == 0) return true;
    for (Vertex t : graph->outTargets(a))
        if (t == b) return true;
    return false;
}

// Walks the graph depth first from v and tells whether some path spells the thread from feature
// `depth` on. Each step must land on the locus of the thread's next feature, which the check
// enforces.
bool FeatureThreadGraphSplit::fullMatch(Vertex v, const FeatureThread& ft, int depth) const {
    const int n = static_cast<int>(ft.features.size());
    if (depth >= n) return true;
    const Feature& curr_uid = ft.features[static_cast<size_t>(depth)];
    const Feature& graph_uid = graph->v2features[v];
    QV_CHECK(curr_uid.locus == graph_uid.locus);
    // Allele -1 on either side matches whatever the other side has.
    if (curr_uid.allele != graph_uid.allele && curr_uid.allele != -1 && graph_uid.allele != -1) return false;
    if (depth == n - 1) return true;
    const std::vector<Vertex> next = graph->outTargets(v);
    // The graph ending before the thread does is no contradiction, so the rest of the thread is
    // accepted.
    if (next.empty()) return true;
    for (Vertex u : next)
        if (fullMatch(u, ft, depth + 1)) return true;
    return false;
}

// Extends a history by vertex v with feature f. `to` must not be the same object as `from`,
// because its thread_pos is cleared before the one of `from` is read.
void FeatureThreadGraphSplit::updateHaplotypeInfo(const Info& from, Vertex v, const Feature& f,
                                                  Info& to) const {
    to.vss = from.vss;
    to.vss.push_back(v);
    to.hap = from.hap;
    to.hap.push_back(f);
    to.matched = from.matched;
    to.penalty = from.penalty;
    to.thread_pos.clear();
    for (const auto& r_pos : from.thread_pos) {
        const std::vector<Feature>& ft = threads[static_cast<size_t>(r_pos.first)].features;
        QV_CHECK(r_pos.second < (int)ft.size());
        // thread_pos holds the index of the last feature reached. A thread of 3 features at index
        // 2 is complete and keeps its credit whatever f is.
        if (r_pos.second + 1 == static_cast<int>(ft.size())) {
            to.matched.push_back(r_pos.first);
            continue;
        }
        const Feature& next = ft[static_cast<size_t>(r_pos.second) + 1];
        // A thread whose next feature differs from f is dropped here and no longer counts for this
        // haplotype.
        if (next == f || next.allele < 0) to.thread_pos.emplace_back(r_pos.first, r_pos.second + 1);
    }
}

// Keeps, per locus, the best history for each vertex pair and extends these locus by locus, then
// takes the best final pair if its support is balanced. On failure haps is empty, while homo and
// reads are left as they came.
bool FeatureThreadGraphSplit::callDipoldyByDP(std::vector<std::vector<Feature>>& haps,
                                              std::vector<unsigned char>& homo,
                                              std::vector<std::set<int>>& reads) const {
    haps.clear();
    std::vector<uint32_t> loci;
    std::map<uint32_t, size_t> loc2Varidx;
    // Only neighbouring repeats are merged, so features of one locus must stand together in the
    // list.
    for (const Feature& f : features) {
        if (loci.empty() || loci.back() != f.locus) loci.push_back(f.locus);
        loc2Varidx[f.locus] = loci.size() - 1;
    }
    const size_t n = loci.size();
    // Threads are filed under the locus of their first feature, where they will join the
    // histories; empty threads are left out.
    std::vector<std::vector<int>> startThreads(n);
    for (size_t t = 0; t < threads.size(); ++t) {
        if (threads[t].features.empty()) continue;
        const auto it = loc2Varidx.find(threads[t].features[0].locus);
        QV_CHECK(it != loc2Varidx.end());
        startThreads[it->second].push_back(static_cast<int>(t));
    }
    std::vector<std::vector<Vertex>> vertices(n);
    for (Vertex v = 0; v < graph->numVertices(); ++v) {
        const auto it = loc2Varidx.find(graph->v2features[v].locus);
        QV_CHECK(it != loc2Varidx.end());
        vertices[it->second].push_back(v);
    }
    if (debug)
        for (size_t i = 0; i < n; ++i) {
            size_t nf = 0;
            for (const Feature& f : features) nf += f.locus == loci[i];
            fprintf(stderr, "idx %d loc %d nFeature %d nThread %d nV %d : ", static_cast<int>(i),
                    static_cast<int>(loci[i]), static_cast<int>(nf), static_cast<int>(startThreads[i].size()),
                    static_cast<int>(vertices[i].size()));
            for (int t : startThreads[i]) fprintf(stderr, " R%d", t);
            fprintf(stderr, "\n");
        }

    std::vector<Node> prev;
    for (size_t i = 0; i < n; ++i) {
        const std::vector<Vertex>& V = vertices[i];
        std::vector<Node> cur;
        // Starting k at j gives unordered pairs including a vertex with itself, so 3 vertices make
        // 6 nodes.
        for (size_t j = 0; j < V.size(); ++j)
            for (size_t k = j; k < V.size(); ++k) {
                Node node;
                node.vs = {V[j], V[k]};
                cur.push_back(std::move(node));
            }
        if (debug)
            fprintf(stderr, "Dynamic programming for varidx %d Loc %d nV %d Node %d\n", static_cast<int>(i),
                    static_cast<int>(loci[i]), static_cast<int>(V.size()), static_cast<int>(cur.size()));
        // True only at the first locus, since a later locus is reached only with at least one node
        // kept.
        if (prev.empty()) {
            for (Node& node : cur) {
                node.haps.first.vss = {node.vs.first};
                node.haps.first.hap = {graph->v2features[node.vs.first]};
                node.haps.second.vss = {node.vs.second};
                node.haps.second.hap = {graph->v2features[node.vs.second]};
                node.hasPaths = true;
            }
        } else {
            for (Node& node : cur) {
                const Feature& f1 = graph->v2features[node.vs.first];
                const Feature& f2 = graph->v2features[node.vs.second];
                // Number of threads that begin at this locus and fit f; a first feature with a
                // negative allele fits both sides.
                auto starting = [&](const Feature& f) {
                    int c = 0;
                    for (int t : startThreads[i]) {
                        const Feature& g = threads[static_cast<size_t>(t)].features[0];
                        c += g == f || g.allele < 0;
                    }
                    return c;
                };
                int best = -1;
                // Nodes are unordered, so each earlier node is tried both ways round: (A, B)
                // before (C, D) can continue as A-C with B-D or as A-D with B-C. Even c is the
                // exchanged order.
                for (size_t c = 0; c < 2 * prev.size(); ++c) {
                    const Node& q = prev[c / 2];
                    const bool exchanged = c % 2 == 0;
                    const Vertex q1 = exchanged ? q.vs.second : q.vs.first;
                    const Vertex q2 = exchanged ? q.vs.first : q.vs.second;
                    const Info& h1 = exchanged ? q.haps.second : q.haps.first;
                    const Info& h2 = exchanged ? q.haps.first : q.haps.second;
                    if (!isLinked(q1, node.vs.first) || !isLinked(q2, node.vs.second)) continue;
                    Node x;
                    x.vs = node.vs;
                    x.hasPaths = true;
                    updateHaplotypeInfo(h1, node.vs.first, f1, x.haps.first);
                    updateHaplotypeInfo(h2, node.vs.second, f2, x.haps.second);
                    // The penalty for a join without an edge is capped by the running threads of
                    // the weaker haplotype: with 4 and 3 running and 5 starting it is 3, and with
                    // none running on one side it is 0.
                    const int k = static_cast<int>(std::min(h1.thread_pos.size(), h2.thread_pos.size()));
                    auto edge = [&](Vertex a, Vertex b) {
                        for (Vertex t : graph->outTargets(a))
                            if (t == b) return true;
                        return false;
                    };
                    if (!edge(q1, node.vs.first)) x.haps.first.penalty += std::min(k, starting(f1));
                    if (!edge(q2, node.vs.second)) x.haps.second.penalty += std::min(k, starting(f2));
                    const int s = score(x);
                    // hasPaths lets the first linked candidate in even if its score is below -1.
                    // On equal scores the earlier candidate stays.
                    if (!node.hasPaths || best < s) {
                        node = std::move(x);
                        best = s;
                    }
                }
            }
            // A node no earlier node links to has no history to extend.
            std::vector<Node> kept;
            for (Node& node : cur)
                if (node.hasPaths) kept.push_back(std::move(node));
            cur.swap(kept);
        }
        // A locus without any pair of paths through it leaves haplotypes
        // shorter than the region: no split.
        if (cur.empty()) return false;
        // New threads join only after the predecessors are chosen, so they influence that choice
        // through the penalty alone. One thread may join both haplotypes.
        for (Node& node : cur) {
            for (int t : startThreads[i]) {
                const FeatureThread& ft = threads[static_cast<size_t>(t)];
                const Feature& g = ft.features[0];
                auto attach = [&](Info& h, Vertex v) {
                    // A longer thread joins only if the graph can carry it from v onwards; for a
                    // single feature the first test is enough.
                    if ((g == h.hap.back() || g.allele < 0) &&
                        (ft.features.size() == 1 || fullMatch(v, ft, 0)))
                        h.thread_pos.emplace_back(t, 0);
                };
                attach(node.haps.first, node.vs.first);
                attach(node.haps.second, node.vs.second);
            }
        }
        prev.swap(cur);
    }

    const Node* best = nullptr;
    int bestScore = 0;
    for (const Node& node : prev) {
        const int s = score(node);
        // With bestScore starting at 0, a pair without a positive score is not accepted, and a
        // region without loci ends here too.
        if (s > bestScore) {
            best = &node;
            bestScore = s;
        }
    }
    if (!best) return false;

    const std::set<int> s1 = agreeing(best->haps.first);
    const std::set<int> s2 = agreeing(best->haps.second);
    // Only threads that tell the haplotypes apart enter the balance test. With 12 and 10 threads
    // and a union of 18, o is 4 and the test gets 8 and 6. Two identical paths give 0 and 0 and
    // are refused.
    std::set<int> both = s1;
    both.insert(s2.begin(), s2.end());
    const int o = static_cast<int>(s1.size() + s2.size() - both.size());
    const int a = static_cast<int>(s1.size()) - o;
    const int b = static_cast<int>(s2.size()) - o;
    if (!balancedSplit(a, b)) return false;

    // Marks the loci where both haplotypes run through the same vertex.
    homo.assign(n, 0);
    for (size_t i = 0; i < n && i < best->haps.first.vss.size(); ++i)
        homo[i] = best->haps.first.vss[i] == best->haps.second.vss[i] ? 1 : 0;
    haps = {best->haps.first.hap, best->haps.second.hap};
    reads.resize(2);
    // Threads agreeing with both haplotypes are put into both sets.
    reads[0].insert(s1.begin(), s1.end());
    reads[1].insert(s2.begin(), s2.end());
    return true;
}

} // namespace quiravel
