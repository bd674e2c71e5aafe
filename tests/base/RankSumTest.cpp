#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/RankSum.h"

namespace quiravel {

namespace {

using Groups = std::vector<std::pair<int, int>>;

// The tie groups of two samples: one (first, second) count pair per distinct
// value, in increasing order of value.
Groups tieGroups(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> vals(x);
    vals.insert(vals.end(), y.begin(), y.end());
    std::sort(vals.begin(), vals.end());
    vals.erase(std::unique(vals.begin(), vals.end()), vals.end());
    Groups g;
    for (double v : vals)
        g.emplace_back(static_cast<int>(std::count(x.begin(), x.end(), v)),
                       static_cast<int>(std::count(y.begin(), y.end(), v)));
    return g;
}

double z(int correction, const std::vector<double>& x, const std::vector<double>& y) {
    RankSumSettings s;
    s.correction = correction;
    return rankSumTest(s, static_cast<int>(x.size()), static_cast<int>(y.size()), tieGroups(x, y));
}

// Expected z values were computed independently in Python: the exact ones by
// enumerating every split of the pooled values with the pairwise U statistic
// and taking the normal quantile of the mid-p lower tail (mpmath erfinv), the
// approximate ones from the pairwise U with the textbook tie-corrected
// variance.
struct Case {
    std::vector<double> x, y;
    double z;
};

TEST(RankSumTest, ExactPathForSmallSamples) {
    const Case cases[] = {
        {{1, 2, 5}, {3, 4, 6, 7}, -1.3676279233156885},
        {{1, 1, 2, 3}, {2, 3, 3, 4, 5}, -1.8557299227201102},
        {{10, 20, 30, 40, 50, 60, 70, 80, 90}, {15, 25, 35, 45, 55, 65, 75, 85, 95}, -0.38740361910305839},
        {{5, 6, 7}, {1, 2, 3}, 1.9599639845400542},
        {{1}, {2}, -0.67448975019608174},
        {{3, 1, 4, 1, 5, 9, 2, 6}, {5, 3, 5}, -0.48130037539506797},
        {{2, 2, 2}, {2, 2, 2}, 0.0},
    };
    for (const auto& c : cases) {
        // The exact path does not use the continuity setting.
        for (int corr : {0, -1, 1})
            EXPECT_NEAR(z(corr, c.x, c.y), c.z, 1e-12) << c.x.size() << "x" << c.y.size();
    }
}

TEST(RankSumTest, NormalApproximationWithContinuitySettings) {
    struct {
        std::vector<double> x, y;
        double z0, zNeg, zPos; // settings 0, -1, +1
    } cases[] = {
        {{1, 2, 2, 3, 4, 4, 4, 5, 6, 7},
         {3, 4, 5, 5, 6, 7, 8, 8, 9, 9, 10, 11},
         -2.75201239903307,
         -2.75201239903307,
         -2.8183259508169994},
        {{3, 4, 5, 5, 6, 7, 8, 8, 9, 9, 10, 11},
         {1, 2, 2, 3, 4, 4, 4, 5, 6, 7},
         2.75201239903307,
         2.8183259508169994,
         2.75201239903307},
        {{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1},
         {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
         -2.4216896505056523,
         -2.4216896505056523,
         -2.4701234435157654},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         -0.31791432606376445,
         -0.31791432606376445,
         -0.38856195407793433},
        // Statistic exactly at its mean: setting 0 leaves it at 0.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         0.0,
         0.037939345531966415,
         -0.037939345531966415},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(z(0, c.x, c.y), c.z0, 1e-12);
        EXPECT_NEAR(z(-1, c.x, c.y), c.zNeg, 1e-12);
        EXPECT_NEAR(z(1, c.x, c.y), c.zPos, 1e-12);
    }

    std::vector<double> x, y;
    for (int i = 0; i < 30; ++i) x.push_back(i);
    for (int i = 20; i < 45; ++i) y.push_back(i + 0.5);
    EXPECT_NEAR(z(0, x, y), -5.5695665386609242, 1e-12);
    EXPECT_NEAR(z(1, x, y), -5.5864696237554946, 1e-12);
}

TEST(RankSumTest, NineAgainstTenLeavesTheExactPath) {
    // The continuity setting only matters on the normal approximation: with
    // ten observations in one sample it changes z, with nine and nine (exact
    // path) it does not.
    const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<double> y = {11, 12, 13, 14, 15, 16, 17, 18, 19};
    EXPECT_NE(z(0, x, y), z(1, x, y));
    const std::vector<double> xs(x.begin(), x.begin() + 9);
    EXPECT_EQ(z(0, xs, y), z(1, xs, y));
}

TEST(RankSumTest, DegenerateInputs) {
    RankSumSettings s;
    EXPECT_TRUE(std::isnan(rankSumTest(s, 0, 4, {{0, 4}})));
    EXPECT_TRUE(std::isnan(rankSumTest(s, 4, 0, {{4, 0}})));
    // Every observation tied: no evidence either way.
    EXPECT_EQ(rankSumTest(s, 12, 3, {{12, 3}}), 0.0);
    EXPECT_EQ(rankSumTest(s, 3, 3, {{3, 3}}), 0.0);
    // Groups that do not add up to the sample sizes describe no data.
    EXPECT_TRUE(std::isnan(rankSumTest(s, 3, 4, {{1, 2}, {1, 2}})));
    EXPECT_TRUE(std::isnan(rankSumTest(s, 12, 12, {{12, 11}})));
    EXPECT_TRUE(std::isnan(rankSumTest(s, 2, 2, {{3, 2}, {-1, 0}})));
}

TEST(RankSumTest, SignFollowsTheFirstSample) {
    // Antisymmetry: exchanging the samples negates z on both paths.
    const std::vector<double> a = {1, 3, 3, 7, 8}, b = {2, 4, 9, 9, 10, 12};
    EXPECT_NEAR(z(0, a, b), -z(0, b, a), 1e-12);
    std::vector<double> big1, big2;
    for (int i = 0; i < 40; ++i) big1.push_back(i % 13);
    for (int i = 0; i < 25; ++i) big2.push_back(i % 7 + 3);
    EXPECT_NEAR(z(0, big1, big2), -z(0, big2, big1), 1e-12);
    EXPECT_LT(z(0, {1, 2, 3}, {4, 5, 6}), 0);
    EXPECT_GT(z(0, {4, 5, 6}, {1, 2, 3}), 0);
}

} // namespace

} // namespace quiravel
