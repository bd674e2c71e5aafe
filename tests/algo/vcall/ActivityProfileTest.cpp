// Kernel smoothing and region cutting of the activity profile.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "algo/vcall/ActivityProfile.h"

namespace quiravel {
namespace {

ActivityProfile callerProfile() {
    return ActivityProfile(50, 17.0, 1e-5);
}

double sum(const ActivityProfile& p) {
    double s = 0;
    for (const auto& e : p.probs) s += e.second;
    return s;
}

TEST(ActivityProfile, KernelIsShortenedAndNormalised) {
    ActivityProfile p = callerProfile();
    ASSERT_EQ(p.kernel.size(), 51u);
    EXPECT_EQ(p.getExtent(), 100);
    EXPECT_NEAR(p.kernel[0], 0.0235, 1e-4);
    EXPECT_NEAR(p.kernel[50], 3.1e-4, 0.2e-4);
    double two = p.kernel[0];
    for (size_t j = 1; j < p.kernel.size(); ++j) two += 2 * p.kernel[j];
    EXPECT_NEAR(two, 1.0, 1e-12);
    // A minimum above every tail entry shortens the kernel further.
    EXPECT_LT(ActivityProfile(50, 17.0, 0.01).kernel.size(), 51u);
    EXPECT_TRUE(ActivityProfile(0, 17.0, 1e-5).kernel.empty());
    EXPECT_EQ(ActivityProfile(0, 17.0, 1e-5).getExtent(), 50);
}

TEST(ActivityProfile, SpreadStopsAtTheProfileStart) {
    struct Case {
        uint32_t pos;
        uint32_t first, last;
        bool whole;
    };
    for (const Case& c : {Case{1000, 950, 1050, true}, Case{10, 0, 60, false}}) {
        ActivityProfile p = callerProfile();
        p.reset(0);
        p.addProb(c.pos, 1.0);
        EXPECT_EQ(p.probs.begin()->first, c.first);
        EXPECT_EQ(p.probs.rbegin()->first, c.last);
        EXPECT_EQ(p.probs.size(), c.last - c.first + 1);
        EXPECT_NEAR(p.probs[c.pos], p.kernel[0], 1e-15);
        if (c.whole)
            EXPECT_NEAR(sum(p), 1.0, 1e-12);
        else
            EXPECT_LT(sum(p), 0.9);
    }
}

TEST(ActivityProfile, ExtensionsConcentrateOrSpread) {
    const double prob[] = {0.5, 0.0, -1.0};
    const int ext[] = {3, 5, 5};
    ActivityProfile flat(0, 17.0, 1e-5);
    flat.reset(0);
    flat.addRange(1000, 1003, prob, ext);
    ASSERT_EQ(flat.probs.size(), 1u); // probabilities 0 or less are ignored
    EXPECT_DOUBLE_EQ(flat.probs[1000], 3.5);
    EXPECT_EQ(flat.addedEnd, 1003u);
    EXPECT_EQ(flat.finishedEnd, 953u);

    flat.reset(0);
    flat.concentrateExtensions = false;
    flat.addRange(1000, 1003, prob, ext);
    ASSERT_EQ(flat.probs.size(), 7u);
    for (uint32_t q = 997; q <= 1003; ++q) EXPECT_DOUBLE_EQ(flat.probs[q], 0.5);

    flat.reset(0);
    flat.addRangePlain(10, 12, prob);
    EXPECT_EQ(flat.probs.size(), 1u);
    EXPECT_EQ(flat.finishedEnd, 0u); // the end is before the extent
}

// A flat profile with the given probabilities from `start` on.
ActivityProfile flatRun(uint32_t start, const std::vector<double>& probs) {
    ActivityProfile p(0, 17.0, 1e-5);
    p.reset(0);
    p.addRangePlain(start, start + probs.size(), probs.data());
    return p;
}

TEST(ActivityProfile, NoRegionBeforeTheFinishedPart) {
    uint32_t s, e;
    ActivityProfile p = flatRun(100, std::vector<double>(200, 0.5)); // finished 250
    EXPECT_FALSE(p.nextRegion(s, e, 10, 300));
    EXPECT_EQ(s, 0u);
    EXPECT_FALSE(p.nextRegion(s, e, 10, 200)); // 100 + 200 lies past 250 ...
    EXPECT_EQ(s, 100u);
    EXPECT_EQ(e, 100u);
    ASSERT_TRUE(p.nextRegion(s, e, 10, 100)); // ... 100 + 100 does not
    EXPECT_EQ(s, 100u);
    EXPECT_EQ(e, 200u);
}

TEST(ActivityProfile, RegionsCutAtMaximumSizeOrAfterLowestMinimum) {
    uint32_t s, e;
    // 400 active positions without a local minimum: a region of the maximum.
    ActivityProfile p = flatRun(1000, std::vector<double>(400, 0.5));
    p.closeAt(2000);
    ASSERT_TRUE(p.nextRegion(s, e, 50, 300));
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(1000u, 1300u));
    ASSERT_TRUE(p.nextRegion(s, e, 50, 300));
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(1300u, 1400u));
    EXPECT_FALSE(p.nextRegion(s, e, 50, 300));

    // Dips at offsets 80 (0.3) and 150 (0.1): the cut follows the lower one,
    // a dip before the minimum size does not count.
    std::vector<double> v(400, 0.5);
    v[20] = 0.05;
    v[80] = 0.3;
    v[150] = 0.1;
    p = flatRun(1000, v);
    p.closeAt(5000);
    ASSERT_TRUE(p.nextRegion(s, e, 50, 300));
    EXPECT_EQ(std::make_pair(s, e), std::make_pair(1000u, 1151u));

    // Inactive gaps end regions; after closeAt every stretch comes out.
    v.assign(400, 0.5);
    for (int i = 100; i < 120; ++i) v[i] = 0.001;
    p = flatRun(1000, v);
    p.closeAt(1350);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    while (p.nextRegion(s, e, 50, 300)) got.emplace_back(s, e);
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 1100}, {1120, 1350}}));
    EXPECT_TRUE(p.probs.empty());
}

} // namespace
} // namespace quiravel
