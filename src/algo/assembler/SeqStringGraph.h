// The sequence graph: vertices hold runs of bases, edges count the sequences
// that cross them. It is made from a k-mer graph (SeqKmerGraph::
// toSeqStringGraph), simplified, and searched for haplotype paths. Every
// rewiring joins edges through addOrMergeEdge, so a pair of vertices never
// gets a second edge by accident.
#pragma once

#include <ostream>
#include <string>

#include "algo/assembler/SeqBaseGraph.h"

namespace quiravel {
namespace GRAPH {

class SimpleEdge {
public:
    SimpleEdge() = default;
    SimpleEdge(int multiplicity, bool isRef) : multiplicity(multiplicity), isRef(isRef) {}
    virtual ~SimpleEdge() = default;
    SimpleEdge(const SimpleEdge&) = default;
    SimpleEdge& operator=(const SimpleEdge&) = default;
    // The multiplicity in decimal.
    virtual std::string label() const { return std::to_string(multiplicity); }

    int multiplicity = 0;
    bool isRef = false;
};

struct SeqStringVertex {
    std::string sequence;
    char mark = 0; // appended to the dot label when not 0
    bool isRef = false;
    int id = -1;
};

class SeqStringGraph : public SeqBaseGraph<SeqStringVertex, SimpleEdge> {
public:
    SeqStringGraph(int kmerSize, IdFactory& ids) : SeqBaseGraph(kmerSize, ids) {}

    // A new vertex with the next id.
    Vertex addSeqVertex(std::string sequence, bool isRef = false, char mark = 0);

    // Adds `edge`'s multiplicity and reference flag to the first source ->
    // target edge, or adds a new edge (marking both vertices as reference when
    // the edge is).
    Edge addOrMergeEdge(Vertex source, Vertex target, const SimpleEdge& edge);
};

// Dot text of the graph; edges with 0 < multiplicity < pruneFactor are grey.
void printDot(const SeqStringGraph& g, std::ostream& out, int pruneFactor, bool writeHeader);
// Debugging dumps: to `path` when graphOutput, and to standard error with
// debug bit 4.
void dumpGraph(const SeqStringGraph& g, const std::string& path, bool graphOutput, int debugFlags,
               int pruneFactor);

} // namespace GRAPH
} // namespace quiravel
