#include "readdata/filter/FilterParamTable.h"

#include <gtest/gtest.h>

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
// stops the walk; keys with an empty row are known but left alone.
TEST(FilterParamTableTest, ReadsEveryKeyInOrderAndNamesUnknownOnes) {
    struct Case {
        const char* text;
        ParamResult bResult;
        bool ok, stopped;
        const char* log;
        const char* err;
    } cases[] = {
        {"c=3,a=1,b=2", ParamResult::Ok, true, false, "a=1;b=2;", ""},
        {"z=1,b=2,a", ParamResult::Bad, false, false, "a=;b=2;", "F: Unknown option z\n"},
        {"z=1,b=2,a=1", ParamResult::Stop, false, true, "a=1;b=2;", ""},
        {"x=1,y=2", ParamResult::Ok, false, false, "", "F: Unknown option x\nF: Unknown option y\n"},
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
    EXPECT_EQ(err, "F: Unknown param q\n");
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

} // namespace quiravel
