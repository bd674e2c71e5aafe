// The diploid split of a region's graph by dynamic programming.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "algo/phaser/FeatureThreadGraphSplit.h"

namespace quiravel {

namespace {

FeatureThread thread(std::vector<Feature> f) {
    FeatureThread t;
    t.features = std::move(f);
    return t;
}

// haps[i] and reads[i] describe the same haplotype; reads holds indices into the thread vector
// passed to run(). homo has one flag per position along the haplotypes.
struct Result {
    bool ok = false;
    std::vector<std::vector<Feature>> haps;
    std::vector<unsigned char> homo;
    std::vector<std::set<int>> reads;
};

// Takes the split through its stages in the order these tests rely on: build the graph, index the
// features, split by read thread, and only then call the haplotypes.
Result run(const std::vector<Feature>& features, const std::vector<FeatureThread>& threads) {
    FeatureThreadGraphSplit s(features, threads);
    s.initFtGraph();
    s.indexFeatures();
    s.splitByReadThread();
    Result r;
    r.ok = s.callDipoldyByDP(r.haps, r.homo, r.reads);
    return r;
}

// The noted values fit h = |a - b| / 2 rounded down and z = 2h / sqrt(a + b): for (10, 0), h = 5
// and z = 10 / 3.16 = 3.16.
TEST(BalancedSplit, Table) {
    EXPECT_TRUE(balancedSplit(2, 0));   // h 1, z 1.41
    EXPECT_FALSE(balancedSplit(10, 0)); // h 5, z 3.16
    // No reads at all is rejected, although the two counts are equal.
    EXPECT_FALSE(balancedSplit(0, 0));
    EXPECT_TRUE(balancedSplit(5, 5));
    // The last two rows put the surplus on the other side: the result must not depend on which
    // count is larger.
    EXPECT_TRUE(balancedSplit(0, 2));
    EXPECT_FALSE(balancedSplit(0, 10));
}

TEST(CallDipoldyByDP, TwoHaplotypesThroughASharedWindow) {
    const std::vector<Feature> features = {{100, 0}, {100, 1}, {200, 0}, {300, 0}, {300, 1}};
    std::vector<FeatureThread> threads;
    for (int i = 0; i < 5; ++i) {
        // The haplotypes alternate, so even thread indices carry allele 0 and odd ones allele 1.
        threads.push_back(thread({{100, 0}, {200, 0}, {300, 0}}));
        threads.push_back(thread({{100, 1}, {200, 0}, {300, 1}}));
    }
    const Result r = run(features, threads);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.haps.size(), 2u);
    std::vector<Feature> a = {{100, 0}, {200, 0}, {300, 0}};
    std::vector<Feature> b = {{100, 1}, {200, 0}, {300, 1}};
    // Either haplotype may come out first, so the expected pair is swapped to match before
    // comparing.
    if (r.haps[0][0].allele == 1) std::swap(a, b);
    EXPECT_EQ(r.haps[0], a);
    EXPECT_EQ(r.haps[1], b);
    // The flag stays 0 even at 200, where both haplotypes carry allele 0.
    EXPECT_EQ(r.homo, (std::vector<unsigned char>{0, 0, 0}))
        << "the split gave each haplotype its own vertex";
    ASSERT_EQ(r.reads.size(), 2u);
    EXPECT_EQ(r.reads[0].size(), 5u);
    EXPECT_EQ(r.reads[1].size(), 5u);
    // The sizes alone would pass with threads assigned to the wrong haplotype; the first allele of
    // each thread tells them apart.
    for (int t : r.reads[0]) EXPECT_EQ(threads[static_cast<size_t>(t)].features[0], a[0]);
}

TEST(CallDipoldyByDP, OneLocus) {
    const std::vector<Feature> features = {{100, 0}, {100, 1}};
    std::vector<FeatureThread> threads;
    for (int i = 0; i < 3; ++i) threads.push_back(thread({{100, 0}}));
    for (int i = 0; i < 2; ++i) threads.push_back(thread({{100, 1}}));
    const Result r = run(features, threads);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.haps[0], (std::vector<Feature>{{100, 0}}));
    EXPECT_EQ(r.haps[1], (std::vector<Feature>{{100, 1}}));
    EXPECT_EQ(r.homo, (std::vector<unsigned char>{0}));
    // Indices follow push order: 0 to 2 carry allele 0, 3 and 4 allele 1. With 3 against 2, h
    // rounds down to 0, so the split counts as balanced.
    EXPECT_EQ(r.reads[0], (std::set<int>{0, 1, 2}));
    EXPECT_EQ(r.reads[1], (std::set<int>{3, 4}));
}

TEST(CallDipoldyByDP, RejectsWhatExplainsNothingApart) {
    // Every thread agrees with both haplotypes of the best pair: a + b = 0.
    const std::vector<Feature> features = {{100, 0}};
    const std::vector<FeatureThread> threads = {thread({{100, 0}}), thread({{100, 0}})};
    Result r = run(features, threads);
    EXPECT_FALSE(r.ok);
    // A rejected call leaves the haplotypes and flags empty.
    EXPECT_TRUE(r.haps.empty());
    EXPECT_TRUE(r.homo.empty());
    // Nothing at all: no node scores above 0.
    r = run({{100, 0}, {100, 1}}, {});
    EXPECT_FALSE(r.ok);
}

TEST(CallDipoldyByDP, UnevenShareIsRejected) {
    const std::vector<Feature> features = {{100, 0}, {100, 1}};
    std::vector<FeatureThread> threads;
    for (int i = 0; i < 12; ++i) threads.push_back(thread({{100, 0}}));
    threads.push_back(thread({{100, 1}}));
    // Best pair (0, 1): a = 12, b = 1, h = 5, z = 2.77 accepted; with 20
    // against 1, h = 9, z = 3.93 rejected.
    EXPECT_TRUE(run(features, threads).ok);
    // Adds to the same vector, raising allele 0 from 12 to 20 threads while allele 1 keeps its
    // single one.
    for (int i = 0; i < 8; ++i) threads.push_back(thread({{100, 0}}));
    EXPECT_FALSE(run(features, threads).ok);
}

} // namespace

} // namespace quiravel
