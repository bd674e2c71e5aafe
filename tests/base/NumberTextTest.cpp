/*
 * Pins down how text becomes a number and what each reader does with text it refuses. The tests
 * run tables of text, expected return code and expected output: 0 means read, EINVAL means not a
 * number in the accepted form, and ERANGE means a number that does not fit. Most loops reset the
 * output to 99 before each call, so a row can tell an untouched output from one that was stored.
 * The readers differ on purpose in blanks, trailing text, bases and what they store on failure, so
 * a change to one of them should be checked against its own table.
 */
#include "base/NumberText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <string>

namespace quiravel {
namespace {

TEST(ParseWholeLongInRange, Cases) {
    struct Case {
        const char* text;
        // Selects the accepted notation. The text 0x14 is 20 under AnyBase but EINVAL under
        // Decimal and Strict, while 010 is 10 under Decimal and refused under AnyBase.
        IntDigits digits;
        long lo, hi;
        int rc;
        long out; // the value, or the bound stored; 99 when left unchanged
    };
    // Bad form and bad range end differently. "12abc" is EINVAL and leaves the output alone,
    // whereas "101" in 0 to 100 is ERANGE and stores the bound 100. Numbers too long for a long
    // follow the second rule and store the bound on their own side.
    const Case cases[] = {
        {"42", IntDigits::Decimal, 0, 100, 0, 42},
        // No blank on either side, in any base.
        {" 42", IntDigits::Decimal, 0, 100, EINVAL, 99},
        {" 42", IntDigits::AnyBase, 0, 100, EINVAL, 99},
        {"\t42", IntDigits::Decimal, 0, 100, EINVAL, 99},
        {"+42", IntDigits::Decimal, 0, 100, 0, 42},
        {"-5", IntDigits::Decimal, -10, 10, 0, -5},
        // A leading 0 is read as meant in base 10, and refused where octal
        // would be read.
        {"010", IntDigits::Decimal, 0, 100, 0, 10},
        {"010", IntDigits::AnyBase, 0, 100, EINVAL, 99},
        {"-010", IntDigits::AnyBase, -100, 100, EINVAL, 99},
        {"00", IntDigits::AnyBase, 0, 100, EINVAL, 99},
        {"0", IntDigits::AnyBase, 0, 100, 0, 0},
        {"-0", IntDigits::AnyBase, -1, 100, 0, 0},
        {"0x14", IntDigits::AnyBase, 0, 100, 0, 20},
        {"0x014", IntDigits::AnyBase, 0, 100, 0, 20},
        {"0x220604", IntDigits::AnyBase, 0, LONG_MAX, 0, 0x220604},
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
        // Reset for every row, since a value left by the previous one would hide a wrong store. No
        // row expects 99 as a number that was read, so it can only mean unchanged.
        long out = 99;
        EXPECT_EQ(parseWholeLongInRange(c.text, c.digits, c.lo, c.hi, out), c.rc) << '"' << c.text << '"';
        EXPECT_EQ(out, c.out) << '"' << c.text << '"';
    }
}

TEST(ParseLeadingLong, TextAfterTheNumberIgnored) {
    long out = 99;
    EXPECT_EQ(parseLeadingLong("0abc", out), 0);
    EXPECT_EQ(out, 0);
    // Unlike the whole-text reader, this one skips a leading blank and stops at the first
    // character that does not belong to the number, so " -7 junk" is -7.
    EXPECT_EQ(parseLeadingLong(" -7 junk", out), 0);
    EXPECT_EQ(out, -7);
    EXPECT_EQ(parseLeadingLong("-99999999999999999999", out), ERANGE);
    // There is no caller's range here, so a number that is too small stores the limit of the type.
    EXPECT_EQ(out, LONG_MIN);
    // The previous call stored LONG_MIN. Starting again from 99 shows that text without a number
    // leaves the output as it was.
    out = 99;
    EXPECT_EQ(parseLeadingLong("abc", out), EINVAL);
    EXPECT_EQ(out, 99);
}

TEST(IsPlainDecimal, SignAndDigitsOnly) {
    // Leading zeros count as plain digits, so "007" passes.
    for (const char* yes : {"0", "-1", "+20", "007"}) EXPECT_TRUE(isPlainDecimal(yes)) << yes;
    // One optional sign and at least one digit are needed. A sign alone, a second sign, a blank, a
    // base prefix or an exponent is refused.
    for (const char* no : {"", "-", "+", " 1", "1 ", "0x1", "1e3", "--1"})
        EXPECT_FALSE(isPlainDecimal(no)) << no;
}

TEST(ParseWholeUnsignedInRange, Cases) {
    struct Case {
        const char* text;
        int rc;
        // 99 when the output is left unchanged, as for the signed reader.
        unsigned long out;
    };
    // The range is 1 to 100, so "0" stores the lower bound 1. "-1" stores the upper bound 100, not
    // the lower one: a negative number counts as too large for an unsigned value.
    const Case cases[] = {
        {"7", 0, 7},         {"0x10", 0, 16},      {"010", EINVAL, 99}, {"7x", EINVAL, 99},
        {"", EINVAL, 99},    {"200", ERANGE, 100}, {"-1", ERANGE, 100}, {"0", ERANGE, 1},
        {" 7", EINVAL, 99},  {"7 ", EINVAL, 99},   {"07", EINVAL, 99},  {"0x07", 0, 7},
        {"7.5", EINVAL, 99}, {"1e1", EINVAL, 99},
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

// Numbers inside data files: base-10 digits for counts and positions (a 0
// before other digits is decimal), decimal reals for values.
TEST(DataFileNumbers, Base10AndWhole) {
    struct Int {
        const char* text;
        int rc;
        uint64_t out;
    };
    // Digits alone are accepted: even "+5" is EINVAL, though the signed reader above takes a plus
    // sign.
    const Int ints[] = {
        {"10000", 0, 10000},
        {"010000", 0, 10000},
        {"0", 0, 0},
        {"000", 0, 0},
        {"0x10", EINVAL, 99},
        {"12abc", EINVAL, 99},
        {"+5", EINVAL, 99},
        {"-5", EINVAL, 99},
        {" 5", EINVAL, 99},
        {"5 ", EINVAL, 99},
        {"", EINVAL, 99},
        {"1e3", EINVAL, 99},
        {"5.0", EINVAL, 99},
        {"4294967295", 0, 4294967295u},
        {"4294967296", ERANGE, 4294967295u},
        {"99999999999999999999999", ERANGE, 4294967295u},
    };
    for (const Int& c : ints) {
        uint64_t out = 99;
        // The limit is the largest 32-bit value, while the output has 64 bits. 4294967296 is thus
        // refused by the limit and not by the type, and text too long even for 64 bits gives the
        // same code and the same stored limit.
        EXPECT_EQ(parseDataUnsigned(c.text, 4294967295u, out), c.rc) << '"' << c.text << '"';
        EXPECT_EQ(out, c.out) << '"' << c.text << '"';
    }
    struct Real {
        const char* text;
        double lo;
        int rc;
        double out;
    };
    // Refused text stores 0 here, where the integer reader leaves its output alone. Infinities
    // written as words are EINVAL, but 1e400, a well-formed number that overflows, is ERANGE and
    // stores DBL_MAX.
    const Real reals[] = {
        {"12", 0, 0, 12},
        {"012.50", 0, 0, 12.5},
        {"1e-3", 0, 0, 1e-3},
        {".5", 0, 0, 0.5},
        {"5.", 0, 0, 5},
        {"-0.25", -DBL_MAX, 0, -0.25},
        {"+2E2", 0, 0, 200},
        {"-5", 0, ERANGE, 0},
        {"-1e9", 0, ERANGE, 0},
        {"inf", 0, EINVAL, 0},
        {"-inf", -DBL_MAX, EINVAL, 0},
        {"nan", 0, EINVAL, 0},
        {"0x10", 0, EINVAL, 0},
        {"12abc", 0, EINVAL, 0},
        {"1e", 0, EINVAL, 0},
        {"1e400", 0, ERANGE, DBL_MAX},
        {" 1", 0, EINVAL, 0},
        {"1 ", 0, EINVAL, 0},
        {"", 0, EINVAL, 0},
        {".", 0, EINVAL, 0},
        {"-", 0, EINVAL, 0},
    };
    for (const Real& c : reals) {
        double out = 99;
        EXPECT_EQ(parseDataReal(c.text, c.lo, DBL_MAX, out), c.rc) << '"' << c.text << '"';
        // Exact comparison is right here, because the expected literal and the text name the same
        // decimal number and must round to the same double.
        EXPECT_EQ(out, c.out) << '"' << c.text << '"';
    }
}

TEST(ParseWholeDouble, NoRangeButOverflowSaid) {
    double out = 0;
    EXPECT_EQ(parseWholeDouble("2.5", out), 0);
    EXPECT_EQ(out, 2.5);
    // A written infinity is a valid value, while 1e999 also yields infinity but with ERANGE. The
    // return code alone tells the two apart.
    EXPECT_EQ(parseWholeDouble("inf", out), 0);
    EXPECT_TRUE(std::isinf(out));
    EXPECT_EQ(parseWholeDouble("1e999", out), ERANGE);
    EXPECT_TRUE(std::isinf(out));
    EXPECT_EQ(parseWholeDouble("1e-999", out), ERANGE);
    for (const char* bad : {"", "nanx", "2.5x", "2.5 ", "x", " 2.5", "\n2.5", "0x1e", "-0x10"}) {
        EXPECT_EQ(parseWholeDouble(bad, out), EINVAL) << bad;
        EXPECT_EQ(out, 0) << bad;
    }
    // NaN is refused like other bad text, yet the output holds NaN and not 0. It needs isnan,
    // since a NaN never compares equal, not even to itself.
    EXPECT_EQ(parseWholeDouble("nan", out), EINVAL);
    EXPECT_TRUE(std::isnan(out));
}

TEST(ParseWholeDoubleInRange, NoBlankOnEitherSide) {
    struct Case {
        const char* text;
        int rc;
        double out;
    };
    // With a range of 0 to 1e4 an infinity is treated as a number out of range: "inf" stores 1e4
    // and "-inf" stores 0, both with ERANGE. Text in the wrong form stores 0, which replaces the
    // starting 99.
    const Case cases[] = {
        {"0.1", 0, 0.1},
        {" 0.1", EINVAL, 0},
        {"0.1 ", EINVAL, 0},
        {"1e3", 0, 1000},
        {"012.5", 0, 12.5},
        {"1e9", ERANGE, 1e4},
        {"", EINVAL, 0},
        {"0.1x", EINVAL, 0},
        // Decimal only: strtod's hexadecimal is no real a user writes.
        {"1e-3", 0, 1e-3},
        {".5", 0, 0.5},
        {"5.", 0, 5},
        {"1E+2", 0, 100},
        {"0x1e", EINVAL, 0},
        {"0X1E", EINVAL, 0},
        {"0x1p3", EINVAL, 0},
        {".", EINVAL, 0},
        {"1e", EINVAL, 0},
        {"e3", EINVAL, 0},
        {"inf", ERANGE, 1e4},
        {"-inf", ERANGE, 0},
    };
    for (const Case& c : cases) {
        double out = 99;
        EXPECT_EQ(parseWholeDoubleInRange(c.text, 0, 1e4, out), c.rc) << '"' << c.text << '"';
        EXPECT_EQ(out, c.out) << '"' << c.text << '"';
    }
}

TEST(LeadingZeroReason, NamesTheNumberToWrite) {
    struct Case {
        const char* text;
        const char* reason; // "" for none
    };
    // The suggested number drops all leading zeros and a plus sign but keeps a minus: "-007"
    // becomes -7, and "00" keeps a single 0. "09" is reported although 9 is no octal digit. Text
    // that is not purely a signed run of digits gives no reason.
    const Case cases[] = {
        {"012", "012 begins with 0, which would make it octal: write 12"},
        {"-007", "-007 begins with 0, which would make it octal: write -7"},
        {"+012", "+012 begins with 0, which would make it octal: write 12"},
        {"00", "00 begins with 0, which would make it octal: write 0"},
        {"09", "09 begins with 0, which would make it octal: write 9"},
        {"0", ""},
        {"12", ""},
        {"0x12", ""},
        {"012abc", ""},
        {"0.5", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(leadingZeroReason(c.text), c.reason) << c.text;
    // The line adds the program and option names and its own newline. With nothing to report it is
    // empty, so a caller can print it without testing first.
    EXPECT_EQ(leadingZeroLine("Palvorn", "min_base_qual_asm", "012"),
              "Palvorn: min_base_qual_asm 012 begins with 0, which would make it octal: write 12\n");
    EXPECT_EQ(leadingZeroLine("Palvorn", "min_base_qual_asm", "12"), "");
}

} // namespace
} // namespace quiravel
