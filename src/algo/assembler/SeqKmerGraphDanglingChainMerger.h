// Reconnects the dangling branches of a pruned k-mer graph: a tail that
// leaves a branch point and ends nowhere, or a head that starts nowhere and
// runs into the reference path. The branch's bases are aligned against the
// bases of the neighbouring reference path and, when the alignment has the
// right shape, one edge joins the branch back into the reference (extending
// a short head with new k-mer vertices first), so that the branch's variant
// can appear on a source-to-sink path.
//
// The merger owns nothing: the graph and its KMerFactory are the caller's,
// and both outlive it. It runs on the assembling thread, on graphs that
// passed the cycle test.
#pragma once

#include <string>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/SeqKmerGraph.h"

namespace quiravel {
namespace GRAPH {

class SeqKmerGraphDanglingChainMerger {
public:
    using Vertex = SeqKmerGraph::Vertex;
    using Edge = SeqKmerGraph::Edge;

    struct DanglingChainMergeHelper {
        std::vector<Vertex> branchPath; // tails: branch point first; heads: joining vertex first
        std::vector<Vertex> refPath;
        std::string branchBases;
        std::string refBases;
        Cigar cigar; // branchBases against refBases
    };

    SeqKmerGraphDanglingChainMerger(SeqKmerGraph& g, KMerFactory& f) : kmerFactory(&f), graph(&g) {}

    void recoverDanglingTails(int pruneFactor, int minBranchLength);
    int recoverDanglingTail(Vertex v, int pruneFactor, int minBranchLength);
    int mergeDanglingTail(DanglingChainMergeHelper record);
    void recoverDanglingHeads(int pruneFactor, int minBranchLength);
    int recoverDanglingHead(Vertex v, int pruneFactor, int minBranchLength);
    int mergeDanglingHead(DanglingChainMergeHelper& record);
    bool attachDanglingHead(DanglingChainMergeHelper& record, int count);

    bool traceTailToBranchPoint(Vertex v, int pruneFactor, std::vector<Vertex>& path);
    bool traceHeadToReference(Vertex v, int pruneFactor, std::vector<Vertex>& path);
    void collectReferencePath(Vertex start, bool upwards, const std::vector<Edge>& excludedEdges,
                              std::vector<Vertex>& path);
    void pathBases(const std::vector<Vertex>& path, bool expandSource, std::string& bases);
    bool alignTailToReference(Vertex v, int pruneFactor, int minBranchLength,
                              DanglingChainMergeHelper& record);
    bool alignHeadToReference(Vertex v, int pruneFactor, int minBranchLength,
                              DanglingChainMergeHelper& record);
    static bool cigarMergeable(const Cigar& cigar, bool firstMustBeMatch, bool lastMustBeMatch);
    int lastMismatch(const std::string& a, const std::string& b, int length) const;

    int maxHeadMismatches = -1; // 0 or less: derived from the length and the k-mer size
    KMerFactory* kmerFactory;
    SeqKmerGraph* graph;

private:
    bool align(DanglingChainMergeHelper& record);
};

} // namespace GRAPH
} // namespace quiravel
