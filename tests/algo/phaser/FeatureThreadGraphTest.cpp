// The feature-thread graph: building from threads, pruning, edge removal
// and the dot dump (checked by graphviz's own parser).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/phaser/FeatureThreadGraphSplit.h"
#include "readdata/bam/BamTestUtil.h"

namespace quiravel {

namespace {

using V = FeatureThreadGraph::Vertex;

FeatureThread thread(std::vector<Feature> f) {
    FeatureThread t;
    t.features = std::move(f);
    t.name = "r";
    return t;
}

struct Region {
    std::vector<Feature> features = {{100, 0}, {100, 1}, {200, 0}, {200, 1}, {300, 0}, {300, -1}};
    std::vector<FeatureThread> threads;
};

std::vector<std::tuple<V, V, int32_t>> edgeList(const FeatureThreadGraph& g) {
    std::vector<std::tuple<V, V, int32_t>> out;
    for (const auto& e : g.edges()) out.emplace_back(e.source, e.target, e.weight);
    return out;
}

TEST(InitFtGraph, CountsConsecutivePairs) {
    Region r;
    r.threads = {thread({{100, 0}, {200, 0}, {300, 0}}),
                 thread({{100, 0}, {200, 0}}),
                 thread({{100, 0}, {200, 0}, {300, 0}}),
                 thread({{200, 1}}),                      // one feature: no edge
                 thread({{100, 1}, {200, -1}, {300, 0}}), // the gap links nothing
                 thread({{100, 1}, {250, 0}, {300, 0}}),  // not a region feature
                 thread({{100, 1}, {200, 1}})};
    FeatureThreadGraphSplit split(r.features, r.threads);
    split.initFtGraph();
    const FeatureThreadGraph& g = *split.graph;
    ASSERT_EQ(g.numVertices(), 5u); // the negative allele gets no vertex
    EXPECT_EQ(edgeList(g), (std::vector<std::tuple<V, V, int32_t>>{{0, 2, 3}, {2, 4, 2}, {1, 3, 1}}));
    EXPECT_EQ(g.out_total, (std::vector<int32_t>{3, 1, 2, 0, 0}));
    EXPECT_EQ(g.in_total, (std::vector<int32_t>{0, 0, 3, 1, 2}));
}

TEST(BuildFeatureThreadGraph, Prunes) {
    FeatureThreadGraph g;
    for (int i = 0; i < 6; ++i) g.addNode({static_cast<uint32_t>(100 * i), 0});
    g.addEdge(0, 1, 1); // vertex 0 has no incoming weight: always kept
    g.addEdge(1, 2, 20);
    g.addEdge(1, 3, 2); // 2 < 3, 2 < 0.15 * 22 and 2 < 0.15 * 31: dropped
    g.addEdge(2, 4, 3); // the link count suffices
    g.addEdge(3, 4, 1); // 1 >= 0.15 * out_total(3): kept
    g.addEdge(5, 1, 30);
    FeatureThreadGraph pruned;
    buildFeatureThreadGraph(g, 3, pruned, 0.15);
    EXPECT_EQ(pruned.numVertices(), 6u);
    EXPECT_EQ(edgeList(pruned), (std::vector<std::tuple<V, V, int32_t>>{
                                    {0, 1, 1}, {1, 2, 20}, {2, 4, 3}, {3, 4, 1}, {5, 1, 30}}));
    EXPECT_EQ(pruned.out_total[1], 20) << "totals of the kept edges only";

    FeatureThreadGraph all;
    buildFeatureThreadGraph(g, 1, all, 0.15);
    EXPECT_EQ(all.edges().size(), g.edges().size());
}

TEST(FeatureThreadGraph, RemovedEdgesRestartAtZeroAndKeepOrder) {
    FeatureThreadGraph g;
    for (int i = 0; i < 4; ++i) g.addNode({static_cast<uint32_t>(i), 0});
    g.addEdge(0, 1, 5);
    g.addEdge(0, 2, 6);
    g.addEdge(0, 3, 7);
    g.addEdge(1, 3, 1);
    g.removeEdge(0, 2);
    EXPECT_EQ(g.outTargets(0), (std::vector<V>{1, 3}));
    EXPECT_EQ(g.inSources(3), (std::vector<V>{0, 1}));
    g.addEdge(0, 2, 2);
    EXPECT_EQ(edgeList(g),
              (std::vector<std::tuple<V, V, int32_t>>{{0, 1, 5}, {0, 3, 7}, {1, 3, 1}, {0, 2, 2}}));
    EXPECT_EQ(g.out_total[0], 20) << "totals keep removed weights";
    EXPECT_EQ(g.inDegree(2), 1u);
    EXPECT_EQ(g.outDegree(0), 3u);
}

std::string dump(const FeatureThreadGraphSplit& split) {
    const std::string path = bamtest::freshDir() + "/g.dot";
    FILE* f = fopen(path.c_str(), "w");
    split.dumpFtGraph(f);
    fclose(f);
    return path;
}

TEST(DumpFtGraph, WritesDot) {
    Region r;
    r.threads = {thread({{100, 0}, {200, 0}}), thread({{100, 1}, {200, 0}})};
    FeatureThreadGraphSplit split(r.features, r.threads);
    split.initFtGraph();
    const std::string path = dump(split);
    const std::string text = testutil::readFile(path);
    EXPECT_EQ(
        text.rfind(
            "digraph FeatureThread{\tV0 [shape=box label=\"V0_100_0\"];\n\tV1 [ label=\"V1_100_1\"];\n", 0),
        0u)
        << text;
    EXPECT_NE(text.find("\tV0 -> V2 [color=red label=\"1\"];\n\tV1 -> V2 [color=blue label=\"1\"];\n}"),
              std::string::npos)
        << text;
    EXPECT_EQ(testutil::run("dot -Tsvg " + path + " -o " + path + ".svg"), 0);

    Region empty;
    FeatureThreadGraphSplit bare(empty.features, empty.threads);
    bare.initFtGraph();
    const std::string p2 = dump(bare);
    const std::string t2 = testutil::readFile(p2);
    EXPECT_EQ(t2.back(), '}');
    EXPECT_EQ(t2.find("->"), std::string::npos);
    EXPECT_EQ(testutil::run("dot -Tsvg " + p2 + " -o " + p2 + ".svg"), 0);
}

} // namespace

} // namespace quiravel
