/*
 * Checks the digamma function DPSI, the inverse complementary error function erfcInv and the
 * Chebyshev series helpers against reference values, identities and expected error reports.
 * Reports go to stderr, where tests capture them and compare the framed text built from frameHead,
 * a body and kFrameTail. Three outcomes are told apart: a warning that still returns a value,
 * misuse that reports and returns a fallback, and a pole, which ends the process and so runs in a
 * child.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "base/ChildProcess.h"
#include "base/SpecialFunctions.h"

namespace quiravel {

namespace {

// kFrameTail is built from this string, so this must stay defined first: constants in one file are
// initialised in order of definition.
const std::string kRule(72, '$');

// The number is text already padded to four characters, such as "   1" or "  -3", because the
// padding is part of the compared report.
std::string frameHead(const char* routine, const char* number) {
    return " \n" + kRule + "\n SUBPROGRAM " + routine + " REPORTS ERROR NO. " + number + "\n";
}
const std::string kFrameTail = kRule + "\n \n";

// Reference values: mpmath at 80 digits for the double nearest each argument
// (tests/base/special_functions_reference.py reference).
struct Ref {
    double x, value;
};

TEST(DPSI, ReferenceValues) {
    const Ref cases[] = {
        {1, -0.57721566490153286061},  {0.5, -1.9635100260214234794},  {2, 0.42278433509846713939},
        {3.7, 1.1671535393615114409},  {10, 2.2517525890667211076},    {10.5, 2.3030010342976863753},
        {25, 3.1987425128519740085},   {1e-3, -1000.5755719318102797}, {1e6, 13.815510057964190771},
        {1e9, 20.723265836446411156},  {-0.25, 2.9141391202135278304}, {-2.5, 1.1031566406452431872},
        {-3.3, 3.6203534605921257857}, {-11.6, 1.4727243719048860865}, {-25.25, 6.3900901038548881376},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const double v = DPSI(c.x);
        const std::string err = testing::internal::GetCapturedStderr();
        // The bound is absolute up to a magnitude of 1 and relative beyond it: for x = 1e9 the
        // value 20.72 allows about 8.3e-14.
        EXPECT_NEAR(v, c.value, 4e-15 * std::fmax(1.0, std::fabs(c.value))) << "x = " << c.x;
        EXPECT_EQ(err, "") << "x = " << c.x; // none of these is near a pole
    }
}

TEST(DPSI, BothSidesOfTen) {
    // Series with recurrence at 10, asymptotic form above: both close to the
    // leading asymptotic terms.
    for (double x : {10.0, 10.5, 9.999, 10.001}) {
        // The first omitted term is 1/(120 x^4), about 8.3e-7 at x = 10, well inside the 1e-5
        // allowed.
        const double approx = std::log(x) - 1 / (2 * x) - 1 / (12 * x * x);
        EXPECT_NEAR(DPSI(x), approx, 1e-5) << x;
    }
    // psi(x + 1) = psi(x) + 1/x across the switch.
    for (double x : {9.25, 9.75, 9.999999}) EXPECT_NEAR(DPSI(x + 1), DPSI(x) + 1 / x, 1e-14) << x;
    EXPECT_EQ(DPSI(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(DPSI(std::nan(""))));
}

TEST(DPSI, WarnsNearANegativeInteger) {
    const double x = -2 + 1e-9;
    testing::internal::CaptureStderr();
    const double v = DPSI(x);
    const std::string err = testing::internal::GetCapturedStderr();
    // psi(-2 + e) = -1/e + psi(1) + 1 + 1/2 + O(e), e = x + 2 exactly.
    const double e = x + 2;
    EXPECT_NEAR(v, -1 / e - 0.57721566490153286 + 1.5, 1e-6 * std::fabs(v));
    // The rule's dollar signs would act as end anchors in a pattern, so each is escaped first. X
    // prints as -2 because the 1e-9 offset is lost in the few digits shown.
    const std::regex report(std::regex_replace(frameHead("DPSI", "  -3"), std::regex(R"([$])"), R"(\$)") +
                            "Desired precision not achieved because X is too near a negative integer \n"
                            "or a zero of PSI\\(x\\) \n"
                            "TOL\t = 1\\.49012e-08 \n"
                            "ERR\t = [0-9.e+-]+ \n"
                            "X\t = -2 \n" +
                            std::regex_replace(kFrameTail, std::regex(R"([$])"), R"(\$)"));
    EXPECT_TRUE(std::regex_match(err, report)) << err;
}

struct FatalCase {
    double x;
    const char* number;
    std::string body;
};

TEST(DPSI, PolesEndTheProcessWithAFailureStatus) {
    const FatalCase cases[] = {
        {0.0, "   1", "Error: X is 0.0 \n"},
        {-2.0, "   2", "Error: X is a negative integer \nError: X\t = -2 \n"},
        {-10.0, "   2", "Error: X is a negative integer \nError: X\t = -10 \n"},
        {-37.0, "   2", "Error: X is a negative integer \nError: X\t = -37 \n"},
    };
    for (const auto& c : cases) {
        // The call ends its process, so a child runs it and the loop can go on to the next pole.
        // The volatile result keeps the unused call from being optimised away.
        const ChildResult r = runInChild([&] {
            volatile double v = DPSI(c.x);
            (void)v;
        });
        ASSERT_TRUE(r.exited()) << c.x;
        EXPECT_EQ(r.exitCode(), 1) << c.x;
        EXPECT_EQ(r.err, frameHead("DPSI", c.number) + c.body + kFrameTail) << c.x;
    }
}

TEST(ErfcInv, ReferenceValues) {
    const Ref cases[] = {
        {0.5, 0.47693627620446987338},      {1.5, -0.47693627620446987338},  {0.1, 1.1630871536766740677},
        {1.9, -1.1630871536766737823},      {0.0025, 2.137825233881850829},  {1e-5, 3.1234132743408750177},
        {1e-10, 4.5728249673894852748},     {5e-16, 5.7356943549271363729},  {1e-20, 6.6015806223551425656},
        {1e-100, 15.065574702592645704},    {1e-300, 26.209469960516123886}, {1e-320, 27.073153719853040874},
        {0.999, 0.00088622715746655289169}, {1.2, -0.17914345462129163585},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(erfcInv(c.x), c.value, 3e-15 * std::fmax(1.0, std::fabs(c.value))) << "y = " << c.x;
    EXPECT_EQ(erfcInv(1.0), 0.0);
}

TEST(ErfcInv, InvertsTheLibraryErfc) {
    // Over every range, from the smallest normal numbers to just below 2.
    for (double ly = -307; ly < 0; ly += 0.0713) {
        // Near y = 1e-300, x is about 26.2, so the relative bound below grows to about 5.5e-13;
        // near y = 1 it is about 3.2e-15.
        const double y = std::pow(10.0, ly);
        const double x = erfcInv(y);
        // An error of dx in x moves erfc by about 2x dx relative.
        EXPECT_NEAR(std::erfc(x) / y, 1.0, 4e-16 * (8 + 2 * x * x)) << "y = " << y;
        // Mirror image: erfcInv(2 - q) = -erfcInv(q), with q the exact
        // distance of the rounded 2 - y from 2.
        const double y2 = 2 - y;
        // For y below about 1.1e-16, 2 - y rounds to 2, where the result is -infinity and there is
        // no finite mirror value to compare.
        if (y2 != 2) {
            const double q = 2 - y2;
            EXPECT_NEAR(erfcInv(y2), -erfcInv(q), 1e-15 * std::fmax(1.0, x)) << "y = " << y2;
        }
    }
    for (double y = 0.2; y <= 1.8; y += 0.01) EXPECT_NEAR(std::erfc(erfcInv(y)), y, 4e-16) << "y = " << y;
}

TEST(ErfcInv, OutsideTheDomain) {
    EXPECT_EQ(erfcInv(0.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(erfcInv(2.0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(erfcInv(-0.5)));
    EXPECT_TRUE(std::isnan(erfcInv(2.5)));
    EXPECT_TRUE(std::isnan(erfcInv(std::nan(""))));
}

TEST(Chebyshev, EvaluatesTheSeries) {
    // c0/2 + c1 T1 + c2 T2 + c3 T3 with T1 = x, T2 = 2x^2 - 1, T3 = 4x^3 - 3x.
    const double c[] = {2, 3, 4, -0.5};
    // At x = 0.5, T2 = -0.5 and T3 = -1, so three terms give 1 + 1.5 - 2 = 0.5 and four give 1.
    // The one-term case pins the halving of c0.
    for (double x : {-1.0, -0.3, 0.0, 0.5, 1.0}) {
        EXPECT_NEAR(chebyshevEval(x, c, 1), 1.0, 1e-15);
        EXPECT_NEAR(chebyshevEval(x, c, 3), 1 + 3 * x + 4 * (2 * x * x - 1), 1e-14) << x;
        EXPECT_NEAR(chebyshevEval(x, c, 4), 1 + 3 * x + 4 * (2 * x * x - 1) - 0.5 * (4 * x * x * x - 3 * x),
                    1e-14)
            << x;
    }
}

TEST(Chebyshev, TermCounts) {
    const double c[] = {1, 0.1, 0.01, 0.001, 1e-4};
    // The expected count is the fewest leading terms whose dropped tail sums, in absolute value,
    // to no more than eta. For 0.005 the tail 1e-4 + 0.001 = 0.0011 fits but adding 0.01 does not,
    // leaving 3. For 10 the whole sum fits, yet the count stays at 1.
    struct {
        double eta;
        int terms;
    } cases[] = {{0.005, 3}, {0.0005, 4}, {2e-4, 4}, {10.0, 1}, {1.2, 1}};
    for (const auto& k : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(chebyshevTerms(c, 5, k.eta), k.terms) << k.eta;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// With eta = 1e-5 even the last coefficient, 1e-4, is too large to drop, so all 5 terms are
// returned along with the report.
TEST(Chebyshev, MisuseIsReported) {
    const double c[] = {1, 0.1, 0.01, 0.001, 1e-4};
    struct {
        // One table serves both functions, so the integer counts are cast to double. The array has
        // five values, so the 1001-term call counts on being refused before coefficients are read.
        std::function<double()> call;
        double result;
        std::string report;
    } cases[] = {
        {[&] { return static_cast<double>(chebyshevTerms(c, 5, 1e-5)); }, 5,
         frameHead("DINITS", "   2") + "Requested accuracy ETA is too small. \nETA\t = 1e-05 \n" +
             kFrameTail},
        {[&] { return static_cast<double>(chebyshevTerms(c, 0, 1e-5)); }, 0,
         frameHead("DINITS", "   1") + "Number of coefficients < 1 \n\tNOS =     0\n" + kFrameTail},
        {[&] { return chebyshevEval(0.5, c, 0); }, 0,
         frameHead("DCSEVL", "   1") + "NUMBER OF TERMS .LE. 0 \nARG\t = 0.5 \n" + kFrameTail},
        {[&] { return chebyshevEval(0.25, c, 1001); }, 0,
         frameHead("DCSEVL", "   2") + "NUMBER OF TERMS .GT. 1000 \nARG\t = 0.25 \n" + kFrameTail},
    };
    for (const auto& k : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(k.call(), k.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.report);
    }
}

} // namespace

} // namespace quiravel
