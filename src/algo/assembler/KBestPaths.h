// The k best paths of a sequence graph from its reference source to its
// reference sink, scored by the log10 of the share of weight each edge takes
// among the edges of its vertex that lead to the sink. Each vertex's list is
// computed once (at most maxPaths entries) and merged lazily from its
// children's lists through a heap whose order is fixed by integer keys, so
// equal inputs give equal outputs. The walk uses an explicit stack, so graphs
// of any size fit a worker's stack; a graph with a cycle has no paths.
#pragma once

#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/assembler/SeqStringGraph.h"

namespace quiravel {
namespace GRAPH {

// Renumbers the vertices' ids 0, 1, ... in vertex order. False (and no paths)
// when the graph has no reference source or sink, or holds a cycle.
bool findKBestPaths(SeqStringGraph& graph, int maxPaths, std::vector<HaplotypeInfo>& paths, bool debug);

} // namespace GRAPH
} // namespace quiravel
