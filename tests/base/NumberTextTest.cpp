#include "base/NumberText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <string>

namespace quiravel {
namespace {

TEST(ParseWholeLongInRange, Cases) {
    struct Case {
        const char* text;
        IntDigits digits;
        long lo, hi;
        int rc;
        long out; // the value, or the bound stored; 99 when left unchanged
    };
    const Case cases[] = {
        {"42", IntDigits::Decimal, 0, 100, 0, 42},
        {" 42", IntDigits::Decimal, 0, 100, 0, 42},
        {"+42", IntDigits::Decimal, 0, 100, 0, 42},
        {"-5", IntDigits::Decimal, -10, 10, 0, -5},
        {"010", IntDigits::Decimal, 0, 100, 0, 10},
        {"010", IntDigits::AnyBase, 0, 100, 0, 8},
        {"0x14", IntDigits::AnyBase, 0, 100, 0, 20},
        {"0x14", IntDigits::Decimal, 0, 100, EINVAL, 99},
        {"42 ", IntDigits::Decimal, 0, 100, EINVAL, 99},
        {"12abc", IntDigits::AnyBase, 0, 100, EINVAL, 99},
        {"2.5", IntDigits::Decimal, 0, 100, EINVAL, 99},
        {"", IntDigits::Decimal, 0, 100, EINVAL, 99},
        {"-", IntDigits::Decimal, 0, 100, EINVAL, 99},
        {" 42", IntDigits::Strict, 0, 100, EINVAL, 99},
        {"0x14", IntDigits::Strict, 0, 100, EINVAL, 99},
        {"-042", IntDigits::Strict, -100, 100, 0, -42},
        {"101", IntDigits::Decimal, 0, 100, ERANGE, 100},
        {"-1", IntDigits::Decimal, 0, 100, ERANGE, 0},
        {"99999999999999999999", IntDigits::Decimal, 0, 100, ERANGE, 100},
        {"-99999999999999999999", IntDigits::Decimal, 0, 100, ERANGE, 0},
        {"9223372036854775807", IntDigits::Decimal, LONG_MIN, LONG_MAX, 0, LONG_MAX},
    };
    for (const Case& c : cases) {
        long out = 99;
        EXPECT_EQ(parseWholeLongInRange(c.text, c.digits, c.lo, c.hi, out), c.rc) << '"' << c.text << '"';
        EXPECT_EQ(out, c.out) << '"' << c.text << '"';
    }
}

TEST(ParseLeadingLong, TextAfterTheNumberIgnored) {
    long out = 99;
    EXPECT_EQ(parseLeadingLong("0abc", out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(parseLeadingLong(" -7 junk", out), 0);
    EXPECT_EQ(out, -7);
    EXPECT_EQ(parseLeadingLong("-99999999999999999999", out), ERANGE);
    EXPECT_EQ(out, LONG_MIN);
    out = 99;
    EXPECT_EQ(parseLeadingLong("abc", out), EINVAL);
    EXPECT_EQ(out, 99);
}

TEST(IsPlainDecimal, SignAndDigitsOnly) {
    for (const char* yes : {"0", "-1", "+20", "007"}) EXPECT_TRUE(isPlainDecimal(yes)) << yes;
    for (const char* no : {"", "-", "+", " 1", "1 ", "0x1", "1e3", "--1"})
        EXPECT_FALSE(isPlainDecimal(no)) << no;
}

TEST(ParseWholeUnsignedInRange, Cases) {
    struct Case {
        const char* text;
        int rc;
        unsigned long out;
    };
    const Case cases[] = {
        {"7", 0, 7},      {"0x10", 0, 16},      {"010", 0, 8},       {"7x", EINVAL, 99},
        {"", EINVAL, 99}, {"200", ERANGE, 100}, {"-1", ERANGE, 100}, {"0", ERANGE, 1},
    };
    for (const Case& c : cases) {
        unsigned long out = 99;
        EXPECT_EQ(parseWholeUnsignedInRange(c.text, 1, 100, out), c.rc) << '"' << c.text << '"';
        EXPECT_EQ(out, c.out) << '"' << c.text << '"';
    }
    unsigned long out = 0;
    // The leading reader ignores what follows the number.
    EXPECT_EQ(parseUnsignedInRange("7x", 1, 100, out), 0);
    EXPECT_EQ(out, 7u);
}

TEST(ParseWholeDouble, NoRangeButOverflowSaid) {
    double out = 0;
    EXPECT_EQ(parseWholeDouble("2.5", out), 0);
    EXPECT_EQ(out, 2.5);
    EXPECT_EQ(parseWholeDouble("inf", out), 0);
    EXPECT_TRUE(std::isinf(out));
    EXPECT_EQ(parseWholeDouble("1e999", out), ERANGE);
    EXPECT_TRUE(std::isinf(out));
    EXPECT_EQ(parseWholeDouble("1e-999", out), ERANGE);
    for (const char* bad : {"", "nanx", "2.5x", "2.5 ", "x"}) {
        EXPECT_EQ(parseWholeDouble(bad, out), EINVAL) << bad;
        EXPECT_EQ(out, 0) << bad;
    }
    EXPECT_EQ(parseWholeDouble("nan", out), EINVAL);
    EXPECT_TRUE(std::isnan(out));
}

} // namespace
} // namespace quiravel
