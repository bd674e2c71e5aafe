// test-labels: unit peer
#include "algo/cnv/SegmentStatistics.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace quiravel {
namespace {

TEST(SegmentStatisticsTest, AgreeWithTranscription) {
    std::istringstream in(testutil::capture("/usr/bin/python3 " + std::string(TEST_DATA_DIR) +
                                            "/cnv/segment_stats_reference.py"));
    std::string line;
    int nus = 0, tails = 0, tables = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string tag;
        f >> tag;
        if (tag == "nu") {
            double x, want;
            f >> x >> want;
            EXPECT_NEAR(segmentNu(x, 1e-6), want, 1e-12 * want) << x;
            ++nus;
        } else if (tag == "tail") {
            double b, want;
            int n;
            f >> b >> n >> want;
            EXPECT_NEAR(tailProbability(b, n, 10.0 / n, 100, 1e-6), want, 1e-9 * want) << b << " " << n;
            ++tails;
        } else if (tag == "boundary") {
            int nperm;
            double alpha, eta;
            f >> nperm >> alpha >> eta;
            std::vector<int> want;
            int v;
            while (f >> v) want.push_back(v);
            EXPECT_EQ(buildBoundary(nperm, alpha, eta), want);
            ++tables;
        }
    }
    EXPECT_EQ(nus, 7);
    EXPECT_EQ(tails, 4);
    EXPECT_EQ(tables, 1);
}

TEST(SegmentStatisticsTest, DefaultBoundaryTable) {
    // nperm 10000, alpha 0.01, eta 0.05: 101 blocks.
    const std::vector<int> t = buildBoundary(10000, 0.01, 0.05);
    ASSERT_EQ(t.size(), 5151u);
    EXPECT_EQ(t[0], 9500);
    // Within a block the boundary grows with the rejections seen.
    for (int j = 2; j <= 101; ++j)
        for (int r = 1; r < j; ++r)
            EXPECT_LT(t[j * (j - 1) / 2 + r - 1], t[j * (j - 1) / 2 + r]) << j << " " << r;
    // A fingerprint of all 5,151 entries, taken from a build that summed every
    // term with log-gamma calls and kept nothing between searches: the
    // faster build must give the same table, entry for entry.
    int64_t sum = 0, hash = 0;
    for (int v : t) sum += v, hash = (hash * 31 + v) % 1000000007;
    EXPECT_EQ(sum, 32930336);
    EXPECT_EQ(hash, 568170410);
    EXPECT_EQ(t[1], 8352);
    EXPECT_EQ(t[5150], 10000);
}

TEST(SegmentStatisticsTest, NuLinearBelowOneHundredth) {
    EXPECT_DOUBLE_EQ(segmentNu(0.01, 1e-6), std::exp(-0.00583));
    EXPECT_DOUBLE_EQ(segmentNu(0, 1e-6), 1.0);
}

} // namespace
} // namespace quiravel
