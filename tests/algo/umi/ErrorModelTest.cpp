/*
 * Checks the likelihood tables of the base and indel error models, the choice of a model by family
 * size and read flag, and the switch to a repeat-specific model by position. A lookup answers with
 * a row of one value per state, and the accumulate calls multiply such rows into a running
 * product, which is why the tests start it at ones. Small cases are compared with formulas written
 * out here, while the last test dumps tables to a text file for a Python script to check.
 */
#include "algo/umi/ErrorModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "TestUtil.h"
#include "algo/umi/UMIErrorModel.h"

namespace quiravel {
namespace UMI_MODEL {
namespace {

using namespace testutil;

const std::string kScript = std::string(TEST_DATA_DIR) + "/umi/error_tables.py";

bool haveNumpy() {
    return run("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
}

TEST(ErrorModelTest, SingleTableExamples) {
    SimpleBaseErrorModelWithLookupTable m;
    m.init(0, false, 0.0);
    EXPECT_EQ(m.dim, 4);
    EXPECT_EQ(m.values_per_entry, 4);
    struct Case {
        int base, qual;
    } cases[] = {{0, 30}, {1, 20}, {3, 10}, {2, 93}};
    // The error probability 10^(-q/10) is shared evenly by the three other bases: quality 20 gives
    // 0.01, so 0.99 for the observed base and 0.00333 for each other one.
    for (const Case& c : cases) {
        const double e = std::pow(10.0, -c.qual / 10.0);
        const double* v = m.lookupOne(c.base, c.qual);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(v[k], k == c.base ? 1 - e : e / 3, 1e-15) << c.base << " " << c.qual;
    }
    // Quality 0: certainly wrong.
    const double* z = m.lookupOne(2, 0);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(z[k], k == 2 ? 0.0 : 1.0 / 3, 1e-15);
    EXPECT_EQ(m.lookupPair(0, 30, 0, 30), nullptr);
    // Without a pair table, pair observations change nothing.
    double L[4] = {1, 1, 1, 1};
    m.accumPairs({Obs2{0, 30, 1, 30}}, L);
    for (double x : L) EXPECT_EQ(x, 1.0);
    m.accumSingles({Obs1{1, 20}, Obs1{1, 20}}, L);
    EXPECT_NEAR(L[1], 0.99 * 0.99, 1e-15);
    EXPECT_NEAR(L[0], (0.01 / 3) * (0.01 / 3), 1e-18);
    // Every row is 16-byte aligned.
    EXPECT_EQ((uintptr_t)m.lookupOne(3, 255) % 16, 0u);
}

TEST(ErrorModelTest, PairTableQualityZeroIsNeutral) {
    auto m = std::make_unique<SimpleBaseErrorModelWithLookupTable>();
    m->init(0, true, 1e-3);
    for (int j1 = 0; j1 < 4; ++j1)
        for (int j2 = 0; j2 < 4; ++j2)
            for (int q2 : {1, 17, 40}) {
                const double* p = m->lookupPair(j1, 0, j2, q2);
                const double* s = m->lookupOne(j2, q2);
                // A first mate of quality 0 must leave the row of the second mate as it is,
                // whatever base it shows. That differs from a single observation of quality 0,
                // whose own base gets 0 and so would wipe out that state.
                for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], s[k], 1e-14 * s[k] + 1e-300);
            }
    EXPECT_EQ((uintptr_t)m->lookupPair(3, 255, 2, 255) % 16, 0u);
    // The transition matrix and applyModel.
    double v[8] = {1, 0, 0, 0, 0, 1, 0, 0};
    // The length counts doubles, so 8 means two blocks of four states, transformed in place and
    // apart from each other. The first block has its 1 at state 0 and keeps 0.999 there, with
    // 0.001 / 3 going to state 1.
    m->applyModel(v, 8);
    EXPECT_NEAR(v[0], 1 - 1e-3, 1e-15);
    EXPECT_NEAR(v[1], 1e-3 / 3, 1e-18);
    EXPECT_NEAR(v[5], 1 - 1e-3, 1e-15);
}

TEST(ErrorModelTest, IndelModelExamples) {
    IndelErrorModel m;
    // Each pair holds the prior of a one-base event and the factor for every further base: an
    // insertion of 3 has 1e-4 * 0.25 * 0.25. The prior of no indel is 1 less both full geometric
    // sums, open / (1 - extend).
    const double ins[2] = {1e-4, 0.25}, del[2] = {2e-4, 0.5};
    m.init(ins, del, 3, nullptr);
    // With n = 3 there are 2n + 2 = 8 states, for lengths -3 to +4, and a state's index is its
    // signed length plus 3. So 0 is a deletion of 3, 3 is no indel, 4 is an insertion of 1 and 7
    // an insertion of 4.
    ASSERT_EQ(m.dim, 8);
    EXPECT_NEAR(m.statePrior(0, 0), 1 - 1e-4 / 0.75 - 2e-4 / 0.5, 1e-15);
    EXPECT_NEAR(m.statePrior(1, 1), 1e-4, 1e-18);
    EXPECT_NEAR(m.statePrior(1, 3), 1e-4 * 0.25 * 0.25, 1e-18);
    EXPECT_NEAR(m.statePrior(-1, 2), 2e-4 * 0.5, 1e-18);
    EXPECT_NEAR(m.logStatePrior(-1, 1), std::log10(2e-4), 1e-12);
    // Clamping: a deletion longer than n uses state 0, an insertion longer
    // than n + 1 the last state.
    EXPECT_EQ(m.lookupOne(-1, 9), m.lookupOne(-1, 3));
    EXPECT_EQ(m.lookupOne(1, 20), m.lookupOne(1, 4));
    EXPECT_EQ(m.lookupOne(-1, 3), m.shift_matrix_row(0));
    EXPECT_EQ(m.lookupOne(1, 4), m.shift_matrix_row(7));
    double pw[8];
    m.statePriorsPow(0, pw);
    for (double x : pw) EXPECT_EQ(x, 1.0);
    m.statePriorsPow(3, pw);
    EXPECT_NEAR(pw[4], std::pow(m.statePrior(1, 1), 3), 1e-24);
    // Signed observation bytes: -2 is a deletion of 2.
    double L[8];
    for (double& x : L) x = 1;
    // The byte stores -2 as 254, so the model has to read it back as signed to reach row -2 + 3 =
    // 1.
    m.accumSingles({Obs1{(uint8_t)(int8_t)-2, 0}}, L);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(L[i], m.shift_matrix_row(1)[i]);
    // applyModel on identical neighbours gives identical results.
    double v[24];
    for (int i = 0; i < 24; ++i) v[i] = (i % 8 == 3) ? 1 : 0.5;
    double one[8];
    // This must come before applyModel, which overwrites v. The three blocks of v are equal, and
    // each must match the single result exactly, not just within a tolerance.
    m.applyModelOne(v, one);
    m.applyModel(v, 24);
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(v[b * 8 + i], one[i]);
}

TEST(ErrorModelTest, GroupSelection) {
    UMIModelParam p;
    UMIBaseErrorModel c(p);
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.getErrorModel(3, 1), nullptr);
    const double r1 = 1e-3, r2 = 1e-4, r3 = 1e-5;
    ErrorModel* a = c.createErrorModel(&r1, 1);
    ErrorModel* b = c.createErrorModel(&r2, 1);
    ErrorModel* d = c.createErrorModel(&r3, 1);
    EXPECT_EQ(a->lookupPair(0, 30, 0, 30), nullptr); // containers build no pair table
    c.group.models = {a, b, d};
    // The outer index is the read flag, the inner one a slot chosen by family size. The null slot
    // does not surface: sizes 1 to 3 give a, while 4 and also 40, far past the end of the row,
    // give b. The empty row of flag 2 answers null.
    c.group.modelTable = {{a, nullptr, b}, {d}, {}};
    struct Case {
        int size, flag;
        const ErrorModel* want;
    } cases[] = {{1, 0, a},  {2, 0, a}, {3, 0, a}, {4, 0, b},
                 {40, 0, b}, {1, 1, d}, {9, 1, d}, {5, 2, nullptr}};
    for (const Case& k : cases) EXPECT_EQ(c.getErrorModel(k.size, k.flag), k.want) << k.size << " " << k.flag;
    UMIIndelErrorModel ic(p);
    EXPECT_EQ(ic.dim(), 22);
    const double rates[4] = {1e-10, 0.25, 1e-10, 0.25};
    ic.setSingleModel(ic.createErrorModel(rates, 4));
    // A single model also serves flag 2, which had no model in the table above.
    for (int s : {1, 2, 50})
        for (int f : {0, 1, 2}) EXPECT_EQ(ic.getErrorModel(s, f), ic.group.models[0]);
    std::unique_ptr<RepAwareErrorModel> ra(ic.getRepAwareModel(2, 0));
    EXPECT_EQ(ra->em, ic.group.models[0]);
    EXPECT_TRUE(ra->rep_em.empty());
}

TEST(ErrorModelTest, RepeatCategory) {
    RepAwareErrorModel m;
    SimpleBaseErrorModelWithLookupTable def, rep;
    def.init(0, false, 0);
    rep.init(0, false, 0.1);
    // The wrapper borrows its models: these two live on the stack, so it must not delete them.
    m.em = &def;
    m.rep_em[{1, 10}] = &rep;
    std::vector<unsigned char> mask = {0, 0, 5, 0, 0, 0, 90, 0, 0, 3};
    // The mask covers 100 to 109, with 110 exclusive. A mark reaches one position to either side:
    // the 5 at 102 serves 101 and 103, and the 3 at 109 serves 108 but not 110, which is outside
    // the range. The 90 at 106 does not count as a repeat, so the default model answers there.
    m.initContext(100, 110, &mask);
    struct Case {
        int64_t pos;
        bool rep;
        int cat;
    } cases[] = {{100, false, 0}, {101, true, 5}, {103, true, 5},  {104, false, 0}, {106, false, 0},
                 {108, true, 3},  {109, true, 3}, {110, false, 0}, {99, false, 0}};
    for (const Case& c : cases) {
        int cat = 0;
        EXPECT_EQ(m.repeatCategory(c.pos, &cat), c.rep) << c.pos;
        if (c.rep) {
            EXPECT_EQ(cat, c.cat) << c.pos;
        }
        EXPECT_EQ(m.lookupOne(0, 30, c.pos), (c.rep ? rep : def).lookupOne(0, 30)) << c.pos;
    }
    // A range that holds no mask value of the repeat answers null.
    m.rep_em.clear();
    m.rep_em[{6, 9}] = &rep;
    // Position 102 is still marked with 5, but the range 6 to 9 does not hold it. The answer is
    // null and not the default model, so a caller has to be ready for that.
    EXPECT_EQ(m.lookupOne(0, 30, 102), nullptr);
}

// The tables against an independent numpy computation: single tables whole,
// pair tables at a grid of qualities, indel priors, shift matrices (with and
// without weights) and pair cubes.
TEST(ErrorModelTest, TablesAgreeWithNumpy) {
    if (!haveNumpy()) GTEST_SKIP() << "needs python3-numpy";
    const std::string dump = tempPath("umi_error_tables.txt");
    FILE* f = fopen(dump.c_str(), "w");
    ASSERT_TRUE(f);
    const int quals[] = {0, 1, 2, 7, 10, 20, 30, 37, 41, 60, 93, 200, 255};
    for (double r : {0.0, 1e-4, 1e-2}) {
        auto m = std::make_unique<SimpleBaseErrorModelWithLookupTable>();
        m->init(0, true, r);
        // Seventeen significant digits let a double be read back exactly, so printing adds no
        // error to the comparison.
        for (int q = 0; q < 256; ++q)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k)
                    fprintf(f, "S %.17g %d %d %d %.17g\n", r, q, j, k, m->lookupOne(j, q)[k]);
        for (int q1 : quals)
            for (int q2 : quals)
                for (int j1 = 0; j1 < 4; ++j1)
                    for (int j2 = 0; j2 < 4; ++j2)
                        for (int k = 0; k < 4; ++k)
                            fprintf(f, "P %.17g %d %d %d %d %d %.17g\n", r, q1, q2, j1, j2, k,
                                    m->lookupPair(j1, q1, j2, q2)[k]);
    }
    struct IndelCase {
        int n;
        double io, ie, dl, de;
        bool weighted;
    } cases[] = {{3, 1e-4, 0.25, 2e-4, 0.5, false},
                 {10, 1e-10, 0.25, 1e-10, 0.25, false},
                 {10, 3e-3, 0.1, 1e-3, 0.3, true},
                 {1, 1e-2, 0.5, 1e-2, 0.5, true}};
    for (const IndelCase& c : cases) {
        const int dim = 2 * c.n + 2;
        std::vector<double> w(dim);
        // The weights differ from state to state (0.5, 0.6, 0.7 and so on), so an index mixed up
        // between rows and columns can show in the result.
        for (int i = 0; i < dim; ++i) w[i] = 0.5 + 0.1 * i;
        IndelErrorModel m;
        const double ins[2] = {c.io, c.ie}, del[2] = {c.dl, c.de};
        m.init(ins, del, c.n, c.weighted ? w.data() : nullptr);
        fprintf(f, "I x %d %.17g %.17g %.17g %.17g\n", c.n, c.io, c.ie, c.dl, c.de);
        if (c.weighted) {
            fputs("W", f);
            for (double x : w) fprintf(f, " %.17g", x);
            fputs("\n", f);
        }
        for (int i = 0; i < dim; ++i) fprintf(f, "PR %d %.17g\n", i, m.statePriors()[i]);
        for (int i = 0; i < dim; ++i)
            for (int j = 0; j < dim; ++j) fprintf(f, "SM %d %d %.17g\n", i, j, m.shift_matrix_row(i)[j]);
        // With 1 as the sign argument, i - n is the signed length itself, running from -n to n +
        // 1, so the loops reach each state once without clamping.
        for (int i = 0; i < dim; ++i)
            for (int j = 0; j < dim; ++j)
                for (int k = 0; k < dim; ++k)
                    fprintf(f, "PC %d %d %d %.17g\n", i, j, k, m.lookupPair(1, i - c.n, 1, j - c.n)[k]);
        std::vector<double> pw(dim);
        for (int k : {1, 2, 7, 20}) {
            m.statePriorsPow(k, pw.data());
            for (int i = 0; i < dim; ++i) fprintf(f, "PW %d %d %.17g\n", k, i, pw[i]);
        }
    }
    // Closing flushes the buffered text; the script would otherwise read a cut-off dump.
    fclose(f);
    std::string out;
    EXPECT_EQ(run("/usr/bin/python3 " + kScript + " " + dump, &out), 0) << out;
    // The exit status alone would also pass for a script that ended early without an error.
    EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

} // namespace
} // namespace UMI_MODEL
} // namespace quiravel
