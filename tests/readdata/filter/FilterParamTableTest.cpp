#include "readdata/filter/FilterParamTable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/filter/FilterTestUtil.h"

namespace quiravel {

using filtertest::stderrOf;

namespace {
// A row that logs the keys it was given and answers with `result`.
FilterParamRow logRow(const char* key, ParamResult result, std::string& log) {
    return {key, [result, &log](const std::string&, const std::string& k, const std::string& v) {
                log += k + "=" + v + ";";
                return result;
            }};
}
} // namespace

// Every key is read in key order and every mistake is named, unless a row
// stops the walk, and after unknown keys the keys the rows know; keys with
// an empty row are known but left alone.
TEST(FilterParamTableTest, ReadsEveryKeyInOrderAndNamesUnknownOnes) {
    struct Case {
        const char* text;
        ParamResult bResult;
        bool ok, stopped;
        const char* log;
        const char* err;
    } cases[] = {
        {"c=3,a=1,b=2", ParamResult::Ok, true, false, "a=1;b=2;", ""},
        {"z=1,b=2,a", ParamResult::Bad, false, false, "a=;b=2;",
         "F: Unknown option z\nF: Known options: a, b, c\n"},
        {"z=1,b=2,a=1", ParamResult::Stop, false, true, "a=1;b=2;", ""},
        {"a0=1,b=2", ParamResult::Stop, false, true, "b=2;",
         "F: Unknown option a0\nF: Known options: a, b, c\n"},
        {"x=1,y=2", ParamResult::Ok, false, false, "",
         "F: Unknown option x\nF: Unknown option y\nF: Known options: a, b, c\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string log;
        const std::vector<FilterParamRow> rows = {
            logRow("a", ParamResult::Ok, log), logRow("b", c.bResult, log), {"c", nullptr}};
        bool ok = false, stopped = false;
        const std::string err =
            stderrOf([&] { ok = FilterParams("F", c.text).read(rows, nullptr, &stopped); });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(stopped, c.stopped);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(err, c.err);
    }
}

// readKnown reads only the keys with a row; read names the rest with the
// filter's own message when it has one.
TEST(FilterParamTableTest, ReadKnownSkipsOtherKeysAndUnknownMessageIsTheFilters) {
    const FilterParams kv("F", "b=2,q=1");
    std::string log;
    EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(kv.readKnown({logRow("b", ParamResult::Ok, log)})); }), "");
    EXPECT_EQ(log, "b=2;");
    const std::string err = stderrOf([&] {
        EXPECT_FALSE(kv.read({{"b", nullptr}}, [](const std::string& n, const std::string& k) {
            fprintf(stderr, "%s: Unknown param %s\n", n.c_str(), k.c_str());
        }));
    });
    EXPECT_EQ(err, "F: Unknown param q\nF: Known options: b\n");
    EXPECT_TRUE(FilterParams("F", nullptr).read({}));
}

// The common kinds print the shared messages and store what they read.
TEST(FilterParamTableTest, CommonRowsReadWholeValuesWithTheSharedMessages) {
    uint32_t u = 7;
    double r = 0.5;
    bool b = false;
    const std::vector<FilterParamRow> rows = {uintParamRow("u", 0, 255, u),
                                              realParamRow("r", 0.0, 1.0, "out of range [0, 1]", r),
                                              boolParamRow("b", b)};
    EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(FilterParams("F", "u=0x10,r=0.25,b=true").read(rows)); }), "");
    EXPECT_EQ(u, 16u);
    EXPECT_EQ(r, 0.25);
    EXPECT_TRUE(b);
    EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(FilterParams("F", "u=1x,r=2,b=maybe").read(rows)); }),
              "F: Unknown b val maybe\nF: r val 2 is out of range [0, 1]\nF: Invalid u value 1x\n");
}

// Signed integers read whole, without a blank on either side, and never as
// octal; a number past 64 bits is out of range on its side, not wrapped.
TEST(FilterParamTableTest, SignedIntegersAreReadWholeInEitherSyntax) {
    constexpr int kInvalid = EINVAL, kRange = ERANGE;
    const struct {
        const char* text;
        IntParamSyntax syntax;
        int rc;
        int64_t value;
    } cases[] = {
        {"42", IntParamSyntax::Decimal, 0, 42},
        {"-7", IntParamSyntax::Decimal, 0, -7},
        {" \t-7", IntParamSyntax::Decimal, kInvalid, 99},
        {" 0x1f", IntParamSyntax::AnyBase, kInvalid, 99},
        {"+3", IntParamSyntax::Decimal, 0, 3},
        {"-0", IntParamSyntax::Decimal, 0, 0},
        {"010", IntParamSyntax::Decimal, 0, 10},
        {"0x10", IntParamSyntax::Decimal, kInvalid, 99},
        {"", IntParamSyntax::Decimal, kInvalid, 99},
        {"5 ", IntParamSyntax::Decimal, kInvalid, 99},
        {"- 5", IntParamSyntax::Decimal, kInvalid, 99},
        {"+-5", IntParamSyntax::Decimal, kInvalid, 99},
        {"1e3", IntParamSyntax::Decimal, kInvalid, 99},
        {"2147483648", IntParamSyntax::Decimal, kRange, INT32_MAX},
        {"-2147483649", IntParamSyntax::Decimal, kRange, INT32_MIN},
        {"-99999999999999999999", IntParamSyntax::Decimal, kRange, INT32_MIN},
        {"99999999999999999999", IntParamSyntax::Decimal, kRange, INT32_MAX},
        {"0x1f", IntParamSyntax::AnyBase, 0, 31},
        {"-0x1", IntParamSyntax::AnyBase, 0, -1},
        {"010", IntParamSyntax::AnyBase, kInvalid, 99},
        {"0x220604", IntParamSyntax::AnyBase, 0, 0x220604},
        {"08", IntParamSyntax::AnyBase, kInvalid, 99},
        {"0x", IntParamSyntax::AnyBase, kInvalid, 99},
        {"1+2", IntParamSyntax::AnyBase, kInvalid, 99},
    };
    for (const auto& c : cases) {
        int64_t v = 99;
        EXPECT_EQ(parseWholeIntInRange(c.text, c.syntax, INT32_MIN, INT32_MAX, v), c.rc) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    int64_t v = 0;
    EXPECT_EQ(parseWholeIntInRange("-9223372036854775808", IntParamSyntax::Decimal, INT64_MIN, INT64_MAX, v),
              0);
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_EQ(parseWholeIntInRange("9223372036854775808", IntParamSyntax::Decimal, INT64_MIN, INT64_MAX, v),
              ERANGE);
    EXPECT_EQ(v, INT64_MAX);
}

// A rule words each side of the range, or calls every unusable value
// invalid, and may end the walk at the first one.
TEST(FilterParamTableTest, NumberRulesWordTheirMistakes) {
    FilterNumberRule lengths;
    lengths.below = "%s: %s need be non-negative\n";
    FilterNumberRule settings;
    settings.onBad = ParamResult::Stop;
    settings.normalReals = true;
    int len = 0, q = 0;
    double prior = 0;
    const std::vector<FilterParamRow> rows = {intParamRow("len", 0, 100, lengths, len),
                                              intParamRow("q", -5, 5, settings, q),
                                              realParamRow("prior", -1e300, 1e300, settings, prior)};
    EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(FilterParams("F", "len=7,q=-5,prior=1e-300").read(rows)); }), "");
    EXPECT_EQ(len, 7);
    EXPECT_EQ(q, -5);
    EXPECT_EQ(prior, 1e-300);
    const struct {
        const char* text;
        const char* err;
    } cases[] = {
        {"len=-4294967295", "F: len need be non-negative\n"},
        {"len=101", "F: Invalid len value 101\n"},
        {"len=1x,q=6", "F: Invalid len value 1x\nF: Invalid q value 6\n"},
        {"len= 7", "F: Invalid len value  7\n"},
        // Stop: the walk ends there.
        {"prior=1e-310,q=9", "F: Invalid prior value 1e-310\n"},
        {"prior=1e999", "F: Invalid prior value 1e999\n"},
        {"prior=inf", "F: Invalid prior value inf\n"},
    };
    for (const auto& c : cases) {
        bool stopped = false;
        EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(FilterParams("F", c.text).read(rows, nullptr, &stopped)); }),
                  c.err)
            << c.text;
    }
}

} // namespace quiravel
