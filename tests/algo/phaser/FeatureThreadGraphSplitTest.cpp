// Splitting a feature-thread graph where haplotypes cross: threads that pass
// through a shared chain decide which way in belongs to which way out.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "algo/phaser/FeatureThreadGraphSplit.h"

namespace quiravel {

namespace {

using V = FeatureThreadGraph::Vertex;
using Edges = std::vector<std::tuple<V, V, int32_t>>;

// Two haplotypes over windows at `loci`: A shows local haplotype 0
// everywhere, B shows 1 at the first and last window and shares the inner
// ones with A.
struct Crossing {
    std::vector<uint32_t> loci;
    std::vector<Feature> features;
    std::vector<FeatureThread> threads;

    explicit Crossing(std::vector<uint32_t> l) : loci(std::move(l)) {
        for (size_t w = 0; w < loci.size(); ++w) {
            features.push_back({loci[w], 0});
            if (w == 0 || w + 1 == loci.size()) features.push_back({loci[w], 1});
        }
    }
    Feature at(size_t w, bool b) const { return {loci[w], b && (w == 0 || w + 1 == loci.size()) ? 1 : 0}; }
    // n threads of one haplotype over windows [from, to).
    void add(int n, bool b, size_t from, size_t to) {
        for (int i = 0; i < n; ++i) {
            FeatureThread t;
            for (size_t w = from; w < to; ++w) t.features.push_back(at(w, b));
            threads.push_back(t);
        }
    }
};

Edges split(Crossing& c, size_t* vertices = nullptr, bool debug = false) {
    FeatureThreadGraphSplit s(c.features, c.threads);
    s.debug = debug;
    s.name = "t";
    s.prune_factor = 3;
    s.prune_ratio = 0.15;
    s.initFtGraph();
    s.indexFeatures();
    s.splitByReadThread();
    if (vertices) *vertices = s.graph->numVertices();
    Edges out;
    for (const auto& e : s.graph->edges()) out.emplace_back(e.source, e.target, e.weight);
    return out;
}

// Vertices of a three-window crossing: 0 (100,0), 1 (100,1), 2 (200,0),
// 3 (300,0), 4 (300,1).
TEST(SplitByReadThread, TwoHaplotypesThroughOneVertex) {
    Crossing c({100, 200, 300});
    c.add(5, false, 0, 3);
    c.add(5, true, 0, 3);
    size_t n = 0;
    EXPECT_EQ(split(c, &n), (Edges{{0, 2, 5}, {2, 3, 5}, {1, 5, 5}, {5, 4, 5}}));
    EXPECT_EQ(n, 6u) << "one copy of the shared vertex";
}

// The debug mode audits the queue after each split and dumps the graph; the
// split itself is the quiet one.
TEST(SplitByReadThread, DebugAuditLeavesTheSplitUnchanged) {
    Crossing c({100, 200, 250, 300});
    c.add(6, false, 0, 4);
    c.add(4, true, 0, 4);
    const Edges quiet = split(c);
    char dir[] = "/tmp/splittraceXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    testing::internal::CaptureStderr();
    const Edges loud = split(c, nullptr, true);
    const std::string err = testing::internal::GetCapturedStderr();
    const bool dumped = access("split_t_0.dot", F_OK) == 0;
    ASSERT_EQ(chdir(here), 0);
    ASSERT_EQ(std::system((std::string("rm -rf ") + dir).c_str()), 0);
    EXPECT_EQ(loud, quiet);
    EXPECT_TRUE(dumped);
    EXPECT_NE(err.find("Split a x shape : "), std::string::npos) << err;
    EXPECT_NE(err.find("Double check 0 xshapes :  peakmem="), std::string::npos) << err;
    EXPECT_EQ(err.find("Mismatch exp "), std::string::npos) << err;
}

TEST(SplitByReadThread, ChainCopiesWeighTheirPair) {
    Crossing c({100, 200, 250, 300});
    c.add(6, false, 0, 4);
    c.add(4, true, 0, 4);
    // Vertices: 0 (100,0), 1 (100,1), 2 (200,0), 3 (250,0), 4 (300,0), 5 (300,1).
    size_t n = 0;
    EXPECT_EQ(split(c, &n), (Edges{{2, 3, 10}, {0, 2, 6}, {3, 4, 6}, {6, 7, 4}, {1, 6, 4}, {7, 5, 4}}));
    EXPECT_EQ(n, 8u);
}

struct CountCase {
    const char* what;
    int fullA, fullB, halvesB;
    Edges edges;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.what;
}

class SplitCounts : public testing::TestWithParam<CountCase> {};

TEST_P(SplitCounts, DecideBySupport) {
    const CountCase& p = GetParam();
    Crossing c({100, 200, 300});
    c.add(p.fullA, false, 0, 3);
    c.add(p.fullB, true, 0, 3);
    // Threads that begin at the chain or end at it are never counted.
    c.add(p.halvesB, true, 0, 2);
    c.add(p.halvesB, true, 1, 3);
    EXPECT_EQ(split(c), p.edges);
}

INSTANTIATE_TEST_SUITE_P(
    Threads, SplitCounts,
    testing::Values(
        // Nine counted threads and one way in without any: left as it is.
        CountCase{"tot 9, B never crosses", 9, 0, 2, Edges{{0, 2, 9}, {2, 3, 9}, {1, 2, 2}, {2, 4, 2}}},
        // Ten: split by the thresholds; B's neighbours are cut off.
        CountCase{"tot 10, B never crosses", 10, 0, 2, Edges{{0, 2, 10}, {2, 3, 10}}},
        CountCase{"tot 9, both cross", 8, 1, 0, Edges{{0, 2, 8}, {2, 3, 8}, {1, 5, 1}, {5, 4, 1}}},
        // One B thread of thirteen is below both 3 and 0.15 * 13.
        CountCase{"tot 13, weak pair dropped", 12, 1, 0, Edges{{0, 2, 12}, {2, 3, 12}}}));

TEST(SplitByReadThread, NoCrossingNoChange) {
    Crossing c({100, 200, 300});
    c.add(5, false, 0, 3);
    EXPECT_EQ(split(c), (Edges{{0, 2, 5}, {2, 3, 5}}));
}

} // namespace

} // namespace quiravel
