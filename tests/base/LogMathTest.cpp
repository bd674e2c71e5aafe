#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/LogMath.h"

namespace quiravel {

// Tables read by a static initialiser of this file: they must already be
// filled, whatever the order in which translation units are initialised.
static const double kEarlyLog10Add = log10Add(0.0, 0.0);
static const double kEarlyFactorial = log10Factorial(10);
static const double kEarlyMatchToMatch = matchToMatchProb[matchToMatchIndex(45, 40)];
static const float kEarlyQualToErrorF = qualToErrorProbF[20];

namespace {

const double kInf = std::numeric_limits<double>::infinity();
// A difference rounded to the table's step of 1e-4 moves the result by at
// most half a step times the slope (at most 0.5).
constexpr double kTableTol = 2.6e-5;

// Reference values below were computed with mpmath at 40 digits.

TEST(Log10Tables, FilledBeforeMain) {
    EXPECT_NEAR(kEarlyLog10Add, 0.3010299956639812, kTableTol);
    EXPECT_NEAR(kEarlyFactorial, 6.5597630328767938, 1e-13);
    EXPECT_GE(log10_detail::log10TabSize, 201);
    EXPECT_GE(log10_detail::log10TabSizeF, 201);
}

TEST(Log10Tables, CorrectionTableEntries) {
    struct {
        int i;
        double value; // log10(1 + 10^(-i/10000))
    } cases[] = {
        {0, 0.3010299956639812},         {1, 0.30097999854221256},       {10000, 0.041392685158225041},
        {30103, 0.00042390870965853157}, {80000, 4.3429447973177943e-9},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(log10_detail::addTable[c.i], c.value, 1e-15 + 1e-13 * c.value) << c.i;
        EXPECT_NEAR(log10_detail::addTableF[c.i], c.value, 1e-7 * c.value + 1e-12) << c.i;
    }
}

TEST(Log10Int, TableAndBeyond) {
    struct {
        int i;
        double value;
    } cases[] = {{1, 0.0},
                 {2, 0.3010299956639812},
                 {3, 0.47712125471966244},
                 {7, 0.84509804001425683},
                 {200, 2.3010299956639812},
                 {201, 2.3031960574204889},
                 {1000, 3.0},
                 {123456, 5.0915122016277717}};
    for (const auto& c : cases) {
        EXPECT_NEAR(log10Int(c.i), c.value, 1e-15) << c.i;
        EXPECT_NEAR(log10IntF(c.i), c.value, 2e-7 * (1 + c.value)) << c.i;
    }
    EXPECT_EQ(log10Int(0), -kInf);
    EXPECT_EQ(log10IntF(0), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(log10Int(-1)));
    EXPECT_TRUE(std::isnan(log10IntF(-3)));
}

TEST(Log10Factorial, TableAndLgamma) {
    struct {
        int i;
        double value;
    } cases[] = {{0, 0.0},
                 {1, 0.0},
                 {2, 0.3010299956639812},
                 {10, 6.5597630328767938},
                 {100, 157.97000365471579},
                 {200, 374.89688864004025},
                 {201, 377.20008469746074},
                 {1000, 2567.6046442221328},
                 {100000, 456573.45089997091}};
    for (const auto& c : cases) {
        EXPECT_NEAR(log10Factorial(c.i), c.value, 1e-12 * (1 + c.value)) << c.i;
        EXPECT_NEAR(log10FactorialF(c.i), c.value, 1e-5 * (1 + c.value)) << c.i;
    }
    EXPECT_TRUE(std::isnan(log10Factorial(-1)));
    EXPECT_TRUE(std::isnan(log10FactorialF(-1)));
    // Entry 200 is the table's running sum, entry 201 lies beyond it (start
    // size): both agree with the exact values above to high precision, and
    // the step between them is log10(201).
    EXPECT_NEAR(log10Factorial(201) - log10Factorial(200), log10Int(201), 1e-12);
}

TEST(Log10Binomial, Values) {
    struct {
        int n, k;
        double value;
    } cases[] = {{5, 0, 0.0},
                 {5, 2, 1.0},
                 {10, 5, 2.4014005407815441},
                 {50, 20, 13.673290180668601},
                 {300, 150, 88.972016221921397},
                 {1000, 3, 8.2205447791297098}};
    for (const auto& c : cases) EXPECT_NEAR(log10Binomial(c.n, c.k), c.value, 1e-11) << c.n << " " << c.k;
    EXPECT_TRUE(std::isnan(log10Binomial(3, 5)));
    EXPECT_TRUE(std::isnan(log10Binomial(3, -1)));
}

TEST(Log10BinomialProb, Values) {
    struct {
        int n, k;
        double lp;
        double value;
    } cases[] = {{10, 3, -0.6989700043360189, -0.69609885801682649},
                 {20, 20, -0.04575749056067512, -0.91514981121350251},
                 {30, 0, -2.0, -0.13094416207350254},
                 {250, 100, -0.3979400086720376, -1.2886239798374284}};
    for (const auto& c : cases)
        EXPECT_NEAR(log10BinomialProb(c.n, c.k, c.lp), c.value, 1e-11) << c.n << " " << c.k;
    // p = 1: all successes is certain, anything else impossible.
    EXPECT_EQ(log10BinomialProb(5, 5, 0.0), 0.0);
    EXPECT_EQ(log10BinomialProb(5, 4, 0.0), -kInf);
    // p = 0: no successes is certain.
    EXPECT_EQ(log10BinomialProb(7, 0, -kInf), 0.0);
    EXPECT_EQ(log10BinomialProb(7, 1, -kInf), -kInf);
    // Rounding just above 0 is taken as p = 1; clearly above is NaN.
    EXPECT_NEAR(log10BinomialProb(5, 5, 1e-19), 5e-19, 1e-30);
    EXPECT_TRUE(std::isnan(log10BinomialProb(5, 2, 1e-17)));
    EXPECT_TRUE(std::isnan(log10BinomialProb(3, 5, -0.5)));
}

TEST(Log10Add, ReferenceValues) {
    struct {
        double a, b, value;
    } cases[] = {{0, 0, 0.3010299956639812},
                 {-1, -1.5, -0.88066895193390543},
                 {-3.2, -0.7, -0.69862880716731659},
                 {-100, -100.00005, -99.698995003616462},
                 {5, -2.5, 5.0000000137335972}};
    for (const auto& c : cases) {
        EXPECT_NEAR(log10Add(c.a, c.b), c.value, kTableTol) << c.a << " " << c.b;
        EXPECT_NEAR(log10Add(c.b, c.a), c.value, kTableTol) << c.a << " " << c.b;
        EXPECT_NEAR(log10AddF(static_cast<float>(c.a), static_cast<float>(c.b)), c.value,
                    kTableTol + 2e-6 * std::fabs(c.value));
    }
}

TEST(Log10Add, EdgesOfTheTable) {
    EXPECT_EQ(log10Add(-kInf, -3.5), -3.5);
    EXPECT_EQ(log10Add(-3.5, -kInf), -3.5);
    EXPECT_EQ(log10Add(-kInf, -kInf), -kInf);
    EXPECT_EQ(log10Add(0, -8), 0.0); // the smaller term is out of reach
    EXPECT_EQ(log10Add(-8, 0), 0.0);
    EXPECT_EQ(log10Add(12.5, -300), 12.5);
    // Just inside the reach the last correction is added.
    const double last = log10Add(0, -7.99999);
    EXPECT_GT(last, 0.0);
    EXPECT_NEAR(last, 4.3430447984680919e-9, 1e-12);
    EXPECT_EQ(log10AddF(0.f, -8.f), 0.f);
    EXPECT_EQ(log10AddF(-std::numeric_limits<float>::infinity(), 2.f), 2.f);
    EXPECT_GT(log10AddF(0.f, -7.99999f), 0.f);
    // Never a table index from a NaN.
    EXPECT_TRUE(std::isnan(log10Add(std::nan(""), 0)));
    EXPECT_TRUE(std::isnan(log10Add(0, std::nan(""))));
    EXPECT_TRUE(std::isnan(log10AddF(0.f, std::nanf(""))));
    EXPECT_EQ(log10Add(kInf, kInf), kInf);
    EXPECT_EQ(log10Add(kInf, 3), kInf);
}

TEST(Log10Add, AgreesWithDirectSumsAcrossTheRange) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> base(-300, 10), diff(0, 9);
    for (int i = 0; i < 20000; ++i) {
        const double a = base(rng);
        const double b = a - diff(rng);
        const double direct = a + std::log10(1 + std::pow(10.0, b - a));
        ASSERT_NEAR(log10Add(a, b), direct, kTableTol) << a << " " << b;
        ASSERT_NEAR(log10AddF(static_cast<float>(a), static_cast<float>(b)), direct,
                    kTableTol + 3e-7 * std::fabs(a) + 1e-6);
    }
}

TEST(Log10SumLog10, Values) {
    struct {
        std::vector<double> xs;
        double value;
    } cases[] = {{{-1, -2, -3}, -0.95467702121334257},
                 {{-300, -301}, -299.95860731484177},
                 {{0.5, 0.5, 0.5, 0.5}, 1.1020599913279624},
                 {{-1000, -1000.3, -999.9}, -999.55907319319323}, // far below double's range as powers
                 {{-2.5}, -2.5},
                 {{-kInf, -4.0}, -4.0}};
    for (const auto& c : cases) EXPECT_NEAR(log10SumLog10(c.xs), c.value, 1e-15 * (1 + std::fabs(c.value)));
    EXPECT_EQ(log10SumLog10(std::vector<double>{}), -kInf);
    EXPECT_EQ(log10SumLog10(std::vector<double>{-kInf, -kInf}), -kInf);
    EXPECT_EQ(log10SumLog10(std::vector<double>{kInf, 1.0}), kInf);
}

TEST(NormalizeFromLog10, Modes) {
    std::vector<double> v = {-1, -1};
    normalizeFromLog10(v, false, false);
    EXPECT_NEAR(v[0], 0.5, 1e-15);
    EXPECT_NEAR(v[1], 0.5, 1e-15);

    const std::vector<double> in = {-2, -3.5, -2.25};
    const double logs[] = {-0.20247853627641268, -1.7024785362764127, -0.45247853627641268};
    const double probs[] = {0.62736670096631301, 0.019839077031993076, 0.35279422200169391};
    v = in;
    normalizeFromLog10(v, true, false);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], logs[i], 1e-14);
    v = in;
    normalizeFromLog10(v, false, false);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], probs[i], 1e-14);
    v = in;
    normalizeFromLog10(v, true, true);
    EXPECT_EQ(v, (std::vector<double>{0.0, -1.5, -0.25}));

    // Far below the range of double as plain powers.
    v = {-4000, -4000.5};
    normalizeFromLog10(v, false, false);
    EXPECT_NEAR(v[0] + v[1], 1.0, 1e-15);
    EXPECT_NEAR(v[0] / v[1], std::sqrt(10.0), 1e-12);

    std::vector<double> empty;
    normalizeFromLog10(empty, false, false);
    EXPECT_TRUE(empty.empty());
}

TEST(GrowLog10Tables, GrowsAndNeverShrinks) {
    const int before = log10_detail::log10TabSize;
    const double* old = log10_detail::log10Tab;
    growLog10Tables(before - 50); // smaller: nothing happens
    EXPECT_EQ(log10_detail::log10TabSize, before);
    EXPECT_EQ(log10_detail::log10Tab, old);
    ensureLog10Tables(before + 1000);
    EXPECT_EQ(log10_detail::log10TabSize, before + 1000);
    EXPECT_NEAR(log10Factorial(1000), 2567.6046442221328, 1e-9); // now from the table's running sum
    EXPECT_EQ(log10Int(before + 999), std::log10(static_cast<double>(before + 999)));
    EXPECT_EQ(log10_detail::log10Tab[0], -kInf);
    EXPECT_EQ(log10_detail::log10FactTab[0], 0.0);
    growLog10TablesF(before + 300);
    EXPECT_EQ(log10_detail::log10TabSizeF, before + 300);
    EXPECT_NEAR(log10FactorialF(before + 299), log10Factorial(before + 299), 1e-3);
}

TEST(MatchToMatchProb, Layout) {
    static_assert(sizeof(matchToMatchProb) / sizeof(matchToMatchProb[0]) == 32640, "triangle size");
    static_assert(sizeof(qualToErrorProb) / sizeof(qualToErrorProb[0]) == 128, "Phred table size");
    EXPECT_EQ(matchToMatchIndex(254, 0), 32385);
    EXPECT_EQ(matchToMatchIndex(254, 254), 32639);
    EXPECT_EQ(matchToMatchIndex(1, 0), 1);
    EXPECT_EQ(matchToMatchIndex(2, 0), 3);
    // Two errors that always happen leave no chance of a match.
    for (int hi = 0; hi <= 254; ++hi) {
        EXPECT_EQ(matchToMatchProb[matchToMatchIndex(hi, 0)], 0.0) << hi;
        EXPECT_EQ(matchToMatchProbF[matchToMatchIndex(hi, 0)], 0.0f) << hi;
    }
    // Both probabilities of 10^-0.1 sum past 1; 10^-1 + 10^-1 leaves 0.8.
    EXPECT_EQ(matchToMatchProb[matchToMatchIndex(1, 1)], 0.0);
    EXPECT_NEAR(matchToMatchProb[matchToMatchIndex(10, 10)], 0.8, 1e-15);
    EXPECT_NEAR(matchToMatchProb[matchToMatchIndex(45, 40)], 1 - 1e-4 - std::pow(10.0, -4.5), 1e-15);
    EXPECT_EQ(kEarlyMatchToMatch, matchToMatchProb[matchToMatchIndex(45, 40)]);
    EXPECT_GT(kEarlyMatchToMatch, 0.99);
}

TEST(MatchToMatchProb, SinglePrecisionIsTheDoubleRounded) {
    for (int i = 0; i < log10_detail::kMatchToMatchSize; ++i)
        ASSERT_EQ(matchToMatchProbF[i], static_cast<float>(matchToMatchProb[i])) << i;
}

TEST(QualToErrorProb, Entries) {
    EXPECT_EQ(qualToErrorProb[0], 1.0);
    EXPECT_DOUBLE_EQ(qualToErrorProb[30], 0.001);
    EXPECT_DOUBLE_EQ(qualToErrorProb[10], 0.1);
    EXPECT_DOUBLE_EQ(qualToErrorProb[127], std::pow(10.0, -12.7));
    // The single-precision table is computed in single precision, not
    // rounded from the double one.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(qualToErrorProbF[i], powf(10, -i / 10.f)) << i;
    EXPECT_EQ(kEarlyQualToErrorF, qualToErrorProbF[20]);
    EXPECT_EQ(qualToErrorProbF[0], 1.0f);
}

// Entries of both tables against the same formulas evaluated in Python.
TEST(SharedTables, AgreeWithPython) {
    const std::string script = std::string(TEST_DATA_DIR) + "/../base/log_tables_reference.py";
    std::string out;
    ASSERT_EQ(testutil::run("/usr/bin/python3 '" + script + "'", &out), 0);
    std::istringstream in(out);
    std::string kind;
    int index;
    std::string text;
    int m = 0, q = 0;
    while (in >> kind >> index >> text) {
        const double ref = std::strtod(text.c_str(), nullptr);
        // A few units in the last place: of the summed error probability
        // (at most about 1) for the triangle, of the entry for the Phred
        // table.
        const double eps = std::numeric_limits<double>::epsilon();
        if (kind == "m") {
            ASSERT_LT(index, log10_detail::kMatchToMatchSize);
            EXPECT_NEAR(matchToMatchProb[index], ref, 4 * eps) << "triangle entry " << index;
            ++m;
        } else {
            ASSERT_EQ(kind, "q");
            ASSERT_LT(index, 128);
            EXPECT_NEAR(qualToErrorProb[index], ref, 4 * eps * ref) << "Phred entry " << index;
            ++q;
        }
    }
    EXPECT_GT(m, 300);
    EXPECT_EQ(q, 128);
}

} // namespace

} // namespace quiravel
