/*
 * Builds the graph's vertices and edges and writes the result as dot text. Ids are drawn from the
 * graph's idFactory, so they run on across graphs that share one, and printDot builds its node
 * names from them. dumpGraph sends the same text to a file, to standard error, to both or to
 * neither.
 */
#include "algo/assembler/SeqStringGraph.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "base/Check.h"

namespace quiravel {
namespace GRAPH {

void requireKmerSize(int kmerSize) {
    QV_CHECK(kmerSize >= 1);
}

SeqStringGraph::Vertex SeqStringGraph::addSeqVertex(std::string sequence, bool isRef, char mark) {
    SeqStringVertex v;
    v.sequence = std::move(sequence);
    v.mark = mark;
    v.isRef = isRef;
    v.id = idFactory.take();
    return addVertex(std::move(v));
}

SeqStringGraph::Edge SeqStringGraph::addOrMergeEdge(Vertex source, Vertex target, const SimpleEdge& edge) {
    if (Edge e = findEdge(source, target)) {
        (*this)[e].multiplicity += edge.multiplicity;
        // The flag is only raised here: a plain edge merged into a reference edge leaves it
        // reference. Multiplicities 2 and 3 give 5.
        if (edge.isRef) (*this)[e].isRef = true;
        return e;
    }
    Edge e = addEdge(source, target, SimpleEdge(edge.multiplicity, edge.isRef));
    if (edge.isRef) {
        (*this)[source].isRef = true;
        (*this)[target].isRef = true;
    }
    return e;
}

namespace {

// The id keeps vertices with equal sequences apart: id 7 with ACG gives SV_7_ACG.
std::string dotName(const SeqStringVertex& v) {
    return "SV_" + std::to_string(v.id) + "_" + v.sequence;
}

} // namespace

void printDot(const SeqStringGraph& g, std::ostream& out, int pruneFactor, bool writeHeader) {
    if (writeHeader) out << "digraph assemblyGraphs {\n";
    for (const auto& e : g.edgeNodes()) {
        const std::string s = dotName(e.source->data), t = dotName(e.target->data);
        out << '\t' << s << " -> " << t << " [";
        // A multiplicity of 0 is not greyed, and a pruneFactor of 1 or less greys nothing.
        if (e.data.multiplicity > 0 && e.data.multiplicity < pruneFactor) out << "style=dotted,color=grey,";
        out << "label=\"" << e.data.label() << "\"];\n";
        // A reference edge is written twice, so dot draws a red arrow beside the labelled one.
        if (e.data.isRef) out << '\t' << s << " -> " << t << " [color=red];\n";
    }
    for (const auto& v : g.vertexNodes()) {
        out << '\t' << dotName(v.data) << " [label=\"" << v.data.sequence;
        if (v.data.mark) out << v.data.mark;
        out << "\",shape=box]\n";
    }
    if (writeHeader) out << "}\n";
}

void dumpGraph(const SeqStringGraph& g, const std::string& path, bool graphOutput, int debugFlags,
               int pruneFactor) {
    if (graphOutput) {
        std::ofstream f(path, std::ios::trunc);
        if (f) printDot(g, f, pruneFactor, true);
    }
    if (debugFlags & 4) {
        std::cerr << "C " << path << "\n" << std::flush;
        printDot(g, std::cerr, pruneFactor, true);
    }
}

} // namespace GRAPH
} // namespace quiravel
