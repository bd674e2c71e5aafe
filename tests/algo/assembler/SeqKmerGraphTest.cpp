#include "algo/assembler/SeqKmerGraph.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestUtil.h"

namespace quiravel {
namespace GRAPH {
namespace {

// A k-mer graph over the k-mers of `text` (k-mer size k), one vertex per
// distinct k-mer and one reference edge per step.
struct KmerChain {
    std::string text; // the k-mers point into it
    KMerFactory kmers;
    IdFactory ids;
    SeqKmerGraph g;
    std::vector<SeqKmerGraph::Vertex> byId;
    KmerChain(const std::string& t, int k, bool ref) : text(t), g(k, ids, 1) {
        SeqKmerGraph::Vertex prev = nullptr;
        for (size_t i = 0; i + k <= text.size(); ++i) {
            auto [id, fresh] = kmers.internKmer(text.data() + i, k, kmerHash(text.data() + i, k));
            if (fresh) {
                MultiSampleKmerVertex v;
                v.kmer = kmers.kmer(id);
                v.kmerId = id;
                v.isRef = ref;
                v.id = ids.take();
                byId.push_back(g.addVertex(v));
            }
            if (prev) g.addEdge(prev, byId[id], *g.createEdge(ref, 1));
            prev = byId[id];
        }
    }
    std::string dot() {
        std::ostringstream s;
        printDot(g, s, 2, true);
        return s.str();
    }
};

TEST(KMerFactory, InternsByContentWithDenseIdsAndRollingHash) {
    const std::string a = "ACGTACGTTT", b = "xxACGTAyy";
    KMerFactory f;
    EXPECT_EQ(f.internKmer(a.data(), 5, kmerHash(a.data(), 5)), std::make_pair(0, true));
    EXPECT_EQ(f.internKmer(a.data() + 1, 5, kmerHash(a.data() + 1, 5)), std::make_pair(1, true));
    // The same bases at another address.
    EXPECT_EQ(f.internKmer(b.data() + 2, 5, kmerHash(b.data() + 2, 5)), std::make_pair(0, false));
    EXPECT_EQ(f.kmerCount(), 2u);
    EXPECT_EQ(f.kmer(0)->bases, a.data());
    // Hash: signed bytes times powers of 33, rolled one base on.
    EXPECT_EQ(kmerHash("AC", 2), uint64_t('A') * 33 + 'C');
    const uint64_t p = kmerPow33(5);
    EXPECT_EQ(kmerHashRoll(kmerHash(a.data(), 5), a[0], a[5], p), kmerHash(a.data() + 1, 5));
    const char neg[] = {char(0xC8), 'A', 'C'};
    EXPECT_EQ(kmerHash(neg, 3), uint64_t(int64_t(-56)) * 33 * 33 + uint64_t('A') * 33 + 'C');
    // Past one block of kmers, earlier ones stay where they were.
    const std::string many = testutil::lcgText(4000, 7, "ACGT");
    const Kmer* first = f.kmer(0);
    for (size_t i = 0; i + 12 <= many.size(); ++i)
        f.internKmer(many.data() + i, 12, kmerHash(many.data() + i, 12));
    EXPECT_GT(f.kmerCount(), 600u);
    EXPECT_EQ(f.kmer(0), first);
    EXPECT_EQ(f.entry(5).nextKmerId[4], -1);
}

TEST(MultiSampleEdge, PerSampleWeights) {
    struct Case {
        size_t capacity, initial;
        std::vector<size_t> samples; // added per sample, then flushed
        size_t pruneWeight;
        int multiplicity;
    };
    const Case cases[] = {
        {1, 1, {2}, 3, 3},
        {1, 1, {2, 1}, 3, 4},
        {2, 1, {4, 2, 7}, 5, 14},
        {3, 0, {1, 1}, 0, 2},
    };
    for (const auto& c : cases) {
        MultiSampleEdge e(false, c.initial, c.capacity);
        for (size_t n : c.samples) {
            e.countTraversal(n);
            e.flushSample();
            EXPECT_EQ(e.sampleMultiplicity, 0u);
        }
        EXPECT_EQ(e.pruneWeight(), c.pruneWeight) << c.capacity << " " << c.samples.size();
        EXPECT_EQ(e.multiplicity, c.multiplicity);
    }
    // A copy starts over from the source's totals.
    MultiSampleEdge a(true, 1, 2);
    a.countTraversal(9);
    a.flushSample();
    MultiSampleEdge b = a;
    EXPECT_TRUE(b.isRef);
    EXPECT_EQ(b.multiplicity, 10);
    EXPECT_EQ(b.pruneWeight(), 10u);
    EXPECT_EQ(b.singleSampleCapacity, 2u);
    EXPECT_EQ(b.label(), "10/10");
    EXPECT_EQ(SimpleEdge(7, false).label(), "7");
}

TEST(SeqKmerGraph, ConversionToSequenceGraph) {
    // ACGTA then CGTAC: the first keeps its k-mer, the second only its C.
    KmerChain ref("ACGTAC", 5, true);
    IdFactory sids;
    auto s = ref.g.toSeqStringGraph(sids);
    ASSERT_EQ(s->vertexCount(), 2u);
    ASSERT_EQ(s->edgeCount(), 1u);
    auto vs = s->vertices();
    EXPECT_EQ((*s)[vs[0]].sequence, "ACGTA");
    EXPECT_EQ((*s)[vs[1]].sequence, "C");
    EXPECT_TRUE((*s)[vs[0]].isRef && (*s)[vs[1]].isRef);
    EXPECT_TRUE((*s)[s->edges()[0]].isRef);
    EXPECT_EQ(s->get_ref_source(), nullptr);
    EXPECT_EQ(s->get_ref_sink(), nullptr);
    EXPECT_EQ(s->toString(), "SeqBaseGraph_kmerSize=5_");
    EXPECT_EQ(ref.g.edgeCount(), 1u); // the k-mer graph is unchanged

    // Without edges every vertex keeps its whole k-mer.
    KmerChain lone("ACGTACGT", 5, false);
    for (auto e : lone.g.edges()) lone.g.removeEdge(e);
    auto t = lone.g.toSeqStringGraph(sids);
    std::vector<std::string> seqs;
    for (auto& v : t->vertexNodes()) seqs.push_back(v.data.sequence);
    EXPECT_EQ(seqs, (std::vector<std::string>{"ACGTA", "CGTAC", "GTACG", "TACGT"}));
    EXPECT_EQ((*t)[t->vertices()[0]].id, 2); // ids continue in the shared factory
}

TEST(SeqKmerGraph, RemovalKeepsOrderAndDotText) {
    // AAAAA repeats: the vertex has an edge to itself.
    KmerChain g("ACGTTAAAAAAC", 5, false);
    auto self = g.byId[g.kmers.internKmer("AAAAA", 5, kmerHash("AAAAA", 5)).first];
    ASSERT_NE(SeqKmerGraph::findEdge(self, self), nullptr);
    const size_t edges = g.g.edgeCount();
    EXPECT_TRUE(g.g.removeVertex(self));
    EXPECT_FALSE(g.g.removeVertex(SeqKmerGraph::null_vertex()));
    EXPECT_EQ(g.g.edgeCount(), edges - 3); // in, self, out
    g.g[g.g.edges()[0]].multiplicity = 0;
    g.g[g.g.edges()[0]].isRef = true;
    // The vertex that lost its in-edge now shows its whole k-mer.
    EXPECT_EQ(g.dot(), "digraph assemblyGraphs {\n"
                       "\tMV_0_ACGTT -> MV_1_CGTTA [label=\"0/1\"];\n"
                       "\tMV_0_ACGTT -> MV_1_CGTTA [color=red];\n"
                       "\tMV_1_CGTTA -> MV_2_GTTAA [style=dotted,color=grey,label=\"1/1\"];\n"
                       "\tMV_2_GTTAA -> MV_3_TTAAA [style=dotted,color=grey,label=\"1/1\"];\n"
                       "\tMV_3_TTAAA -> MV_4_TAAAA [style=dotted,color=grey,label=\"1/1\"];\n"
                       "\tMV_0_ACGTT [label=\"ACGTT\",shape=box]\n"
                       "\tMV_1_CGTTA [label=\"A\",shape=box]\n"
                       "\tMV_2_GTTAA [label=\"A\",shape=box]\n"
                       "\tMV_3_TTAAA [label=\"A\",shape=box]\n"
                       "\tMV_4_TAAAA [label=\"A\",shape=box]\n"
                       "\tMV_6_AAAAC [label=\"AAAAC\",shape=box]\n"
                       "}\n");
    // Prune factor 0 never greys; the plain view has no grey either.
    std::ostringstream a, b;
    printDot(g.g, a, 0, false);
    printDot(g.g, b);
    EXPECT_EQ(a.str().find("grey"), std::string::npos);
    EXPECT_EQ(b.str().find("grey"), std::string::npos);
    EXPECT_EQ(a.str().find("digraph"), std::string::npos);
}

TEST(SeqStringGraph, MergeRuleAndDumps) {
    IdFactory ids(10);
    SeqStringGraph g(3, ids);
    auto a = g.addSeqVertex("ACG"), b = g.addSeqVertex("T", false, '+');
    auto e = g.addOrMergeEdge(a, b, SimpleEdge(2, false));
    EXPECT_EQ(g.addOrMergeEdge(a, b, SimpleEdge(3, true)), e);
    EXPECT_EQ(g[e].multiplicity, 5);
    EXPECT_TRUE(g[e].isRef);
    EXPECT_FALSE(g[a].isRef); // a merge leaves the vertices alone
    g.addOrMergeEdge(b, a, SimpleEdge(1, true));
    EXPECT_TRUE(g[a].isRef && g[b].isRef);
    EXPECT_EQ(g.edgeCount(), 2u);

    const std::string path = testutil::tempPath("g.dot");
    dumpGraph(g, path, true, 0, 2);
    const std::string want = "digraph assemblyGraphs {\n"
                             "\tSV_10_ACG -> SV_11_T [label=\"5\"];\n"
                             "\tSV_10_ACG -> SV_11_T [color=red];\n"
                             "\tSV_11_T -> SV_10_ACG [style=dotted,color=grey,label=\"1\"];\n"
                             "\tSV_11_T -> SV_10_ACG [color=red];\n"
                             "\tSV_10_ACG [label=\"ACG\",shape=box]\n"
                             "\tSV_11_T [label=\"T+\",shape=box]\n"
                             "}\n";
    EXPECT_EQ(testutil::readFile(path), want);
    if (testutil::haveTool("dot")) testutil::expectRun("dot -Tsvg " + path + " -o /dev/null");
}

TEST(SeqBaseGraphDeathTest, KmerSizeBelowOne) {
    IdFactory ids;
    EXPECT_DEATH(SeqStringGraph(0, ids), "kmerSize >= 1");
    EXPECT_DEATH(MultiSampleEdge(false, 1, 0), "singleSampleCapacity > 0");
}

} // namespace
} // namespace GRAPH
} // namespace quiravel
