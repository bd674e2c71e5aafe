// Pileup windows: inside, past the end, partly past it, from position 0, a
// trailing partial entry, a missing file, an empty prefix list, and a file
// cut short after it was opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/VUdi/PileupCoverageCache.h"
#include "base/Exception.h"

namespace quiravel {
namespace {

using namespace testutil;

std::string depths(const std::vector<uint32_t>& v) {
    std::string b;
    for (uint32_t d : v)
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((d >> (8 * k)) & 0xFF));
    return b;
}

TEST(PileupCoverage, Windows) {
    TempDir dir;
    // Positions 1..10 hold 1..10; the 2 trailing bytes are a partial entry.
    dir.write("t_c1.bpu", depths({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) + "xy");
    dir.write("n_c1.bpu", depths({70000, 70000, 70000, 70000}));
    const std::string t = dir.path("t"), n = dir.path("n");
    PileupCoverageCache cache;
    EXPECT_EQ(cache.open(t, "c1").size, 42u);
    struct Case {
        int64_t start, end;
        float mean;
    };
    for (const Case& c : {Case{1, 11, 5.5f}, Case{3, 5, 3.5f}, Case{8, 14, 27.0f / 6}, Case{11, 20, 0},
                          Case{50, 60, 0}, Case{0, 4, 6.0f / 4}, Case{5, 5, 0}, Case{6, 2, 0}})
        EXPECT_FLOAT_EQ(cache.mean(t, c.start, c.end, "c1"), c.mean) << c.start << " " << c.end;
    // A contig without a file: depth 0, no error.
    EXPECT_EQ(cache.mean(t, 1, 100, "c2"), 0);
    std::vector<PileupCoverageCache> caches(2);
    const std::vector<float> cov = GetPileupCoverage(caches, {n, t}, 5, 1, "c1", "c1");
    ASSERT_EQ(cov.size(), 2u);
    EXPECT_FLOAT_EQ(cov[0], 70000);
    EXPECT_FLOAT_EQ(cov[1], 2.5f);
    EXPECT_FLOAT_EQ(coverageRatio(cov), 2.5f / 70000);
    EXPECT_EQ(GetPileupCoverage(caches, {n, t}, 1, 5, "c1", "c2"), std::vector<float>({-1, -1}));
    EXPECT_EQ(GetPileupCoverage(caches, {n, t}, 1, 5, "c1", "=").size(), 2u);
    EXPECT_TRUE(GetPileupCoverage(caches, {}, 1, 5, "c1", "c1").empty());
    EXPECT_EQ(coverageRatio({}), -1);
    EXPECT_EQ(coverageRatio({3}), -1);
}

TEST(PileupCoverage, TruncatedAndUnreadableFiles) {
    TempDir dir;
    const std::string file = dir.write("t_c1.bpu", depths(std::vector<uint32_t>(100, 7)));
    PileupCoverageCache whole;
    EXPECT_FLOAT_EQ(whole.mean(dir.path("t"), 1, 101, "c1"), 7);
    // Cut short after it was opened: the size known at opening no longer
    // holds.
    PileupCoverageCache cache;
    EXPECT_EQ(cache.open(dir.path("t"), "c1").size, 400u);
    ASSERT_EQ(truncate(file.c_str(), 40), 0);
    try {
        cache.mean(dir.path("t"), 1, 101, "c1");
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to read coverage file " + file), std::string::npos)
            << e.what();
    }
    // A name that exists but is no readable file.
    expectRun("mkdir '" + dir.path("d_c1.bpu") + "'");
    PileupCoverageCache other;
    try {
        other.open(dir.path("d"), "c1");
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to process coverage file " + dir.path("d_c1.bpu")),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace quiravel
