#include "algo/assembler/SeqStringGraphUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

#include "algo/assembler/SeqKmerGraph.h"

namespace quiravel {
namespace GRAPH {
namespace {

struct G {
    IdFactory ids;
    SeqStringGraph g{5, ids};
    std::vector<SVertex> v;
    struct E {
        int from, to, mult;
        bool ref;
    };
    G(const std::vector<std::string>& seqs, const std::vector<E>& edges) {
        for (auto& s : seqs) v.push_back(g.addSeqVertex(s));
        for (auto& e : edges) g.addOrMergeEdge(v[e.from], v[e.to], SimpleEdge(e.mult, e.ref));
    }
    std::string vertices() const {
        std::string s;
        for (auto& n : g.vertexNodes()) s += n.data.sequence + (n.data.isRef ? "r " : " ");
        return s;
    }
    // Every source-to-sink path's bases (small acyclic graphs only).
    std::multiset<std::string> paths() const {
        std::multiset<std::string> out;
        std::function<void(const SeqStringGraph::VertexNode*, std::string)> walk = [&](auto* x,
                                                                                       std::string s) {
            s += x->data.sequence;
            if (x->out.empty()) out.insert(s);
            for (auto e : x->out) walk(e->target, s);
        };
        for (auto& n : g.vertexNodes())
            if (n.in.empty()) walk(&n, "");
        return out;
    }
};

TEST(SeqStringGraphUtil, ZipChains) {
    G line({"ACGTA", "C", "G", "T"}, {{0, 1, 3, true}, {1, 2, 3, true}, {2, 3, 3, true}});
    EXPECT_TRUE(zipGraph(line.g));
    EXPECT_EQ(line.vertices(), "ACGTACGT ");
    EXPECT_EQ(line.g.edgeCount(), 0u);
    EXPECT_EQ(line.g.vertexNodes().front().data.id, 4);
    // The reference flag changes after C: the chain is cut there and the
    // vertex after the cut starts no chain of its own.
    G cut({"ACGTA", "C", "G", "T"}, {{0, 1, 3, true}, {1, 2, 3, false}, {2, 3, 3, false}});
    EXPECT_TRUE(zipGraph(cut.g));
    EXPECT_EQ(cut.vertices(), "G T ACGTAC ");
}

TEST(SeqStringGraphUtil, DiamondsTailsAndSuffixes) {
    // A diamond whose children share the prefix CA and the suffix T.
    G d({"AAAAA", "CAGT", "CACT", "GGGGG"},
        {{0, 1, 5, true}, {0, 2, 4, false}, {1, 3, 5, true}, {2, 3, 4, false}});
    const auto before = d.paths();
    EXPECT_TRUE(mergeDiamonds(d.g));
    EXPECT_EQ(d.paths(), before);
    EXPECT_EQ(d.vertices(), "AAAAAr GGGGGr Gr C CAr Tr ");
    // No shared ends: left alone, two ids skipped.
    G plain({"AAAAA", "CAGT", "GACA", "GGGGG"},
            {{0, 1, 5, true}, {0, 2, 4, false}, {1, 3, 5, true}, {2, 3, 4, false}});
    const int next = plain.ids.peek();
    EXPECT_FALSE(mergeDiamonds(plain.g));
    EXPECT_EQ(plain.ids.peek(), next + 2);

    // Tails: nine shared bases are not enough, ten are.
    for (int shared : {9, 10}) {
        const std::string common(shared, 'A');
        G t({"CCCCC", common + "C", common + "G"}, {{0, 1, 2, false}, {0, 2, 3, false}});
        EXPECT_EQ(mergeTails(t.g), shared == 10) << shared;
        EXPECT_EQ(t.paths(), (std::multiset<std::string>{"CCCCC" + common + "C", "CCCCC" + common + "G"}));
    }
    // Identical tails become one vertex below v with multiplicity 1.
    G same({"CCCCC", "AAAAAAAAAAC", "AAAAAAAAAAC"}, {{0, 1, 2, false}, {0, 2, 3, false}});
    EXPECT_TRUE(mergeTails(same.g));
    EXPECT_EQ(same.vertices(), "CCCCC AAAAAAAAAAC ");
    EXPECT_EQ(same.g.edgeNodes().front().data.multiplicity, 1);

    // Common suffix of two predecessors, then merged into the vertex.
    G s({"AAAAA", "TTTTT", "GGCAT", "CCCAT", "GTGTG"},
        {{0, 2, 2, true}, {1, 3, 2, false}, {2, 4, 2, true}, {3, 4, 2, false}});
    const auto paths = s.paths();
    EXPECT_TRUE(SplitCommonSuffix::split(s.g, s.v[4]));
    EXPECT_EQ(s.paths(), paths);
    EXPECT_TRUE(mergeCommonSuffices(s.g));
    EXPECT_EQ(s.paths(), paths);
    // Refusals: one predecessor takes no id; predecessors that are all suffix take one.
    G one({"AAAAA", "CAT"}, {{0, 1, 1, false}});
    int ids = one.ids.peek();
    EXPECT_FALSE(SplitCommonSuffix::split(one.g, one.v[1]));
    EXPECT_EQ(one.ids.peek(), ids);
    G all({"AAAAA", "TTTTT", "CAT", "CAT", "GTGTG"},
          {{0, 2, 1, false}, {1, 3, 1, false}, {2, 4, 1, false}, {3, 4, 1, false}});
    ids = all.ids.peek();
    EXPECT_FALSE(SplitCommonSuffix::split(all.g, all.v[4]));
    EXPECT_EQ(all.ids.peek(), ids + 1);
}

TEST(SeqStringGraphUtil, SimplifyKeepsPathsAndLimitsCycles) {
    // A bubble with a shared suffix on one side, as a k-mer graph converts.
    G b({"ACGTA", "C", "G", "T", "A", "T", "T", "G", "C"}, {{0, 1, 10, true},
                                                            {1, 2, 10, true},
                                                            {2, 3, 10, true},
                                                            {3, 4, 10, true},
                                                            {0, 5, 5, false},
                                                            {5, 6, 5, false},
                                                            {6, 3, 5, false},
                                                            {4, 7, 15, true},
                                                            {7, 8, 15, true}});
    const auto paths = b.paths();
    EXPECT_TRUE(simplifyGraph(false, b.g, "sequenceGraph.5.1_", 2147483647));
    EXPECT_EQ(b.paths(), paths);
    EXPECT_LT(b.g.vertexCount(), 9u);

    // Debug dumps the stages but changes nothing in the outcome.
    G c({"ACGTA", "C", "G", "T", "A", "T", "T", "G", "C"}, {{0, 1, 10, true},
                                                            {1, 2, 10, true},
                                                            {2, 3, 10, true},
                                                            {3, 4, 10, true},
                                                            {0, 5, 5, false},
                                                            {5, 6, 5, false},
                                                            {6, 3, 5, false},
                                                            {4, 7, 15, true},
                                                            {7, 8, 15, true}});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(simplifyGraph(true, c.g, "sequenceGraph.5.1_", 2147483647));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("sequenceGraph.5.1_simplifyGraph.0.1.dot\n"), std::string::npos);
    std::ostringstream x, y;
    printDot(b.g, x, 0, true);
    printDot(c.g, y, 0, true);
    EXPECT_EQ(x.str(), y.str());

    // maxCycles 0: the first zip only.
    G z({"ACGTA", "C", "G"}, {{0, 1, 1, true}, {1, 2, 1, true}});
    EXPECT_TRUE(simplifyGraph(false, z.g, "", 0));
    EXPECT_EQ(z.vertices(), "ACGTACG ");
}

} // namespace
} // namespace GRAPH
} // namespace quiravel
