#include "algo/umi/PCRAsBranchTreeIndelErrorModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "TestUtil.h"

namespace quiravel {
namespace UMI_MODEL {
namespace {

using namespace testutil;

const std::string kScript = std::string(TEST_DATA_DIR) + "/umi/branch_tree_indel.py";
// Deletions of clades 1..3, deletion extension; insertions likewise.
const double kMu[] = {2e-4, 5e-5, 1e-5, 0.3, 1e-4, 3e-5, 8e-6, 0.2};

std::vector<Obs1> lens(std::initializer_list<int> v) {
    std::vector<Obs1> o;
    for (int l : v) o.push_back({(uint8_t)(int8_t)l, 0});
    return o;
}

TEST(PCRAsBranchTreeIndelErrorModelTest, Examples) {
    PCRAsBranchTreeIndelErrorModel m;
    m.initBranch(3, kMu, 8);
    EXPECT_EQ(m.dim, 8);
    EXPECT_EQ(m.half, 4);
    EXPECT_EQ(m.del_open_rate, 2e-4);
    EXPECT_EQ(m.del_ext_rate, 0.3);
    EXPECT_EQ(m.ins_open_rate, 1e-4);
    EXPECT_EQ(m.ins_ext_rate, 0.2);
    EXPECT_DOUBLE_EQ(m.indel_rate_sum, 2e-4 / 0.7 + 1e-4 / 0.8);
    // One observation reads the shift matrix; an insertion longer than n
    // is state 2n + 1 there but state 2n in a family.
    std::vector<double> one(8, 1.0);
    m.accumSingles(lens({9}), one.data());
    for (int x = 0; x < 8; ++x) EXPECT_EQ(one[x], m.shift_matrix_row(7)[x]);
    std::vector<double> a(8, 1.0), b(8, 1.0);
    m.accumSingles(lens({9, 9}), a.data());
    m.accumSingles(lens({3, 3}), b.data());
    EXPECT_EQ(a, b);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(a[x], m.clade(2, 6 - x));
    // Clades beyond h reads share the last table, whose rates are the
    // extension rates.
    EXPECT_EQ(m.clade(9, -1), m.clade(4, -1));
    EXPECT_EQ(m.clade(4, -1), 0.3);
    EXPECT_EQ(m.clade(4, 1), 0.2);
    // Pairs: disagreeing pairs drop out, agreeing ones count once.
    std::vector<double> p(8, 1.0), s(8, 1.0);
    m.accumPairs({{0, 0, 0, 0}, {1, 0, 2, 0}, {(uint8_t)-1, 0, (uint8_t)-1, 0}}, p.data());
    m.accumSingles(lens({0, -1}), s.data());
    EXPECT_EQ(p, s);
    std::vector<double> pw(8, 1.0);
    m.statePriorsPow(5, pw.data());
    EXPECT_EQ(pw[3], std::pow(1 - m.indel_rate_sum, 4));
    EXPECT_EQ(pw[4], m.clade(4, -1));
}

TEST(PCRAsBranchTreeIndelErrorModelTest, TablesAndFamiliesAgreeWithNumpy) {
    if (run("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "needs python3-numpy";
    const std::string dump = tempPath("branch_tree_indel.txt");
    FILE* f = fopen(dump.c_str(), "w");
    ASSERT_TRUE(f);
    std::mt19937 rng(58);
    for (int n : {1, 3, 10}) {
        PCRAsBranchTreeIndelErrorModel m;
        m.initBranch(n, kMu, 8);
        fprintf(f, "MU %d", n);
        for (double x : kMu) fprintf(f, " %.17g", x);
        fputs("\n", f);
        for (int t = 1; t <= m.half; ++t)
            for (int d = 1 - m.dim; d < m.dim; ++d) fprintf(f, "T %d %d %.17g\n", t, d, m.clade(t, d));
        for (int fam = 0; fam < 200; ++fam) {
            const int size = 2 + (int)(rng() % 12);
            std::vector<Obs1> obs;
            for (int i = 0; i < size; ++i) {
                const int l = rng() % 3 ? 0 : (int)(rng() % (2 * n + 5)) - n - 2;
                obs.push_back({(uint8_t)(int8_t)l, 30});
            }
            std::vector<double> L(m.dim, 1.0);
            m.accumSingles(obs, L.data());
            fputs("F", f);
            for (const Obs1& o : obs) fprintf(f, " %d", (int8_t)o[0]);
            fputs(" |", f);
            for (double x : L) fprintf(f, " %.17g", x);
            fputs("\n", f);
        }
    }
    fclose(f);
    std::string out;
    EXPECT_EQ(run("/usr/bin/python3 " + kScript + " " + dump, &out), 0) << out;
    EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
