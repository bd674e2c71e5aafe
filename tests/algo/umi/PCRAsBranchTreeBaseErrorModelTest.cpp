#include "algo/umi/PCRAsBranchTreeBaseErrorModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "TestUtil.h"

namespace quiravel {
namespace UMI_MODEL {
namespace {

using namespace testutil;

const std::string kScript = std::string(TEST_DATA_DIR) + "/umi/branch_tree.py";
const double kMu[] = {1e-3, 2e-4, 5e-5, 1e-5};

// Building a model makes two pair tables: once per program.
const PCRAsBranchTreeBaseErrorModel& sharedModel() {
    static PCRAsBranchTreeBaseErrorModel* m = [] {
        auto* p = new PCRAsBranchTreeBaseErrorModel();
        p->init(0, kMu, 4);
        return p;
    }();
    return *m;
}

std::vector<double> likelihood(const std::vector<Obs1>& obs) {
    std::vector<double> L(4, 1.0);
    sharedModel().accumSingles(obs, L.data());
    return L;
}

TEST(PCRAsBranchTreeBaseErrorModelTest, Examples) {
    const auto& m = sharedModel();
    // Only qualities 0 and 1: the likelihood stays as it was.
    EXPECT_EQ(likelihood({{0, 0}, {2, 1}, {3, 0}}), std::vector<double>(4, 1.0));
    // One observation answers from the per-read table, quality 0 included.
    for (int q : {0, 1, 30}) {
        const std::vector<double> L = likelihood({{2, (uint8_t)q}});
        for (int x = 0; x < 4; ++x) EXPECT_EQ(L[x], m.model->lookupOne(2, q)[x]) << q;
    }
    EXPECT_EQ(m.model->error_rate, kMu[0]);
    EXPECT_EQ(m.seq_model->error_rate, 0);
    // Two equal qualities that disagree: the first read's base.
    const Obs1 d = m.pairToSingle({1, 30, 2, 30});
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[1], m.disagree_qual[30 * 256 + 30]);
    EXPECT_EQ(m.pairToSingle({1, 20, 2, 30})[0], 2);
    const Obs1 a = m.pairToSingle({3, 30, 3, 40});
    EXPECT_EQ(a[0], 3);
    EXPECT_EQ(a[1], m.agree_qual[30 * 256 + 40]);
    // Both reads wrong on the same base: 3 (1e-3 / 3) (1e-4 / 3) = 3.3e-8.
    EXPECT_EQ(m.agree_qual[30 * 256 + 40], 75);
    EXPECT_EQ(m.agree_qual[200 * 256 + 200], 255);
    EXPECT_EQ(m.agree_qual[0], 1);
    // Many reads beyond the rate list use its last rate.
    std::vector<Obs1> many(30, Obs1{0, 30});
    many.push_back({1, 30});
    std::vector<Obs1> more = many;
    more.insert(more.begin(), 10, Obs1{0, 30});
    const auto L30 = likelihood(many), L40 = likelihood(more);
    EXPECT_GT(L30[0], L30[1]);
    EXPECT_GT(L40[0], L40[1]);
    // Pairs: fewer than two go through the pair table, more become singles.
    std::vector<double> P(4, 1.0);
    m.accumPairs({{0, 30, 0, 30}}, P.data());
    for (int x = 0; x < 4; ++x) EXPECT_EQ(P[x], m.model->lookupPair(0, 30, 0, 30)[x]);
    std::vector<double> P2(4, 1.0), S2(4, 1.0);
    m.accumPairs({{0, 30, 0, 30}, {1, 20, 0, 35}}, P2.data());
    m.accumSingles({m.pairToSingle({0, 30, 0, 30}), m.pairToSingle({1, 20, 0, 35})}, S2.data());
    EXPECT_EQ(P2, S2);
}

// Random families, including more than 20 reads, against the numpy
// enumeration of the hypotheses.
TEST(PCRAsBranchTreeBaseErrorModelTest, FamiliesAgreeWithNumpy) {
    if (run("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "needs python3-numpy";
    const std::string dump = tempPath("branch_tree.txt");
    FILE* f = fopen(dump.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("MU", f);
    for (double x : kMu) fprintf(f, " %.17g", x);
    fputs("\n", f);
    std::mt19937 rng(58);
    const int quals[] = {0, 1, 2, 5, 12, 20, 25, 30, 37, 41, 60, 99, 120};
    for (int fam = 0; fam < 600; ++fam) {
        const int size = 2 + (int)(rng() % (fam < 300 ? 12 : 45));
        const int kinds = 1 + (int)(rng() % 4);
        std::vector<Obs1> obs;
        for (int i = 0; i < size; ++i) {
            const int b = (rng() % 4 == 0) ? (int)(rng() % kinds) : 0;
            obs.push_back({(uint8_t)b, (uint8_t)quals[rng() % 13]});
        }
        const auto L = likelihood(obs);
        fputs("F", f);
        for (const Obs1& o : obs) fprintf(f, " %d:%d", o[0], o[1]);
        fprintf(f, " | %.17g %.17g %.17g %.17g\n", L[0], L[1], L[2], L[3]);
    }
    fclose(f);
    std::string out;
    EXPECT_EQ(run("/usr/bin/python3 " + kScript + " " + dump, &out), 0) << out;
    EXPECT_NE(out.find("ok 600"), std::string::npos) << out;
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
