/*
 * Covers splitting of text, key and value lists, and the readers for booleans and doubles. One
 * table of split cases drives both the copying splitter and the one that works inside the caller's
 * buffer, so the two must agree on every empty piece and separator. The key and value tests build
 * on the same splitting rules, first by the list separator and then at the first assignment mark
 * in each piece. The number tests compare a reader that ignores trailing text with one that
 * insists on the whole text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/ParseUtils.h"
#include "base/StringUtils.h"

namespace quiravel {

namespace {

using Pieces = std::vector<std::string>;

// The separator is matched as a whole string, and the pieces are listed in the order in which they
// occur.
struct SplitCase {
    const char* text;
    const char* sep;
    Pieces pieces;
};

// A piece ends at each separator, and what follows the last one counts only if it is not empty. So
// "," gives one empty piece. Matching runs from the left without overlap: in "aaa" the first two
// letters are the separator, which leaves "" and "a".
const SplitCase kSplitCases[] = {
    {"a,b,c", ",", {"a", "b", "c"}},
    {"a,,b", ",", {"a", "", "b"}}, // empty piece between separators stays
    {"a,b,", ",", {"a", "b"}},     // trailing separator adds nothing
    {",a", ",", {"", "a"}},        // leading separator gives an empty first piece
    {",", ",", {""}},
    {",,", ",", {"", ""}},
    {"", ",", {}}, // empty text: no piece
    {"abc", ",", {"abc"}},
    {"a::b::::c", "::", {"a", "b", "", "c"}}, // whole-string separator
    {"a:b::c", "::", {"a:b", "c"}},           // a single ':' is not the separator
    {"x=1;;y", ";;", {"x=1", "y"}},
    {"aaa", "aa", {"", "a"}},
};

TEST(SplitString, PiecesForEachCase) {
    for (const auto& c : kSplitCases) {
        // A new vector is needed for each case, because splitString adds to what is already there.
        Pieces out;
        splitString(c.text, c.sep, out);
        EXPECT_EQ(out, c.pieces) << "text \"" << c.text << "\" sep \"" << c.sep << "\"";
    }
}

TEST(SplitInPlace, SamePiecesAndSeparatorBytesRemoved) {
    for (const auto& c : kSplitCases) {
        // splitInPlace writes into its text, so it cannot be given the literal. The copy takes one
        // byte more than strlen to include the closing NUL.
        std::vector<char> buf(c.text, c.text + strlen(c.text) + 1);
        std::vector<char*> out;
        splitInPlace(buf.data(), c.sep, out);
        // Each string is built from a bare pointer and reads up to a NUL, so this works only if
        // the separators were overwritten with terminators.
        Pieces got(out.begin(), out.end());
        EXPECT_EQ(got, c.pieces) << "text \"" << c.text << "\" sep \"" << c.sep << "\"";
        for (char* p : out) {
            // Pieces must point into the buffer and not to copies, which also means that they are
            // valid only as long as the buffer is.
            EXPECT_GE(p, buf.data());
            EXPECT_LT(p, buf.data() + buf.size());
            // The whole separator must be gone, not each of its characters: the piece "a:b" is
            // right for the separator "::".
            EXPECT_EQ(strstr(p, c.sep), nullptr) << "separator left inside piece \"" << p << "\"";
        }
    }
}

TEST(SplitString, AppendsWithoutClearing) {
    Pieces out = {"keep"};
    splitString("a,b", ",", out);
    EXPECT_EQ(out, (Pieces{"keep", "a", "b"}));
    std::string text = "x|y";
    splitString(text, "|", out);
    EXPECT_EQ(out.back(), "y");
    // The splitter that copies must leave its source unchanged, in contrast to splitInPlace.
    EXPECT_EQ(text, "x|y");
}

TEST(SplitBlanks, RunsOfSpacesAndTabsGiveNoEmptyField) {
    // Blanks at either end and runs between fields yield nothing, so text of blanks alone has no
    // field. A comma is an ordinary character here.
    const std::pair<const char*, Pieces> cases[] = {
        {"a b\tc", {"a", "b", "c"}}, {"  a \t\t b  ", {"a", "b"}}, {"a,b", {"a,b"}}, {" \t ", {}}, {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitBlanks(c.first), c.second) << "text \"" << c.first << "\"";
}

TEST(SplitFirst, HeadAndTail) {
    struct {
        const char* text;
        const char* sep;
        const char* head;
        const char* tail;
    } cases[] = {
        {"key=value", "=", "key", "value"},
        {"key=a=b", "=", "key", "a=b"},
        {"novalue", "=", "novalue", ""},
        {"=v", "=", "", "v"},
        {"k=", "=", "k", ""},
        {"a->b->c", "->", "a", "b->c"},
        {"", "=", "", ""},
    };
    for (const auto& c : cases) {
        // Both outputs start with old text, so a call that forgets to clear the tail when there is
        // no separator, as with "novalue", is caught.
        std::string head = "old", tail = "old";
        splitFirst(c.text, c.sep, head, tail);
        EXPECT_EQ(head, c.head) << c.text;
        EXPECT_EQ(tail, c.tail) << c.text;
    }
}

TEST(ParseKeyValue, ListKeepsOrderAndRepeats) {
    std::vector<std::pair<std::string, std::string>> out;
    // The commas give six pieces: the one between the last two commas is empty and becomes a pair
    // of empty strings, while the end of the text adds none. In "w=a=b" only the first mark
    // divides, so the value is "a=b".
    parseKeyValueList("x=1,y=2,x=3,z,w=a=b,,", ",", "=", out);
    const std::vector<std::pair<std::string, std::string>> want = {{"x", "1"}, {"y", "2"},   {"x", "3"},
                                                                   {"z", ""},  {"w", "a=b"}, {"", ""}};
    EXPECT_EQ(out, want);
}

TEST(ParseKeyValue, MapLastRepeatWins) {
    // The entry already present must survive, as the map is added to and not replaced. The key x
    // is set to 1 and then to 3, and keeps the later value.
    std::map<std::string, std::string> out = {{"pre", "existing"}};
    parseKeyValueMap("x=1,y=2,x=3,z", ",", "=", out);
    const std::map<std::string, std::string> want = {{"pre", "existing"}, {"x", "3"}, {"y", "2"}, {"z", ""}};
    EXPECT_EQ(out, want);

    std::map<std::string, std::string> cram;
    parseKeyValueMap(std::string("version=3.0;;level=9"), ";;", "=", cram);
    // The size is tested before the lookup, because operator[] would insert a missing key and
    // change the count.
    EXPECT_EQ(cram.size(), 2u);
    EXPECT_EQ(cram["level"], "9");
}

TEST(ParseBool, Words) {
    struct {
        const char* text;
        int rc;
        bool value;
    } cases[] = {
        {"true", 0, true},        {"TRUE", 0, true},        {"True", 0, true},        {"false", 0, false},
        {"FaLsE", 0, false},      {"yes", EINVAL, false},   {"1", EINVAL, false},     {"", EINVAL, false},
        {"true ", EINVAL, false}, {" true", EINVAL, false}, {"truex", EINVAL, false},
    };
    for (const auto& c : cases) {
        // Each text runs with both starting values. With false alone, a failed call that wrongly
        // stored false would go unnoticed.
        for (bool start : {false, true}) {
            bool out = start;
            EXPECT_EQ(parseBool(c.text, out), c.rc) << c.text;
            EXPECT_EQ(out, c.rc == 0 ? c.value : start)
                << "\"" << c.text << "\" must leave a failed output unchanged";
        }
    }
}

// Shared by three tests. The test without a range ignores lo and hi, so its rows set both to 0.
struct DoubleCase {
    const char* text;
    double lo, hi;
    int rc;
    double value;
};

TEST(ParseDoubleInRange, Cases) {
    const DoubleCase cases[] = {
        {"0.5", 0, 1, 0, 0.5},
        {"  0.25", 0, 1, 0, 0.25}, // leading blanks are skipped
        {"0.3abc", 0, 1, 0, 0.3},  // trailing text is ignored
        {"1e-3", 0, 1, 0, 1e-3},
        {"0", 0, 1, 0, 0},
        {"1", 0, 1, 0, 1}, // bounds are inclusive
        {"1.5", 0, 1, ERANGE, 1},
        {"-0.5", 0, 1, ERANGE, 0},
        {"1e999", 0, 1, ERANGE, 1},      // overflow clamps to the upper bound
        {"-1e999", 0, 1, ERANGE, 0},     // negative overflow clamps to the lower bound
        {"1e-999", 0.5, 1, ERANGE, 0.5}, // underflow to 0, below the range
        {"1e-999", 0, 1, ERANGE, 0},     // underflow is reported even inside the range
        {"inf", 0, 1, ERANGE, 1},
        {"-inf", -5, 5, ERANGE, -5},
        {"0x10", 0, 100, 0, 16},
        {"", 0, 1, EINVAL, 0},
        {"abc", 0, 1, EINVAL, 0},
        {"   ", 0, 1, EINVAL, 0},
        {"nan", 0, 1, EINVAL, 0}, // a NaN would slip through every bound
        {"NaN", -1e300, 1e300, EINVAL, 0},
        {"-nan(123)", 0, 1, EINVAL, 0},
    };
    for (const auto& c : cases) {
        // No row expects -123, so every outcome has to store something: the number, the nearer
        // bound on ERANGE, or 0 on EINVAL.
        double out = -123;
        EXPECT_EQ(parseDoubleInRange(c.text, c.lo, c.hi, out), c.rc) << "\"" << c.text << "\"";
        EXPECT_EQ(out, c.value) << "\"" << c.text << "\"";
    }
}

// The same number, read only when it is the whole text.
TEST(ParseWholeDoubleInRange, Cases) {
    // "0.3abc", leading blanks and "0x10" were accepted by the reader above and are EINVAL here.
    // The treatment of values outside the range is the same: 1.5 and "inf" in 0 to 1 both store 1.
    const DoubleCase cases[] = {
        {"0.5", 0, 1, 0, 0.5},     {"  0.25", 0, 1, EINVAL, 0},    {"0.3abc", 0, 1, EINVAL, 0},
        {"0.3 ", 0, 1, EINVAL, 0}, {"60 junk", 0, 100, EINVAL, 0}, {"1e3", 0, 1e4, 0, 1000},
        {"1e", 0, 1, EINVAL, 0},   {"1.5", 0, 1, ERANGE, 1},       {"inf", 0, 1, ERANGE, 1},
        {"", 0, 1, EINVAL, 0},     {"nan", 0, 1, EINVAL, 0},       {"0x10", 0, 100, EINVAL, 0},
    };
    for (const auto& c : cases) {
        double out = -123;
        EXPECT_EQ(parseWholeDoubleInRange(c.text, c.lo, c.hi, out), c.rc) << "\"" << c.text << "\"";
        EXPECT_EQ(out, c.value) << "\"" << c.text << "\"";
    }
}

TEST(ParseDouble, FullRange) {
    // With no range given, the finite limits of double act as the bounds. A written infinity is
    // therefore ERANGE and stores DBL_MAX or its negative, just like an overflow.
    const DoubleCase cases[] = {
        {"3.25", 0, 0, 0, 3.25},          {"-1e308", 0, 0, 0, -1e308},
        {"inf", 0, 0, ERANGE, DBL_MAX},   {"-infinity", 0, 0, ERANGE, -DBL_MAX},
        {"1e400", 0, 0, ERANGE, DBL_MAX}, {"-1e400", 0, 0, ERANGE, -DBL_MAX},
        {"nan", 0, 0, EINVAL, 0},         {"x1", 0, 0, EINVAL, 0},
    };
    for (const auto& c : cases) {
        double out = -123;
        EXPECT_EQ(parseDouble(c.text, out), c.rc) << "\"" << c.text << "\"";
        EXPECT_EQ(out, c.value) << "\"" << c.text << "\"";
    }
    double out;
    // The same reader is called with a std::string, and 2.5e1 must come out as exactly 25.
    EXPECT_EQ(parseDouble(std::string("2.5e1"), out), 0);
    EXPECT_EQ(out, 25.0);
}

} // namespace

} // namespace quiravel
