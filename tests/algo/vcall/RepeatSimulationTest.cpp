// Simulated repeat reads under the pair-HMM and the hill climb of its caps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/vcall/RepeatKey.h"
#include "algo/vcall/RepeatSimulation.h"

namespace quiravel {
namespace {

TEST(RepeatSimulation, PredictionsAreDistributions) {
    struct Case {
        std::string unit;
        int n, lo, hi;
    };
    for (const Case& c : std::vector<Case>{{"A", 10, 8, 12}, {"AC", 6, 5, 8}, {"AAC", 12, 11, 13}}) {
        RepeatSimulation sim(c.unit, c.n, c.lo, c.hi);
        std::vector<double> p;
        ASSERT_TRUE(sim.predict(30, 30, p)) << c.unit;
        ASSERT_EQ(p.size(), static_cast<size_t>(c.hi - c.lo + 1));
        double sum = 0;
        for (double v : p) sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-12) << c.unit;
        // The reference count leads.
        for (size_t i = 0; i < p.size(); ++i) {
            if (static_cast<int>(i) != c.n - c.lo) {
                EXPECT_LT(p[i], p[static_cast<size_t>(c.n - c.lo)]) << c.unit;
            }
        }
    }
}

TEST(RepeatSimulation, CapsOutsideTheRangeComputeNothing) {
    RepeatSimulation sim("A", 10, 8, 12);
    std::vector<double> p = {7.0};
    EXPECT_FALSE(sim.predict(9, 30, p));
    EXPECT_FALSE(sim.predict(30, 255, p));
    EXPECT_EQ(p, std::vector<double>{7.0});
    EXPECT_TRUE(sim.predict(10, 254, p));
}

// Setting the caps again between scorings takes effect each time, in any
// order: lower insertion caps put more weight on longer reads.
TEST(RepeatSimulation, CapsChangeBetweenCalls) {
    RepeatSimulation sim("A", 10, 9, 11);
    std::vector<double> a, b, again;
    ASSERT_TRUE(sim.predict(40, 30, a));
    ASSERT_TRUE(sim.predict(20, 30, b));
    ASSERT_TRUE(sim.predict(40, 30, again));
    EXPECT_GT(b[2], a[2]);
    EXPECT_EQ(a, again);
}

TEST(RepeatSimulation, RefineFindsTheCapsBehindADistribution) {
    RepeatSimulation sim("AC", 8, 6, 10);
    std::vector<double> observed;
    ASSERT_TRUE(sim.predict(28, 34, observed));
    int ins = 36, del = 26;
    sim.refine(ins, del, observed);
    std::vector<double> p;
    ASSERT_TRUE(sim.predict(ins, del, p));
    const double best = sim.score(p, observed);
    EXPECT_LT(best, 1e-9);
    // No neighbour is strictly better.
    const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& s : steps) {
        if (sim.predict(ins + s[0], del + s[1], p)) {
            EXPECT_GE(sim.score(p, observed), best);
        }
    }
}

TEST(RepeatSimulation, RefineStaysInRange) {
    RepeatSimulation sim("A", 12, 10, 14);
    // Far more length changes than any cap gives: the climb ends at 10.
    const std::vector<double> observed = {0.2, 0.2, 0.2, 0.2, 0.2};
    int ins = 12, del = 12;
    sim.refine(ins, del, observed);
    EXPECT_GE(ins, 10);
    EXPECT_GE(del, 10);
    EXPECT_LE(ins, 254);
    EXPECT_LE(del, 254);
}

TEST(RepeatSimulation, ModelLinesPerClassMember) {
    std::map<uint32_t, std::vector<uint32_t>> counts;
    // AC and its reverse complement GT at 8 copies share one class.
    std::vector<uint32_t> ac(48, 0), gt(48, 0);
    ac[7] = 60;
    ac[8] = 1000;
    ac[9] = 90;
    gt[7] = 40;
    gt[8] = 1000;
    gt[9] = 10;
    counts[makeRepeatKey("AC", 8)] = ac;
    counts[makeRepeatKey("GT", 8)] = gt;
    // Too few reads in all: nothing for A at 6 with a group minimum of 100.
    std::vector<uint32_t> a(18, 0);
    a[5] = 10;
    a[6] = 70;
    a[7] = 19;
    counts[makeRepeatKey("A", 6)] = a;
    const std::string text = repeatModelText(counts, 1.5, 100);
    const std::vector<std::string> units = {"AC", "CA", "GT", "TG"};
    size_t at = 0;
    std::string rest;
    for (const std::string& u : units) {
        const size_t eol = text.find('\n', at);
        ASSERT_NE(eol, std::string::npos) << text;
        const std::string line = text.substr(at, eol - at);
        ASSERT_EQ(line.substr(0, u.size() + 1), u + "\t") << line;
        if (rest.empty()) rest = line.substr(u.size());
        EXPECT_EQ(line.substr(u.size()), rest);
        at = eol + 1;
    }
    EXPECT_EQ(at, text.size()) << text;
    // 100, 2000 and 100 reads: shares 1/22, 20/22, 1/22.
    char expect[128];
    std::snprintf(expect, sizeof expect, "\t7:%f,8:%f,9:%f", -10 * std::log10(100.0 / 2200),
                  -10 * std::log10(2000.0 / 2200), -10 * std::log10(100.0 / 2200));
    EXPECT_NE(rest.find(expect), std::string::npos) << rest;
    EXPECT_EQ(rest.substr(0, 3), "\t8\t");
    EXPECT_EQ(repeatModelText({}, 1.5, 100), "");
}

} // namespace
} // namespace quiravel
