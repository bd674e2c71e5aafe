/*
 * Checks the numeric helpers of KmerGraphUtil against known values and its pruning passes on tiny
 * 3-mer graphs. Each graph test describes vertices as texts and edges as index pairs, lets one
 * pass change the graph in place, and compares the vertices left, in the graph's own order, with
 * an expected string. Because the passes modify their graph, each run starts from a newly built
 * Fixture.
 */
#include "algo/assembler/SeqBaseGraphUtil.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quiravel {
namespace GRAPH {
namespace {

// A k-mer graph from vertex texts and (from, to, weight, isRef) edges; the
// weight is both the multiplicity and the prune weight.
struct Fixture {
    // Declared first and so destroyed last: the characters handed to internKmer outlive the
    // factory and the graph.
    std::vector<std::string> texts;
    KMerFactory kmers;
    IdFactory ids;
    // Built from ids, which must therefore be declared above it. The k-mer size is 3, so each text
    // needs three letters.
    SeqKmerGraph g{3, ids, 1};
    // Vertex handles in the order of texts; E::from and E::to index into this.
    std::vector<SeqKmerGraph::Vertex> v;
    struct E {
        int from, to, weight;
        bool ref;
    };
    Fixture(std::vector<std::string> t, const std::vector<E>& edges) : texts(std::move(t)) {
        for (auto& s : texts) {
            MultiSampleKmerVertex x;
            const int id = kmers.internKmer(s.data(), s.size(), kmerHash(s.data(), s.size())).first;
            x.kmer = kmers.kmer(id);
            x.kmerId = id;
            x.id = ids.take();
            v.push_back(g.addVertex(x));
        }
        // Runs after all vertices exist, since an edge may point to any index.
        for (auto& e : edges) g.addEdge(v[e.from], v[e.to], MultiSampleEdge(e.ref, e.weight, 1));
    }
    std::string vertices() {
        std::string s;
        for (auto& n : g.vertexNodes()) s += std::string(n.data.kmer->bases, 3) + " ";
        return s;
    }
};

TEST(SeqBaseGraphUtil, DigammaAndBranchLogOdds) {
    // digamma(1) is minus Euler's constant. Near zero the function behaves like that constant
    // minus 1/x, so 1e-6 gives about -1000000.577, and the tolerance is wider there to suit the
    // size of the value.
    EXPECT_NEAR(KmerGraphUtil::digamma(1.0), -0.5772156649, 1e-9);
    EXPECT_NEAR(KmerGraphUtil::digamma(49.0), 3.8815815102, 1e-9);
    EXPECT_NEAR(KmerGraphUtil::digamma(1e-6), -0.5772156649015329 - 1e6, 1e-3);
    struct Case {
        int others, own;
        double e, want;
    };
    // More reads on the other branches lower the odds: with 10 own reads, 0 others give 28.95 and
    // 10 others give 23.40. With one other read and no own read the result is -log10(2) at both
    // error rates, and with no reads at all it is 0.
    const Case cases[] = {
        {0, 10, 0.001, 28.95393},        {10, 1, 0.001, 0.87398},       {10, 10, 0.001, 23.40054},
        {1, 0, 0.001, -std::log10(2.0)}, {1, 0, 0.3, -std::log10(2.0)}, {0, 0, 0.01, 0.0},
    };
    for (auto& c : cases)
        EXPECT_NEAR(KmerGraphUtil::branchLogOdds(c.others, c.own, c.e), c.want, 5e-6)
            << c.others << " " << c.own;
    // The exponent is rounded to one decimal: log10(0.0015) is about -2.82, which becomes -2.8, a
    // rate of about 0.00158. 0.001 is already on a step and stays. Zero has no finite logarithm
    // and must come back as exactly 0.
    EXPECT_NEAR(KmerGraphUtil::quantizedErrorRate(0.0015), std::pow(10.0, -2.8), 1e-12);
    EXPECT_NEAR(KmerGraphUtil::quantizedErrorRate(0.001), 0.001, 1e-15);
    EXPECT_EQ(KmerGraphUtil::quantizedErrorRate(0.0), 0.0);
    EXPECT_DEATH(KmerGraphUtil::digamma(0.0), "x > 0.");
}

TEST(SeqBaseGraphUtil, LowWeightChains) {
    // Reference AAA-AAC-ACC-CCC with a side chain AAC-ACG-CGT-GTT.
    struct Case {
        std::vector<int> side;
        bool sideRef;
        int pruneFactor;
        std::string left;
    };
    // One edge that reaches the factor saves the whole chain (1, 1, 2 against 2), while 1, 1, 1
    // falls below it. A single reference edge protects a chain even at weight 0 against 100, and
    // factor 0 removes nothing because no weight here is below 0. The reference path survives
    // factor 2 although its edges weigh only 1.
    const Case cases[] = {
        {{1, 1, 2}, false, 2, "AAA AAC ACC CCC ACG CGT GTT "},
        {{1, 1, 1}, false, 2, "AAA AAC ACC CCC "},
        {{0, 0, 0}, true, 100, "AAA AAC ACC CCC ACG CGT GTT "},
        {{0, 0, 0}, false, 0, "AAA AAC ACC CCC ACG CGT GTT "},
    };
    for (auto& c : cases) {
        Fixture f({"AAA", "AAC", "ACC", "CCC", "ACG", "CGT", "GTT"}, {{0, 1, 1, true},
                                                                      {1, 2, 1, true},
                                                                      {2, 3, 1, true},
                                                                      {1, 4, c.side[0], c.sideRef},
                                                                      {4, 5, c.side[1], false},
                                                                      {5, 6, c.side[2], false}});
        f.g.set_ref_source(f.v[0]);
        KmerGraphUtil::pruneLowWeightChains(f.g, c.pruneFactor);
        EXPECT_EQ(f.vertices(), c.left) << c.pruneFactor;
    }
    // Isolated vertices go, in vertex order, unless they start the
    // reference; without a reference source the vertex left alone stays.
    Fixture lone({"AAA", "CCC"}, {{0, 1, 1, false}});
    // The only edge, weight 1, is below 2 and goes, which isolates both vertices. AAA is removed
    // first; CCC is then the last vertex and stays.
    KmerGraphUtil::pruneLowWeightChains(lone.g, 2);
    EXPECT_EQ(lone.vertices(), "CCC ");
    Fixture one({"AAA"}, {});
    KmerGraphUtil::pruneLowWeightChains(one.g, 2);
    EXPECT_EQ(one.vertices(), "AAA ");
    Fixture src({"AAA", "CCC"}, {{0, 1, 1, false}});
    src.g.set_ref_source(src.v[0]);
    // The same graph with AAA as reference source gives the opposite result: AAA is kept and CCC
    // goes.
    KmerGraphUtil::pruneLowWeightChains(src.g, 2);
    EXPECT_EQ(src.vertices(), "AAA ");
}

TEST(SeqBaseGraphUtil, AdaptivePruning) {
    // A bubble: reference AAA-AAC-ACC-CCC-CCG, a strong alternative
    // AAC-ACT-CTC-CCC and a single-read one AAC-ACA-CAC-CCC.
    auto make = [] {
        return std::make_unique<Fixture>(
            std::vector<std::string>{"AAA", "AAC", "ACC", "CCC", "CCG", "ACT", "CTC", "ACA", "CAC"},
            std::vector<Fixture::E>{{0, 1, 30, true},
                                    {1, 2, 15, true},
                                    {2, 3, 15, true},
                                    {3, 4, 30, true},
                                    {1, 5, 14, false},
                                    {5, 6, 14, false},
                                    {6, 3, 14, false},
                                    {1, 7, 1, false},
                                    {7, 8, 1, false},
                                    {8, 3, 1, false}});
    };
    auto f = make();
    // The 30 reads entering AAC split into 15, 14 and 1. The branch with 14 stays beside the
    // reference, and the single-read branch loses its inner vertices ACA and CAC; AAC and CCC
    // remain because other chains use them.
    KmerGraphUtil::pruneChainsAdaptive(f->g, 100, 0.001, 1.0, 4.0);
    EXPECT_EQ(f->vertices(), "AAA AAC ACC CCC CCG ACT CTC ");
    // No variants allowed: only the reference is left.
    auto none = make();
    // With the limit at -1 even the branch with 14 reads goes, so support alone does not keep a
    // chain that is not reference.
    KmerGraphUtil::pruneChainsAdaptive(none->g, -1, 0.001, 1.0, 4.0);
    EXPECT_EQ(none->vertices(), "AAA AAC ACC CCC CCG ");
}

TEST(SeqBaseGraphUtil, ReferenceConnectivityAndCycles) {
    // A dead-end branch off the reference and a branch that comes from nowhere.
    Fixture f({"AAA", "AAC", "ACC", "ACG", "CGG", "TTA"},
              {{0, 1, 1, true}, {1, 2, 1, true}, {1, 3, 1, false}, {3, 4, 1, false}, {5, 1, 1, false}});
    EXPECT_FALSE(KmerGraphUtil::containsCycle(f.g));
    // A vertex must be reachable from the reference source and also lead to the reference sink.
    // ACG and CGG fail the second condition, TTA the first, which leaves the two reference edges.
    KmerGraphUtil::removePathsNotConnectedToRef(f.g); // source and sink found from the reference edges
    EXPECT_EQ(f.vertices(), "AAA AAC ACC ");
    EXPECT_EQ(f.g.edgeCount(), 2u);

    // The cycles cover two vertices pointing at each other and a vertex with an edge to itself.
    Fixture loop({"AAA", "AAC", "ACA"}, {{0, 1, 1, true}, {1, 2, 1, false}, {2, 1, 1, false}});
    EXPECT_TRUE(KmerGraphUtil::containsCycle(loop.g));
    Fixture self({"AAA", "AAC"}, {{0, 1, 1, true}, {1, 1, 1, false}});
    EXPECT_TRUE(KmerGraphUtil::containsCycle(self.g));
    // ACT is reached by two routes but has no way back, so meeting a vertex a second time must not
    // by itself count as a cycle.
    Fixture diamond({"AAA", "AAC", "AAG", "ACT"},
                    {{0, 1, 1, true}, {0, 2, 1, false}, {1, 3, 1, true}, {2, 3, 1, false}});
    EXPECT_FALSE(KmerGraphUtil::containsCycle(diamond.g));

    // Without reference edges there is no reference start.
    Fixture bare({"AAA", "AAC"}, {{0, 1, 1, false}});
    // The only edge is not a reference edge, so the source lookup finds nothing and the check ends
    // the process; the pattern matches its message.
    EXPECT_DEATH(KmerGraphUtil::removePathsNotConnectedToRef(bare.g),
                 "refSourceVertex != graph.null_vertex()");
}

} // namespace
} // namespace GRAPH
} // namespace quiravel
