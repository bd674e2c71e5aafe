// Flag lists, drop/pass rule lists and the masks algorithms take from them.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/Exception.h"
#include "readdata/filter/FilterTestUtil.h"
#include "readdata/filter/ReadFilterParams.h"
#include "readdata/filter/ReadFlagMask.h"

namespace quiravel {

using filtertest::stderrOf;

// Text is read as a number prefix whose base follows its form, so 0x1F gives 31, 017 gives 15, and
// 12abc gives 12 with the rest ignored. Text with no leading digits gives EINVAL and leaves out
// alone. A value outside [lo, hi] gives ERANGE but still writes the nearer bound: 1 in [2, 9]
// stores 2. A negative number counts as too large, so -1 stores 255.
TEST(ParseUIntInRange, Cases) {
    struct Case {
        const char* text;
        uint32_t lo, hi;
        int rc;
        uint32_t out; // expected out (7 = unchanged)
    } cases[] = {
        {"0x1F", 0, 255, 0, 31},
        {"12abc", 0, 255, 0, 12},
        {"", 0, 255, EINVAL, 7},
        {"-1", 0, 255, ERANGE, 255},
        {"abc", 0, 255, EINVAL, 7},
        {"017", 0, 255, 0, 15},
        {" 5", 0, 255, 0, 5},
        {"300", 0, 255, ERANGE, 255},
        {"1", 2, 9, ERANGE, 2},
        {"99999999999999999999", 0, 0xFFFFFFFFu, ERANGE, 0xFFFFFFFFu},
        {"4294967296", 0, 0xFFFFFFFFu, ERANGE, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        uint32_t out = 7;
        EXPECT_EQ(parseUIntInRange(c.text, c.lo, c.hi, out), c.rc) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    // Parameters: the number is the whole text.
    for (const char* text : {"12abc", "5 ", "", "0x"}) {
        // The whole-text variant refuses trailing characters, even the blank in "5 ", and leaves
        // out untouched on failure. The prefix parser above accepts 12abc.
        uint32_t out = 7;
        EXPECT_EQ(parseWholeUIntInRange(text, 0, 255, out), EINVAL) << text;
        EXPECT_EQ(out, 7u) << text;
    }
    uint32_t out = 7;
    EXPECT_EQ(parseWholeUIntInRange("0x1F", 0, 255, out), 0);
    EXPECT_EQ(out, 31u);
    EXPECT_EQ(formatUIntRange(0, 255), "out of range [0, 255]");
    EXPECT_EQ(formatUIntRange(2, 2147483647), "out of range [2, 2147483647]");
}

// Items are joined by '+' and OR-ed, so PAIRED+0x2 is 0x1 | 0x2 = 0x3. Names match in any case,
// and a trailing '+' is accepted although a leading one fails.
TEST(ParseReadFlagList, Cases) {
    struct Case {
        const char* text;
        int rc;
        int out;
    } cases[] = {
        {"PAIRED+0x2", 0, 0x3},  {"", 0, 0},       {"+PAIRED", -1, 0},      {"dup+qcfail", 0, 0x600},
        {"0x20000", 0, 0x20000}, {"bogus", -1, 0}, {"PAIRED+bogus", -1, 1}, {"0x80000000", -1, 0},
        {"PAIRED+", 0, 1},
    };
    for (const Case& c : cases) {
        // The start value -7 shows that out is written on failure too: it holds the bits gathered
        // before the bad item, so PAIRED+bogus leaves 1 and bogus leaves 0.
        int out = -7;
        EXPECT_EQ(parseReadFlagList(c.text, out), c.rc) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
}

// Rules edit the default mask, and a set bit means drop. 0x704 with pass=DUP clears 0x400 and
// gives 0x304. The value all replaces the whole mask, including bits above 0xfff, so 0x20704 with
// pass=all becomes 0, while pass=DUP keeps 0x20000. Fixed bits survive pass=all, as the 0x4 row
// shows.
TEST(ParseReadFlagMask, Cases) {
    // A variable inherited from the environment would make the parser print the mask and break the
    // empty stderr check below.
    unsetenv("PRINT_READ_FLAG_MASK");
    struct Case {
        int dflt;
        const char* text;
        int fixed;
        int result;
    } cases[] = {
        {0x704, "pass=DUP", 0, 0x304},
        {0x704, "drop=all,pass=PAIRED+PROPER_PAIR", 0, 0xffc},
        {0x704, "pass=all", 0x4, 0x4},
        {0x20704, "pass=DUP", 0, 0x20304},
        {0x704, "drop=all", 0, 0xfff},
        {0x704, "drop=dup+qcfail", 0, 0x704},
        {0, "drop=dup+qcfail", 0, 0x600},
        {0, "drop=0x600", 0, 0x600},
        {0, "drop=0x10000", 0, 0},
        {0x20704, "pass=all", 0, 0},
        {0x20704, "drop=all,pass=DUP", 0, 0xbff},
        {0x704, "drop=4095,pass=DUP", 0, 0xbff},
        {0x704, "drop=0xffff,pass=DUP", 0, 0xbff},
        {0x704, "pass=all,drop=SECONDARY", 0, 0x100},
        {0x704, nullptr, 0, 0x704},
        {0x704, "", 0, 0x704},
        {0x704, "drop=SECONDARY,pass=SECONDARY", 0, 0x604},
    };
    for (const Case& c : cases) {
        std::string err = stderrOf([&] {
            EXPECT_EQ(parseReadFlagMask(c.dflt, c.text, c.fixed), c.result) << (c.text ? c.text : "(null)");
        });
        EXPECT_EQ(err, "");
    }
}

// Parsing goes on after a bad rule, so drop=x,pass=y reports both values before the one exception.
// The word all is matched in lower case only, unlike flag names, so ALL is an unknown flag.
TEST(ParseReadFlagMask, BadRulesThrowAfterEveryMessage) {
    struct Case {
        const char* text;
        const char* err;
    } cases[] = {
        {"drop=,pass=DUP", "read_flag_mask: Empty drop\n"},
        {"drop=ALL", "read_flag_mask: Unknown bam flag value ALL\n"},
        {"keep=DUP", "read_flag_mask: Unknown option keep\nread_flag_mask: Known options: drop, pass\n"},
        {"drop=all+DUP", "read_flag_mask: \"all\" cannot be combined with other flags with \"+\"\n"},
        {"drop=x,pass=y",
         "read_flag_mask: Unknown bam flag value x\nread_flag_mask: Unknown bam flag value y\n"},
    };
    for (const Case& c : cases) {
        // Stays empty if nothing is thrown, which makes the search for the quoted value below
        // fail.
        std::string what;
        const std::string err = stderrOf([&] {
            try {
                parseReadFlagMask(0x704, c.text, 0);
            } catch (const InvalidArgument& e) {
                what = e.what();
            }
        });
        EXPECT_EQ(err, c.err) << c.text;
        EXPECT_NE(what.find(std::string("read_flag_mask: Invalid value \"") + c.text + "\""),
                  std::string::npos)
            << what;
    }
}

// The variable only has to be set; an empty value is enough. The string has one character per bit
// from 0x800 down to 0x1, so 0x704 shows d, q, s and u at 0x400, 0x200, 0x100 and 0x4.
TEST(ParseReadFlagMask, PrintsTheMaskWhenAsked) {
    setenv("PRINT_READ_FLAG_MASK", "", 1);
    const std::string err = stderrOf([] { EXPECT_EQ(parseReadFlagMask(0x704, nullptr, 0), 0x704); });
    // Cleared again so that later tests in this process do not get the extra line on stderr.
    unsetenv("PRINT_READ_FLAG_MASK");
    EXPECT_EQ(err, "read_flag_mask: -dqs-----u--\n");
}

TEST(ReadFlagHelp, FlagTableAndDropPassText) {
    const std::string table = stderrOf([] { printReadFlagBits(1, nullptr); });
    // Names are right-aligned to end at column 14. SUPPLEMENTARY needs 15 with its indent, so its
    // row sticks out by one.
    const std::string expectedTable =
        "          abbr\tflag\tdescr\n"
        "  --------------------------------------------------------------------\n"
        "        PAIRED\t0x1\tpaired-end (or multiple-segment) sequencing technology\n"
        "   PROPER_PAIR\t0x2\teach segment properly aligned according to the aligner\n"
        "         UNMAP\t0x4\tsegment unmapped\n"
        "        MUNMAP\t0x8\tnext segment in the template unmapped\n"
        "       REVERSE\t0x10\tSEQ is reverse complemented\n"
        "      MREVERSE\t0x20\tSEQ of the next segment in the template is reversed\n"
        "         READ1\t0x40\tthe first segment in the template\n"
        "         READ2\t0x80\tthe last segment in the template\n"
        "     SECONDARY\t0x100\tsecondary alignment\n"
        "        QCFAIL\t0x200\tnot passing quality controls\n"
        "           DUP\t0x400\tPCR or optical duplicate\n"
        "  SUPPLEMENTARY\t0x800\tsupplementary alignment\n"
        "\n";
    EXPECT_EQ(table, expectedTable);
    const std::string dp = stderrOf([] { printDropPassHelp("X"); });
    // The drop/pass help ends with the same flag table, so a change to the table has to show up in
    // both outputs.
    EXPECT_EQ(dp, "  X option supports any combinations of drop and pass,\n"
                  "  separated by ',', while drop/pass value could be 'all' or \n"
                  "  combination of bam flags separated by '+'.\n"
                  "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n" +
                      expectedTable);
}

} // namespace quiravel
