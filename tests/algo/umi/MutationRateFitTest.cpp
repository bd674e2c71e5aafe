// test-labels: unit peer
#include "algo/umi/MutationRateFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "TestUtil.h"
#include "algo/umi/LocusAlleleCount.h"
#include "algo/umi/UMIErrorModelByBigData.h"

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

using testutil::run;

TidInterval iv(int32_t tid, int64_t s, int64_t e) {
    TidInterval t;
    t.tid = tid;
    t.start = s;
    t.end = e;
    return t;
}

// The counts written by tests/data/umi/rate_fit.py, one site a position
// (all selected: major A, major indel class "no indel"), and its lines.
struct Synthetic {
    LocusAlleleCount lac;
    std::vector<double> gen, measured, mu, values;
};

std::vector<double> numbers(const std::string& line, size_t skip) {
    std::istringstream in(line);
    std::string w;
    std::vector<double> v;
    for (size_t i = 0; in >> w; ++i)
        if (i >= skip) v.push_back(strtod(w.c_str(), nullptr));
    return v;
}

void loadSynthetic(const char* kind, Synthetic& s) {
    const bool base = std::string(kind) == "base";
    const std::string path = testutil::tempPath(std::string("rate_fit_") + kind + ".txt");
    std::string out;
    ASSERT_EQ(
        run("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/umi/rate_fit.py " + kind + " " + path, &out),
        0)
        << out;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string tag = line.substr(0, line.find(' '));
        if (tag == "gen") s.gen = numbers(line, 1);
        if (tag == "measured") s.measured = numbers(line, 1);
        if (tag == "mu") s.mu = numbers(line, 2);
        if (tag == "values") s.values = numbers(line, 2);
    }
    std::ifstream in(path);
    std::vector<std::vector<int64_t>> sites;
    while (std::getline(in, line)) {
        std::istringstream ws(line);
        std::vector<int64_t> v;
        int64_t x;
        while (ws >> x) v.push_back(x);
        sites.push_back(v);
    }
    s.lac = LocusAlleleCount({iv(0, 0, (int64_t)sites.size())});
    for (size_t i = 0; i < sites.size(); ++i) {
        AlleleCount& a = *s.lac.lookup(0, (int64_t)i);
        const std::vector<int64_t>& v = sites[i];
        size_t w = 0;
        if (base) {
            a.base.major = 0;
            for (int k = 2; k <= 8; ++k) a.base.famCount[k - 1] = (int32_t)v[w++];
            a.base.hist.resize(kAlleleHistBuckets);
            for (auto& b : a.base.hist) {
                b.count = (int32_t)v[w++];
                b.qual = (int32_t)v[w++];
            }
        } else {
            a.indel.major = 2;
            a.indel.nObs = (int32_t)v[w++];
            a.indel.nDel = (int32_t)v[w++];
            a.indel.nIns = (int32_t)v[w++];
            for (int k = 2; k <= 8; ++k) a.indel.famCount[k - 1] = (int32_t)v[w++];
            a.indel.hist.resize(kAlleleHistBuckets);
            for (int32_t& b : a.indel.hist) b = (int32_t)v[w++];
        }
    }
}

void expectSameList(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_LE(std::fabs(got[i] - want[i]), 1e-12 * std::fabs(want[i])) << what << " " << i;
}

// Counts of 10^6 families per size drawn from the fits' own model: the
// measured rates come back near the generator's, and the whole fit agrees
// with a numpy transcription.
TEST(MutationRateFitTest, BaseFitAgreesWithNumpy) {
    if (run("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "needs python3-numpy";
    Synthetic s;
    ASSERT_NO_FATAL_FAILURE(loadSynthetic("base", s));
    ASSERT_EQ(s.gen.size(), 7u);
    double u[8];
    ASSERT_TRUE(measureRates(s.lac, true, 200, 0.99, false, u, 0));
    for (int j = 1; j <= 7; ++j)
        EXPECT_LE(std::fabs(u[j] - s.measured[j - 1]), 1e-12 * std::fabs(s.measured[j - 1])) << j;
    for (int j = 1; j <= 2; ++j) EXPECT_LT(std::fabs(u[j] / s.gen[j - 1] - 1), 0.25) << j;
    UMIModelParam p;
    UMIBaseErrorModelByBigData model(p);
    ASSERT_TRUE(calc_mu_base(model, s.lac));
    expectSameList(model.mu, s.mu, "mu");
    ASSERT_TRUE(model.branch_model);
    EXPECT_EQ(model.branch_model->mu, model.mu);
    // The list decreases from the per-read rate.
    for (size_t i = 1; i < model.mu.size(); ++i) EXPECT_LT(model.mu[i], model.mu[i - 1]) << i;
}

TEST(MutationRateFitTest, IndelFitAgreesWithNumpy) {
    if (run("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "needs python3-numpy";
    Synthetic s;
    ASSERT_NO_FATAL_FAILURE(loadSynthetic("indel", s));
    double u[8];
    ASSERT_TRUE(measureRates(s.lac, false, 200, 0.99, false, u, 0));
    for (int j = 1; j <= 7; ++j)
        EXPECT_LE(std::fabs(u[j] - s.measured[j - 1]), 1e-12 * std::fabs(s.measured[j - 1])) << j;
    for (int j = 1; j <= 2; ++j) EXPECT_LT(std::fabs(u[j] / s.gen[j - 1] - 1), 0.25) << j;
    UMIModelParam p;
    UMIIndelErrorModelByBigData model(p);
    testing::internal::CaptureStderr();
    const bool ok = calc_mu_indel(model, s.lac);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    EXPECT_EQ(err.rfind("total nObs ", 0), 0u) << err;
    expectSameList(model.mu, s.mu, "mu");
    ASSERT_TRUE(model.branch_model);
    expectSameList(model.branch_model->mu, s.values, "values");
}

// No selected site: every pair fails, both fits build nothing, and the
// indel totals line is all zeros.
TEST(MutationRateFitTest, NoSitesBuildNoModel) {
    LocusAlleleCount lac({iv(0, 0, 50)});
    UMIModelParam p;
    UMIBaseErrorModelByBigData base(p);
    UMIIndelErrorModelByBigData indel(p);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(calc_mu_base(base, lac));
    EXPECT_FALSE(calc_mu_indel(indel, lac));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "total nObs 0 nIndel 0 0.000000 nDel 0 0.000000 nIns 0 0.000000\n");
    EXPECT_FALSE(base.branch_model);
    EXPECT_FALSE(indel.branch_model);
    EXPECT_TRUE(base.mu.empty());
}

// The ratio step with the default bounds 5 and 50.
TEST(MutationRateFitTest, RatioStep) {
    if (getenv("pcr_cycle_ub")) GTEST_SKIP() << "the bounds come from the environment";
    const struct {
        double u1, u2, u3, want1, want2;
    } cases[] = {
        {20e-4, 1e-4, 0, 20e-4 * (1 + 1.0 / 21), 1e-4},                    // inside the bounds
        {100e-4, 1e-4, 0, 50e-4, 1e-4},                                    // above: 50 u_2
        {2e-4, 1e-4, 0, 5e-4, 1e-4},                                       // below: 5 u_2
        {1e-3, 0, 0, 0, 0},                                                // u_2 = 0: u_1 becomes 0
        {20e-4, 1e-4, 1e-4, 20e-4 * (1 + 1.0 / (20.0 / 1.5 + 1)), 1.5e-4}, // u_2 raised to 1.5 u_3
    };
    for (const auto& c : cases) {
        double u[8] = {0, c.u1, c.u2, c.u3, 0, 0, 0, 0};
        adjustRateRatio(u);
        EXPECT_DOUBLE_EQ(u[1], c.want1) << c.u1;
        EXPECT_DOUBLE_EQ(u[2], c.want2) << c.u1;
    }
}

// The bounds are read once per process: the check of pcr_cycle_ub = 10
// runs this program again with the variable set.
TEST(MutationRateFitTest, UpperRatioBoundFromEnvironment) {
    const char* ub = getenv("pcr_cycle_ub");
    if (!ub) {
        std::string out;
        EXPECT_EQ(run("pcr_cycle_ub=10 /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=MutationRateFitTest.UpperRatioBoundFromEnvironment 2>&1",
                      &out),
                  0)
            << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    ASSERT_STREQ(ub, "10");
    double u[8] = {0, 20e-4, 1e-4, 0, 0, 0, 0, 0};
    adjustRateRatio(u);
    EXPECT_DOUBLE_EQ(u[1], 10e-4);
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
