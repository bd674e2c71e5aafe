/*
 * Reconnects branches of the k-mer graph that end (tails) or begin (heads) away from the
 * reference, by adding one edge between branch and reference path. The branch is traced to the
 * vertex it shares with the rest, a reference path is collected from there, both are spelled as
 * bases and aligned, and the alignment decides where the edge goes. Paths and strings start at the
 * shared vertex, so a string index is also a path index, which the merges depend on. Each merge
 * changes the graph that later branches are traced in.
 */
#include "algo/assembler/SeqKmerGraphDanglingChainMerger.h"

#include <algorithm>
#include <memory>

#include "algo/assembler/SeqBaseGraphUtil.h"
#include "algo/assembler/SmithWaterman.h"
#include "base/Check.h"

namespace quiravel {
namespace GRAPH {

namespace {

int pruneWeightOf(const MultiSampleEdge& e) {
    return static_cast<int>(e.pruneWeight());
}

// For 3M2I4M1D this gives 3 + 4 + 1 = 8 reference bases, and readLengthOf gives 3 + 2 + 4 = 9
// branch bases.
int refLengthOf(const Cigar& c) {
    int n = 0;
    for (uint32_t e : c) {
        const CigarOperator op = Cigar::getOp(e);
        if (op == M || op == D || op == N || op == EQ || op == X) n += static_cast<int>(Cigar::getLength(e));
    }
    return n;
}

int readLengthOf(const Cigar& c) {
    int n = 0;
    for (uint32_t e : c) {
        const CigarOperator op = Cigar::getOp(e);
        if (op == M || op == I || op == S || op == EQ || op == X) n += static_cast<int>(Cigar::getLength(e));
    }
    return n;
}

// The graph stores a copy, so the payload may end here. If the two vertices are already joined,
// the old edge stays as it is.
void addRecoveryEdge(SeqKmerGraph& g, SeqKmerGraph::Vertex from, SeqKmerGraph::Vertex to) {
    auto e = g.createEdge(false, 1);
    g.addEdge(from, to, *e);
}

} // namespace

// One base per vertex keeps string and path indices equal. A vertex without in-edges can only
// stand last on an upstream path, so its extra bases lie past the path's indices.
void SeqKmerGraphDanglingChainMerger::pathBases(const std::vector<Vertex>& path, bool expandSource,
                                                std::string& bases) {
    // A head's path runs upstream, so its bases are read upstream too: the
    // whole k-mer of the open end goes in from its last base to its first,
    // which keeps each string one sequence read backwards and lets the
    // mismatch of a variant inside that k-mer be found.
    for (Vertex v : path) {
        const Kmer& k = *v->data.kmer;
        if (expandSource && v->in.empty())
            for (size_t i = k.length; i-- > 0;) bases.push_back(k.bases[i]);
        else
            bases.push_back(k.bases[k.length - 1]);
    }
}

void SeqKmerGraphDanglingChainMerger::collectReferencePath(Vertex start, bool upwards,
                                                           const std::vector<Edge>& excludedEdges,
                                                           std::vector<Vertex>& path) {
    // Bounded by the vertex count, so a reference loop cannot hold it forever.
    for (Vertex cur = start; cur && path.size() <= graph->vertexCount();) {
        path.push_back(cur);
        Vertex next = nullptr;
        if (upwards) {
            for (Edge e : cur->in)
                if (e->data.isRef) {
                    next = e->source;
                    break;
                }
        } else {
            for (Edge e : cur->out)
                if (e->data.isRef) {
                    next = e->target;
                    break;
                }
            // Where the reference edges end, a downward walk goes on over a sole remaining
            // out-edge. The excluded edges lead into the branch, which must not be taken for the
            // reference.
            if (!next) {
                Edge only = nullptr;
                int n = 0;
                for (Edge e : cur->out)
                    if (std::find(excludedEdges.begin(), excludedEdges.end(), e) == excludedEdges.end()) {
                        only = e;
                        ++n;
                    }
                if (n == 1) next = only->target;
            }
        }
        cur = next;
    }
}

bool SeqKmerGraphDanglingChainMerger::align(DanglingChainMergeHelper& r) {
    // Both strings hold at least the branch's first vertex; an empty one has
    // nothing to align.
    if (r.refBases.empty() || r.branchBases.empty()) return false;
    static const SMITHWATERMAN::Parameters params(25, -50, -110, -6);
    r.cigar.clear();
    SMITHWATERMAN::SWPairwiseAlignmentResult res;
    res.reset(&r.cigar);
    SMITHWATERMAN::SWPairwiseAlignment(SMITHWATERMAN::LEADING_GAP_OVERHANG)
        .align(res, r.refBases.data(), static_cast<int>(r.refBases.size()), r.branchBases.data(),
               static_cast<int>(r.branchBases.size()), params);
    // A closing deletion only says that the reference path runs on past the branch. Without it the
    // alignment ends at the last reference base used, from which mergeDanglingTail counts back.
    if (!r.cigar.empty() && Cigar::getOp(r.cigar.back()) == D) r.cigar.pop_back();
    return true;
}

// Up to three elements leave room for one gap between two matches: 5M1I10M passes, 5M1D3M2I4M does
// not. An empty alignment is refused here too.
bool SeqKmerGraphDanglingChainMerger::cigarMergeable(const Cigar& c, bool firstMustBeMatch,
                                                     bool lastMustBeMatch) {
    if (c.empty() || c.size() > 3) return false;
    if (firstMustBeMatch && Cigar::getOp(c.front()) != M) return false;
    if (lastMustBeMatch && Cigar::getOp(c.back()) != M) return false;
    return true;
}

int SeqKmerGraphDanglingChainMerger::lastMismatch(const std::string& a, const std::string& b,
                                                  int length) const {
    // Unless maxHeadMismatches is positive, kmerSize 10 and length 25 allow two mismatches: at 3
    // and 12 the result is 12, and a third gives -1, as does having none.
    const int allowed = maxHeadMismatches > 0 ? maxHeadMismatches : std::max(1, length / graph->kmerSize);
    int count = 0, last = -1;
    for (int j = 0; j < length; ++j) {
        if (a[static_cast<size_t>(j)] == b[static_cast<size_t>(j)]) continue;
        if (++count > allowed) return -1;
        last = j;
    }
    return last;
}

// Tails.

void SeqKmerGraphDanglingChainMerger::recoverDanglingTails(int pruneFactor, int minBranchLength) {
    for (Vertex v : graph->vertices())
        if (v->out.empty() && !KmerGraphUtil::isReferenceEnd(*graph, v))
            recoverDanglingTail(v, pruneFactor, minBranchLength);
}

int SeqKmerGraphDanglingChainMerger::recoverDanglingTail(Vertex v, int pruneFactor, int minBranchLength) {
    QV_CHECK(graph->out_degree(v) == 0);
    DanglingChainMergeHelper r;
    if (!alignTailToReference(v, pruneFactor, minBranchLength, r)) return 0;
    if (!cigarMergeable(r.cigar, false, true)) return 0;
    return mergeDanglingTail(r);
}

bool SeqKmerGraphDanglingChainMerger::traceTailToBranchPoint(Vertex v, int pruneFactor,
                                                             std::vector<Vertex>& path) {
    Vertex cur = v;
    // Bounded by the vertex count, for graphs that still hold a loop.
    for (size_t steps = 0; cur->in.size() == 1 && cur->out.size() <= 1 && steps <= graph->vertexCount();
         ++steps) {
        Edge e = cur->in[0];
        // e leads into cur, so a weak edge drops cur and all that was collected downstream of it.
        // In B->X->Y->v with X->Y too weak, the path ends as B, X.
        if (pruneWeightOf(e->data) < pruneFactor)
            path.clear();
        else
            path.push_back(cur);
        cur = e->source;
    }
    path.push_back(cur);
    if (cur->out.size() < 2) {
        path.clear();
        return false;
    }
    std::reverse(path.begin(), path.end());
    return true;
}

bool SeqKmerGraphDanglingChainMerger::alignTailToReference(Vertex v, int pruneFactor, int minBranchLength,
                                                           DanglingChainMergeHelper& r) {
    if (!traceTailToBranchPoint(v, pruneFactor, r.branchPath)) return false;
    if (r.branchPath.empty() || KmerGraphUtil::isReferenceStart(*graph, r.branchPath[0])) return false;
    // The size includes the branch point. At least two vertices remain whatever minBranchLength
    // is, which the access to branchPath[1] below needs.
    if (static_cast<size_t>(std::max(minBranchLength, 1)) >= r.branchPath.size()) return false;
    const std::vector<Edge> excluded(r.branchPath[1]->in.begin(), r.branchPath[1]->in.end());
    collectReferencePath(r.branchPath[0], false, excluded, r.refPath);
    pathBases(r.refPath, false, r.refBases);
    pathBases(r.branchPath, false, r.branchBases);
    return align(r);
}

int SeqKmerGraphDanglingChainMerger::mergeDanglingTail(DanglingChainMergeHelper r) {
    const uint32_t lastElement = r.cigar.back();
    QV_CHECK(Cigar::getOp(lastElement) == CigarOperator::M);
    const int refLength = refLengthOf(r.cigar), lastRef = refLength - 1;
    if (lastRef < 0) return 0;
    // Example: branch ACGTTA against reference ACCTTAGG, aligned as 6M. Counting back, TTA
    // matches, so m is 3, branchIndex 6 - 3 - 1 = 2 and refIndex 5 - 3 + 1 = 3: the edge runs from
    // the branch's G to the first T of the reference.
    int matches = 0;
    for (int b = static_cast<int>(r.branchBases.size()) - 1, f = lastRef;
         b >= 0 && f >= 0 && f < static_cast<int>(r.refBases.size()) && r.branchBases[b] == r.refBases[f];
         --b, --f)
        ++matches;
    const int m = std::min(matches, static_cast<int>(Cigar::getLength(lastElement)));
    if (m == 0) return 0;
    const int branchIndex = std::max(0, readLengthOf(r.cigar) - m - 1);
    int refIndex = lastRef - m + 1;
    // When the branch matches in full after a leading deletion, branchIndex is held at 0, which
    // already pairs with refIndex. For 2D3M branch base 0 is reference base 2, so the edge must go
    // to 3.
    if (Cigar::getOp(r.cigar.front()) == D &&
        static_cast<int>(Cigar::getLength(r.cigar.front())) + m == refLength)
        ++refIndex;
    // refPath[0] is the branch point itself; an edge back to it would close a cycle.
    if (refIndex == 0) return 0;
    if (static_cast<size_t>(branchIndex) >= r.branchPath.size() ||
        static_cast<size_t>(refIndex) >= r.refPath.size())
        return 0; // a merge point outside the paths: nothing to join
    addRecoveryEdge(*graph, r.branchPath[branchIndex], r.refPath[refIndex]);
    return 1;
}

// Heads.

void SeqKmerGraphDanglingChainMerger::recoverDanglingHeads(int pruneFactor, int minBranchLength) {
    // Heads are listed before the first merge because attachDanglingHead adds vertices, which must
    // not be taken for heads in turn.
    std::vector<Vertex> heads;
    for (Vertex v : graph->vertices())
        if (v->in.empty() && !KmerGraphUtil::isReferenceStart(*graph, v)) heads.push_back(v);
    for (Vertex v : heads) recoverDanglingHead(v, pruneFactor, minBranchLength);
}

int SeqKmerGraphDanglingChainMerger::recoverDanglingHead(Vertex v, int pruneFactor, int minBranchLength) {
    DanglingChainMergeHelper r;
    if (!alignHeadToReference(v, pruneFactor, minBranchLength, r)) return 0;
    if (!cigarMergeable(r.cigar, true, false)) return 0;
    return mergeDanglingHead(r);
}

bool SeqKmerGraphDanglingChainMerger::traceHeadToReference(Vertex v, int pruneFactor,
                                                           std::vector<Vertex>& path) {
    Vertex cur = v;
    for (size_t steps = 0; !cur->data.isRef && cur->out.size() == 1 && steps <= graph->vertexCount();
         ++steps) {
        Edge e = cur->out[0];
        if (pruneWeightOf(e->data) < pruneFactor)
            path.clear();
        else
            path.push_back(cur);
        cur = e->target;
    }
    path.push_back(cur);
    // Reversed, the path starts at the reference vertex and runs upstream, the way
    // collectReferencePath goes for heads.
    std::reverse(path.begin(), path.end());
    return cur->data.isRef;
}

bool SeqKmerGraphDanglingChainMerger::alignHeadToReference(Vertex v, int pruneFactor, int minBranchLength,
                                                           DanglingChainMergeHelper& r) {
    if (!traceHeadToReference(v, pruneFactor, r.branchPath)) return false;
    if (KmerGraphUtil::isReferenceEnd(*graph, r.branchPath[0])) return false;
    if (minBranchLength >= static_cast<int>(r.branchPath.size())) return false;
    collectReferencePath(r.branchPath[0], true, {}, r.refPath);
    pathBases(r.refPath, true, r.refBases);
    pathBases(r.branchPath, true, r.branchBases);
    return align(r);
}

int SeqKmerGraphDanglingChainMerger::mergeDanglingHead(DanglingChainMergeHelper& r) {
    const uint32_t firstElement = r.cigar.front();
    QV_CHECK(Cigar::getOp(firstElement) == CigarOperator::M);
    const int L = static_cast<int>(Cigar::getLength(firstElement));
    if (L == 0) return 0;
    // Both strings cover the first element of the alignment.
    if (L > static_cast<int>(std::min(r.branchBases.size(), r.refBases.size()))) return 0;
    // Within the first M both strings advance together, so one index serves both. last is the
    // mismatch furthest upstream, and the branch is entered there from the reference vertex just
    // above it: with last = 4, refPath[5] is joined to branchPath[4].
    const int last = lastMismatch(r.branchBases, r.refBases, L);
    if (last <= 0 || last >= static_cast<int>(r.refPath.size()) - 1) return 0;
    // Here the mismatch lies inside the whole k-mer of the open end, where no vertex stands yet.
    // With 5 vertices and last = 7, count is 4: one vertex is replaced by four, which makes 8, so
    // branchPath[7] exists.
    if (last >= static_cast<int>(r.branchPath.size()) &&
        !attachDanglingHead(r, last - static_cast<int>(r.branchPath.size()) + 2))
        return 0;
    addRecoveryEdge(*graph, r.refPath[static_cast<size_t>(last) + 1],
                    r.branchPath[static_cast<size_t>(last)]);
    return 1;
}

bool SeqKmerGraphDanglingChainMerger::attachDanglingHead(DanglingChainMergeHelper& r, int count) {
    const size_t refIndex = r.branchPath.size() - 1 + static_cast<size_t>(count);
    // The refusals all come before the first change, so a false result leaves graph and paths as
    // they were.
    if (refIndex >= r.refPath.size()) return false;
    // The new k-mers are cut from count reference bases before the head's
    // k-mer; more than a k-mer's worth would read past that text.
    if (count < 1 || count > graph->kmerSize) return false;
    Vertex h = r.branchPath.back();
    if (h->out.empty()) return false;
    r.branchPath.pop_back();
    const size_t k = static_cast<size_t>(graph->kmerSize);
    const Kmer& rk = *r.refPath[refIndex]->data.kmer;
    const Kmer& hk = *h->data.kmer;
    auto text = std::make_unique<std::string>(rk.bases, std::min(static_cast<size_t>(count), rk.length));
    text->append(hk.bases, hk.length);
    // The new vertices point to k-mers rather than hold bases, so the factory takes over the text
    // to keep it beyond this call.
    const std::string& bases = kmerFactory->keepText(std::move(text));
    Edge first = h->out[0];
    Vertex prev = first->target;
    const int w = first->data.multiplicity;
    graph->removeEdge(first);
    // Windows are cut from the old head upwards. With count = 2 the text is r0 r1 h0 h1 and so on:
    // i = 2 gives the head's own k-mer again, on a new vertex, and i = 1 starts at r1, one step
    // upstream.
    for (int i = count; i >= 1; --i) {
        const char* kb = bases.data() + i;
        const int id = kmerFactory->internKmer(kb, k, kmerHash(kb, k)).first;
        MultiSampleKmerVertex v;
        v.kmer = kmerFactory->kmer(id);
        v.kmerId = id;
        v.id = graph->idFactory.take();
        Vertex nv = graph->addVertex(v);
        auto e = graph->createEdge(false, 1);
        Edge added = graph->addEdge(nv, prev, *e);
        // Only the total takes over the old count; the prune weight stays 1 from createEdge.
        added->data.multiplicity = w;
        r.branchPath.push_back(nv);
        prev = nv;
    }
    return true;
}

} // namespace GRAPH
} // namespace quiravel
