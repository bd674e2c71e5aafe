// BrentOptimizer: evaluation counts, bound order, constant objectives, and
// optima of smooth unimodal functions against scipy's bounded Brent search.
#include "base/BrentOptimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "TestUtil.h"

namespace quiravel {
namespace {

BrentOptimizer make(int iterations, double rel, double abs) {
    BrentOptimizer b;
    b.maxIterations = iterations;
    b.relativeTolerance = rel;
    b.absoluteTolerance = abs;
    return b;
}

TEST(BrentOptimizerTest, StopsBeforeTheFirstStepWhenTheIntervalIsNarrow) {
    int calls = 0;
    const auto f = [&](double x) {
        ++calls;
        return x * 2;
    };
    const auto r = make(30, 0.01, 0.01).optimize(f, false, 0.4, 0.401, 0.4005);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.first, 0.4005);
    EXPECT_EQ(r.second, 0.801);
}

TEST(BrentOptimizerTest, IterationLimitCountsEvaluationsAfterTheStart) {
    int calls = 0;
    double best = std::numeric_limits<double>::infinity();
    const auto f = [&](double x) {
        ++calls;
        const double v = std::sin(7 * x) + x * x;
        best = std::min(best, v);
        return v;
    };
    const auto r = make(20, 0, 0).optimize(f, true, 0, 3, 0.7);
    EXPECT_EQ(calls, 21);
    EXPECT_EQ(r.second, best);
    EXPECT_EQ(f(r.first), r.second);
}

TEST(BrentOptimizerTest, BoundsInEitherOrderAndTheObjectivesOwnValue) {
    const auto f = [](double x) { return -(x - 0.3) * (x - 0.3); };
    const BrentOptimizer b = make(20, 0.0001, 0.0001);
    const auto r1 = b.optimize(f, false, 0, 0.5, 0.02);
    const auto r2 = b.optimize(f, false, 0.5, 0, 0.02);
    EXPECT_EQ(r1, r2);
    EXPECT_NEAR(r1.first, 0.3, 1e-3);
    EXPECT_LE(r1.second, 0.0);
    EXPECT_NEAR(r1.second, 0.0, 1e-6);
}

TEST(BrentOptimizerTest, ConstantObjectiveReturnsTheStart) {
    int calls = 0;
    const auto f = [&](double) {
        ++calls;
        return 5.0;
    };
    const auto r = make(100, 0.01, 0.01).optimize(f, false, 0.1, 0.5, 0.4);
    EXPECT_EQ(r.first, 0.4);
    EXPECT_EQ(r.second, 5.0);
    EXPECT_GT(calls, 1);
}

TEST(BrentOptimizerTest, ObjectiveErrorsPassThrough) {
    const std::function<double(double)> empty;
    EXPECT_THROW(make(10, 1e-8, 1e-8).optimize(empty, true, 0, 1, 0.5), std::bad_function_call);
    const auto thrower = [](double x) -> double {
        if (x != 0.5) throw std::runtime_error("stop");
        return 0;
    };
    EXPECT_THROW(make(10, 1e-8, 1e-8).optimize(thrower, true, 0, 1, 0.5), std::runtime_error);
}

TEST(BrentOptimizerTest, NeighbouringDoublesAreEqual) {
    EXPECT_TRUE(nearlyEqualUlp(0.0, -0.0));
    EXPECT_TRUE(nearlyEqualUlp(1.0, std::nextafter(1.0, 2.0)));
    EXPECT_FALSE(nearlyEqualUlp(1.0, std::nextafter(std::nextafter(1.0, 2.0), 2.0)));
    EXPECT_TRUE(nearlyEqualUlp(-0.0, std::numeric_limits<double>::denorm_min()));
    EXPECT_FALSE(nearlyEqualUlp(-std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::denorm_min()));
    EXPECT_FALSE(nearlyEqualUlp(-1.0, 1.0));
}

TEST(BrentOptimizerTest, OptimaAgreeWithScipy) {
    QUIRAVEL_SKIP_WITHOUT("python3-scipy");
    struct Case {
        std::function<double(double)> f;
        bool minimize;
        double lo, hi;
    };
    const std::map<std::string, Case> cases = {
        {"parabola", {[](double x) { return -(x - 0.3) * (x - 0.3); }, false, 0.0, 0.5}},
        {"binomial", {[](double x) { return 7 * std::log(x) + 13 * std::log(1 - x); }, false, 0.01, 0.99}},
        {"cosine", {[](double x) { return std::cos(x); }, true, 2.0, 5.0}},
        {"quartic", {[](double x) { return std::pow(x - 2, 4) + x; }, true, 0.0, 4.0}},
        {"mixture",
         {[](double x) { return 40 * std::log(0.5 * x + 0.01) + 60 * std::log(1 - 0.5 * x - 0.01); }, false,
          0.0, 1.0}},
        {"edge", {[](double x) { return -std::exp(x); }, false, 0.1, 0.5}},
    };
    std::map<std::string, double> want;
    std::istringstream in(
        testutil::capture("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/numerics/brent_reference.py"));
    std::string name;
    double x;
    while (in >> name >> x) want[name] = x;
    ASSERT_EQ(want.size(), cases.size());
    const BrentOptimizer b = make(100, 1e-8, 1e-8);
    for (const auto& kv : cases) {
        const Case& c = kv.second;
        for (double start : {c.lo + 0.1 * (c.hi - c.lo), 0.5 * (c.lo + c.hi), c.hi - 0.05 * (c.hi - c.lo)}) {
            const auto r = b.optimize(c.f, c.minimize, c.lo, c.hi, start);
            EXPECT_NEAR(r.first, want.at(kv.first), 1e-3) << kv.first << " from " << start;
            EXPECT_EQ(r.second, c.f(r.first)) << kv.first;
        }
    }
}

} // namespace
} // namespace quiravel
