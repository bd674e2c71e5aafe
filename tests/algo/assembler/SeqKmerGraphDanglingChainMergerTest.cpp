/*
 * Checks how a dangling branch is joined back to the reference path: where the connecting edge
 * goes, which cigar shapes are accepted, and how many mismatches are tolerated. The fixture
 * supplies 24 vertices, and mergeTail turns the first 12 into the branch and the rest into the
 * reference path.
 */
#include "algo/assembler/SeqKmerGraphDanglingChainMerger.h"

#include <gtest/gtest.h>

namespace quiravel {
namespace GRAPH {
namespace {

struct Fixture {
    std::string text = "ACGTTGCAAGGCTTACGATCGATCGGATCCATG";
    KMerFactory kmers;
    IdFactory ids;
    SeqKmerGraph g{3, ids, 1};
    SeqKmerGraphDanglingChainMerger merger{g, kmers};
    std::vector<SeqKmerGraph::Vertex> vs;
    // k changes only the graph's kmerSize, on which the mismatch allowance depends; the vertices
    // stay 3-mers.
    Fixture(int k = 3) {
        g.kmerSize = k;
        for (int i = 0; i < 24; ++i) {
            MultiSampleKmerVertex v;
            const int id = kmers.internKmer(text.data() + i, 3, kmerHash(text.data() + i, 3)).first;
            v.kmer = kmers.kmer(id);
            v.kmerId = id;
            v.id = ids.take();
            vs.push_back(g.addVertex(v));
        }
    }
    // The single edge added, as (branch index, ref index), or (-1, -1).
    std::pair<int, int> mergeTail(const char* cigar, const std::string& branch, const std::string& ref) {
        SeqKmerGraphDanglingChainMerger::DanglingChainMergeHelper r;
        r.branchPath.assign(vs.begin(), vs.begin() + 12);
        r.refPath.assign(vs.begin() + 12, vs.end());
        r.branchBases = branch;
        r.refBases = ref;
        r.cigar = Cigar(cigar);
        if (!merger.mergeDanglingTail(r)) return {-1, -1};
        // Relies on the newest edge being last in edges(). The reference path starts at vertex 12,
        // hence the subtraction.
        auto e = g.edges().back();
        return {int(std::find(vs.begin(), vs.end(), e->source) - vs.begin()),
                int(std::find(vs.begin(), vs.end(), e->target) - vs.begin()) - 12};
    }
};

TEST(SeqKmerGraphDanglingChainMerger, TailMergePoints) {
    Fixture f;
    // The last four bases agree, the fifth from the end differs.
    EXPECT_EQ(f.mergeTail("10M", "AAAAACCCCC", "TTTTTGCCCC"), std::make_pair(5, 6));
    Fixture g;
    // All eight bases match, but the edge still needs a branch vertex to start from, so it leaves
    // vertex 0. The two deleted bases shift the target to 0 + 1 + 2 = 3.
    EXPECT_EQ(g.mergeTail("2D8M", "CCCCCCCC", "GGCCCCCCCC"), std::make_pair(0, 3));
    Fixture h;
    EXPECT_EQ(h.mergeTail("5M", "AAAAT", "AAAAC"), std::make_pair(-1, -1)); // no matching end
}

TEST(SeqKmerGraphDanglingChainMerger, ShapesMismatchesAndEdges) {
    struct Case {
        const char* cigar;
        bool first, last, want;
    };
    // Three elements pass and five do not. The flags demand an M at the first or last element,
    // which 2I3M and 3M2I fail.
    const Case cases[] = {
        {"5M", false, true, true},    {"3M2I4M", true, true, true}, {"2M1I2M1D3M", false, false, false},
        {"3M2I", false, true, false}, {"2I3M", true, false, false},
    };
    for (auto& c : cases)
        EXPECT_EQ(SeqKmerGraphDanglingChainMerger::cigarMergeable(Cigar(c.cigar), c.first, c.last), c.want)
            << c.cigar;

    Fixture f(25);
    std::string a(30, 'A'), b = a;
    b[10] = 'C';
    EXPECT_EQ(f.merger.lastMismatch(a, b, 30), 10); // one mismatch allowed at k-mer size 25
    b[20] = 'C';
    EXPECT_EQ(f.merger.lastMismatch(a, b, 30), -1);
    std::string c = a;
    c[0] = 'C';
    EXPECT_EQ(f.merger.lastMismatch(a, c, 30), 0); // at position 0: no merge point

    // addEdge keeps an existing edge as it is.
    auto e1 = f.g.addEdge(f.vs[0], f.vs[1], MultiSampleEdge(false, 5, 1));
    // The second call returns the first edge: multiplicity stays 5, not 7 or 12, and the reference
    // flag passed here does not mark the source vertex.
    auto e2 = f.g.addEdge(f.vs[0], f.vs[1], MultiSampleEdge(true, 7, 1));
    EXPECT_EQ(e1, e2);
    EXPECT_EQ(f.g[e1].multiplicity, 5);
    EXPECT_FALSE(f.g[f.vs[0]].isRef);
}

} // namespace
} // namespace GRAPH
} // namespace quiravel
