// Compaction of a sequence graph: chains zipped into single vertices,
// diamonds and tails with shared ends factored into shared vertices, common
// suffixes of predecessors split off and merged. Every rewrite keeps the
// sequences spelled by the graph's paths; the order in which candidates are
// found (vertex-list order, then edge order) decides the final shape, and new
// vertices take the next ids of the graph's counter, so the same input always
// gives the same graph and the same dot names.
//
// The graphs belong to one assembly task on one thread; the only shared
// object is the "SeqGraphUtil" logger.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/SeqStringGraph.h"

namespace quiravel {
namespace GRAPH {

using SVertex = SeqStringGraph::Vertex;

// The prefix and (non-overlapping) suffix all the vertices' sequences share.
void commonPrefixAndSuffix(SeqStringGraph& graph, const std::vector<SVertex>& vertices, std::string& prefix,
                           std::string& suffix);

// Factors the common prefix and suffix of sibling vertices into one prefix
// and one suffix vertex with one middle vertex per sibling. `toSplits` stays
// the caller's and must outlive the object.
class SplitSharedSequence {
public:
    SplitSharedSequence(SeqStringGraph& graph, std::vector<SVertex>& toSplitsArg);
    virtual ~SplitSharedSequence() = default;

    void makeSplitGraph();
    // Replaces the siblings in the graph by the split graph, below top and
    // above bottom (either may be null).
    void update(SVertex top, SVertex bottom);

    SeqStringGraph& graph;
    std::string prefix;
    std::string suffix;
    SVertex prefixV = nullptr; // in splitGraph
    SVertex suffixV = nullptr;
    std::vector<SVertex>& toSplits;
    std::unique_ptr<SeqStringGraph> splitGraph;
    std::list<SVertex> middles;
};

struct SplitCommonSuffix {
    // Cuts the suffix all of v's predecessors share off each of them.
    static bool split(SeqStringGraph& graph, SVertex v);
};

bool zipGraph(SeqStringGraph& graph);
void collectChain(SeqStringGraph& graph, SVertex start, std::vector<SVertex>& chain);
bool mergeChain(SeqStringGraph& graph, const std::vector<SVertex>& chain);
SeqStringVertex makeChainVertex(SeqStringGraph& graph, const std::vector<SVertex>& chain);
bool mergeDiamonds(SeqStringGraph& graph);
bool mergeTails(SeqStringGraph& graph);
bool splitCommonSuffices(SeqStringGraph& graph);
bool mergeCommonSuffices(SeqStringGraph& graph);
bool simplifyVertex(SeqStringGraph& graph, SVertex v);
bool predecessorsMergeable(SeqStringGraph& graph, SVertex v, const std::vector<SVertex>& preds);
// Stage dump to standard error when toStderr.
void printGraph(SeqStringGraph& graph, const std::string& name, bool toStderr);

// One simplification cycle; stops at the first step that changes the graph.
// With debug the stages are dumped to standard error; the steps stay the
// same, so debugging never changes the result.
bool simplifyGraphCycle(SeqStringGraph& graph, int cycle, const std::string& prefix, bool debug);
// Cycles until nothing changes; false when the 101-cycle limit was hit.
bool simplifyGraph(bool debug, SeqStringGraph& graph, const std::string& prefix, int maxCycles);

// A copy with the same ids, for the repeat test of simplifyGraph.
std::unique_ptr<SeqStringGraph> snapshotGraph(const SeqStringGraph& graph);
bool sameGraph(const SeqStringGraph& a, const SeqStringGraph& b);

} // namespace GRAPH
} // namespace quiravel
