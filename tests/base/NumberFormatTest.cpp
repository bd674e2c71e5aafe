// Integer and fixed-point formatting against printf itself: every text must
// be byte for byte what printf writes for the same value.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "base/NumberFormat.h"

namespace quiravel {
namespace {

// snprintf returns the length the full text needs, not what it stored. The buffer must therefore
// hold the longest result, or the string would be built from bytes past its end.
std::string viaPrintf(double v, int decimals) {
    char buf[kMaxFixedChars + 8];
    const int n = snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return std::string(buf, static_cast<size_t>(n));
}

std::string viaFormat(double v, int decimals) {
    char buf[kMaxFixedChars + 8];
    // The filler makes a byte that formatFixed counts but never writes show up as an 'x' in the
    // comparison. It also means that no closing NUL is relied on: the length comes from the
    // returned end pointer alone.
    memset(buf, 'x', sizeof buf);
    char* end = formatFixed(buf, v, decimals);
    // A length equal to kMaxFixedChars is still allowed. The eight spare bytes in the buffer let a
    // slightly longer result be reported here before it leaves the array.
    EXPECT_LE(static_cast<size_t>(end - buf), kMaxFixedChars);
    return std::string(buf, static_cast<size_t>(end - buf));
}

std::string intViaFormat(int64_t v) {
    char buf[kMaxIntChars];
    // formatInt runs while the arguments are evaluated, so the buffer is filled before the string
    // copies from it. The array has exactly kMaxIntChars bytes, with no spare room for the longest
    // value.
    return std::string(buf, static_cast<size_t>(formatInt(buf, v) - buf));
}

TEST(NumberFormat, IntegersMatchPrintf) {
    // The extremes of 16, 32 and 64 bits are listed with their signs. The smallest 64-bit value
    // matters most: its magnitude is one more than the largest positive value, so it cannot simply
    // be negated in the same type.
    std::vector<int64_t> values = {0,
                                   1,
                                   -1,
                                   9,
                                   10,
                                   99,
                                   100,
                                   32767,
                                   -32768,
                                   2147483647,
                                   -2147483647 - 1,
                                   std::numeric_limits<int64_t>::max(),
                                   std::numeric_limits<int64_t>::min()};
    // Values around each power of ten change the digit count: 100 adds 99, 100 and 101 and their
    // negatives. The bound ends the loop after 10^17, so multiplying p by ten never overflows.
    for (int64_t p = 1; p < std::numeric_limits<int64_t>::max() / 10; p *= 10)
        for (int64_t d : {-1, 0, 1}) values.push_back(p + d), values.push_back(-(p + d));
    for (int64_t v : values) {
        char want[32];
        // %ld takes a long, so the cast keeps the whole value only where long has 64 bits, as on
        // 64-bit Linux.
        snprintf(want, sizeof want, "%ld", static_cast<long>(v));
        EXPECT_EQ(intViaFormat(v), want) << v;
    }
    char buf[kMaxIntChars];
    // The buffer and the returned end pointer form an iterator range, so no NUL is needed. The
    // largest unsigned value has 20 digits.
    EXPECT_EQ(std::string(buf, formatUnsigned(buf, std::numeric_limits<uint64_t>::max())),
              "18446744073709551615");
    std::string s = "x";
    appendInt(s, -42);
    appendFixed(s, 2.5, 1);
    // Both calls append without clearing or adding a separator: "x", then "-42", then "2.5".
    EXPECT_EQ(s, "x-422.5");
}

TEST(NumberFormat, FixedEdgeValuesMatchPrintf) {
    const double denormal = std::numeric_limits<double>::denorm_min();
    // Exact ties (0.125, 12.5 and the halves), doubles just below or above a
    // decimal tie (2.675, 1.005, 0.015), carries into a new digit (9.995,
    // 99.995), signs, zeros and values past the fast range.
    const double values[] = {0.0,
                             -0.0,
                             0.125,
                             0.375,
                             -0.125,
                             2.675,
                             1.005,
                             0.005,
                             0.015,
                             0.025,
                             0.045,
                             0.5,
                             1.5,
                             2.5,
                             -0.5,
                             -2.5,
                             12.5,
                             0.05,
                             0.95,
                             9.995,
                             99.995,
                             999.9951,
                             -0.001,
                             -0.004999,
                             1e-12,
                             100.0 / 3,
                             2.0 / 3,
                             1.0 / 8 + 1e-12,
                             33.333333333333336,
                             1e14 + 0.125,
                             1125899906842624.0 / 100,
                             1125899906842624.0 / 100 - 0.005,
                             4503599627370495.5,
                             9007199254740993.0,
                             1e15,
                             1e16,
                             1e22,
                             1e300,
                             -1e300,
                             DBL_MAX,
                             DBL_MIN,
                             denormal,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    // Every value is tried with every permitted number of decimals, both 0 and kMaxFixedDecimals
    // included.
    for (double v : values)
        for (int d = 0; d <= kMaxFixedDecimals; ++d)
            EXPECT_EQ(viaFormat(v, d), viaPrintf(v, d)) << v << " %." << d;
    // These fixed texts hold whatever printf does. An exact tie goes to the even digit, so 0.125
    // gives 0.12 and 0.375 gives 0.38. The double nearest 2.675 lies just below it and rounds
    // down. A negative value that rounds to zero keeps its sign, and the carry from 99.995 adds a
    // digit.
    EXPECT_EQ(viaFormat(0.125, 2), "0.12");
    EXPECT_EQ(viaFormat(0.375, 2), "0.38");
    EXPECT_EQ(viaFormat(2.675, 2), "2.67");
    EXPECT_EQ(viaFormat(-0.001, 2), "-0.00");
    EXPECT_EQ(viaFormat(99.995, 2), "100.00");
}

TEST(NumberFormat, FixedMatchesPrintfOverDepthRatiosAndRandomDoubles) {
    // Depths divided by key counts, as the per-locus average columns print
    // them; eighths and sixteenths give exact ties at two decimals.
    for (int n = 1; n <= 40; ++n)
        for (int depth = 0; depth <= 5000; ++depth) {
            // One depth over eight keys is 0.125, a true tie, while one over three never ends in
            // binary or decimal, so the division yields both kinds. ASSERT stops at the first
            // mismatch instead of reporting up to 200040 of them.
            const double v = static_cast<double>(depth) / n;
            ASSERT_EQ(viaFormat(v, 2), viaPrintf(v, 2)) << depth << "/" << n;
        }
    // Decimal-looking values near every rounding tie of 1 to 4 decimals.
    for (int k = 0; k <= 200000; ++k)
        for (int d = 1; d <= 4; ++d) {
            const double v = (k + 0.5) / std::pow(10.0, d);
            ASSERT_EQ(viaFormat(v, d - 1), viaPrintf(v, d - 1)) << k << " " << d;
            // nextafter gives the closest double towards 0 here and towards 1e9 below. As v is
            // positive and at most 20000.05, these are its direct neighbours on both sides, where
            // rounding on an approximate value would first go wrong.
            ASSERT_EQ(viaFormat(std::nextafter(v, 0.0), d - 1), viaPrintf(std::nextafter(v, 0.0), d - 1));
            ASSERT_EQ(viaFormat(std::nextafter(v, 1e9), d - 1), viaPrintf(std::nextafter(v, 1e9), d - 1));
        }
    // Random bit patterns over the whole exponent range, and random values
    // of the size the coverage tables print.
    std::mt19937_64 rng(12345);
    // The seed is constant, so a failing value turns up again on the next run.
    for (int i = 0; i < 300000; ++i) {
        uint64_t bits = rng();
        double v;
        // Copying the bytes is the defined way to read an integer's bits as a double. The result
        // may be a NaN, an infinity or a denormal, and those must match printf too.
        memcpy(&v, &bits, sizeof v);
        // The added 1 makes kMaxFixedDecimals itself a possible result of the remainder.
        const int d = static_cast<int>(rng() % (kMaxFixedDecimals + 1));
        // The failure message prints the bits, because the text of a double may not identify it,
        // above all for a NaN.
        ASSERT_EQ(viaFormat(v, d), viaPrintf(v, d)) << bits << " %." << d;
        // The shift leaves 53 bits, which a double holds exactly, and ldexp then divides by a
        // power of two from 2^0 to 2^59. The values therefore lie between 0 and 2^53, with
        // fractions of varying length.
        const double w = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 60));
        ASSERT_EQ(viaFormat(w, d), viaPrintf(w, d)) << w << " %." << d;
    }
}

} // namespace
} // namespace quiravel
