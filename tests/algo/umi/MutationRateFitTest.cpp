#include "algo/umi/MutationRateFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quiravel {
namespace UMI_MODEL {
namespace {

void expectNear(double got, double want) {
    EXPECT_LE(std::fabs(got - want), 1e-12 * std::fabs(want)) << got << " vs " << want;
}

// ln u on i over [lo, hi]: returns {a, b}.
std::pair<double, double> lineFit(const double* u, int lo, int hi) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = lo; i <= hi; ++i) {
        n += 1;
        sx += i;
        sy += std::log(u[i]);
        sxx += (double)i * i;
        sxy += i * std::log(u[i]);
    }
    const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return {(sy - b * sx) / n, b};
}

TEST(MutationRateFitTest, DecadeStepsExtendToTheCutoff) {
    const double u[8] = {0, 1e-3, 1e-4, 1e-5, 1e-6, 0, 0, 0};
    std::vector<double> mu;
    ASSERT_TRUE(create_mu_model(u, mu, 0));
    // Fitted over i = 2..4: m_i = 10^-(i + 2); u_4 is below the trusted
    // cutoff, so the model value stands there; the list ends before 1e-20
    // (m_18 is 1e-20 up to rounding, so it may or may not be taken).
    ASSERT_GE(mu.size(), 17u);
    ASSERT_LE(mu.size(), 18u);
    EXPECT_EQ(mu[0], 1e-3);
    EXPECT_EQ(mu[1], 1e-4);
    EXPECT_EQ(mu[2], 1e-5);
    for (int i = 4; i <= (int)mu.size(); ++i) expectNear(mu[i - 1], std::pow(10.0, -(i + 2)));
}

TEST(MutationRateFitTest, TooLittleDataFails) {
    const std::vector<double> before = {0.5};
    const double cases[][8] = {
        {0, 1e-3, 2e-3, 1e-5, 1e-6, 0, 0, 0}, // u_2 >= u_1: one point
        {0, 1e-3, 1e-4, 0, 0, 0, 0, 0},       // one positive point after u_1
        {0, 1e-3, 0, 0, 0, 0, 0, 0},          // u_2 = 0
        {0, NAN, 1e-4, 1e-5, 1e-6, 0, 0, 0},  // u_1 not a number
        {0, 0, 1e-4, 1e-5, 1e-6, 0, 0, 0},    // u_1 not positive
        {0, INFINITY, 1e-4, 1e-5, 0, 0, 0, 0},
    };
    for (const auto& u : cases) {
        std::vector<double> mu = before;
        EXPECT_FALSE(create_mu_model(u, mu, 0)) << u[1] << " " << u[2];
        EXPECT_EQ(mu, before);
    }
}

TEST(MutationRateFitTest, RangesAndCaps) {
    // Slow decay: all seven measured, the list reaches its 63 entries.
    double slow[8] = {0};
    for (int i = 1; i <= 7; ++i) slow[i] = 1e-3 * std::pow(0.9, i - 1);
    std::vector<double> mu;
    ASSERT_TRUE(create_mu_model(slow, mu, 0));
    ASSERT_EQ(mu.size(), 63u);
    for (int i = 1; i <= 63; ++i) expectNear(mu[i - 1], 1e-3 * std::pow(0.9, i - 1));

    // u_6 and u_7 below the trusted cutoff: fitted over 3..5, u_5 kept.
    const double u[8] = {0, 1e-3, 1e-4, 5e-5, 2e-5, 1.2e-5, 8e-6, 4e-6};
    ASSERT_TRUE(create_mu_model(u, mu, 1));
    const auto ab = lineFit(u, 3, 5);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(mu[i - 1], u[i]) << i;
    ASSERT_GT(mu.size(), 7u);
    for (size_t i = 6; i <= mu.size(); ++i)
        expectNear(mu[i - 1], std::exp(ab.first) * std::exp(ab.second * i));
    EXPECT_GE(mu.back(), 1e-20);
    EXPECT_LT(std::exp(ab.first) * std::exp(ab.second * (mu.size() + 1)), 1e-20);

    // Five points after u_1 (c = 5), u_6 trusted: fitted over 3..6; a run
    // that stops decreasing at u_7 leaves u_7 out.
    const double v[8] = {0, 2e-3, 4e-4, 1e-4, 5e-5, 3e-5, 2e-5, 9e-5};
    ASSERT_TRUE(create_mu_model(v, mu, 0));
    const auto cd = lineFit(v, 3, 6);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(mu[i - 1], v[i]) << i;
    expectNear(mu[6], std::exp(cd.first) * std::exp(cd.second * 7));
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
