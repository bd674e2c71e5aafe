#include "readdata/vcf/RunLengthInts.h"

#include "readdata/io/IOHandle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quiravel {

namespace {

std::string written(const std::vector<int>& v) {
    MallocIOHandle out;
    writeRunLengthInts(&out, v);
    return std::string(out.data(), (size_t)out.length());
}

bool readBack(const std::string& text, std::vector<int>& v) {
    MemoryIOHandle in(text.data(), (int64_t)text.size(), 0);
    return readRunLengthInts(&in, v);
}

TEST(RunLengthInts, WritesMaximalRunsAndReadsThemBack) {
    struct Case {
        std::vector<int> values;
        const char* text;
    } cases[] = {
        {{3, 3, 3, 5}, "3x3+5\t"},           {{7}, "7\t"}, {{-1, -1}, "-1x2\t"},
        {{1, 1, 2, 2, 2, 3}, "1x2+2x3+3\t"}, {{}, "\t"},   {{0, -5, -5, 2147483647}, "0+-5x2+2147483647\t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.values), c.text);
        std::vector<int> back(c.values.size(), 99);
        EXPECT_TRUE(readBack(c.text, back)) << c.text;
        EXPECT_EQ(back, c.values);
    }
}

TEST(RunLengthInts, Reading) {
    struct Case {
        const char* text;
        size_t size;
        bool ok;
        std::vector<int> values;
    } cases[] = {
        {"5x0+4\t", 1, true, {4}},
        {"1+2\t", 3, false, {}},
        {"1+2\t", 1, false, {}},  // would overflow the vector
        {"1x-2\t", 2, false, {}}, // negative count
        {"1x99999999999\t", 2, false, {}},
        {"+4+2\t", 2, true, {4, 2}}, // a leading '+' is a sign
        {"4+\t", 1, true, {4}},
        {"4", 1, false, {}}, // no tab
        {"4x", 4, false, {}},
        {"", 0, false, {}},
        {"a\t", 1, false, {}},
        {"\t", 0, true, {}},
        {"\t", 2, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int> v(c.size, 0);
        EXPECT_EQ(readBack(c.text, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.values);
        }
    }
}

TEST(RunLengthInts, TokensCarryTheirLookahead) {
    const std::string text = "-12x3";
    MemoryIOHandle in(text.data(), (int64_t)text.size(), 0);
    int la = 0;
    EXPECT_EQ(readIntToken(&in, la), -12);
    EXPECT_EQ(la, 'x');
    la = 0;
    EXPECT_EQ(readIntToken(&in, la), 3);
    EXPECT_EQ(la, -1);
}

} // namespace

} // namespace quiravel
