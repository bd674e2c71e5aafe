// Whole-field numbers: what a table reader takes as a number, and what it
// refuses.
#include "base/FieldNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quiravel {
namespace {

TEST(FieldNumbers, Reals) {
    const struct {
        std::string text;
        bool ok;
        double value;
    } cases[] = {
        {"0.3", true, 0.3}, {"-1.5e-3", true, -1.5e-3}, {"+2", true, 2},   {".5", true, 0.5},
        {"5.", true, 5},    {"1e-400", true, 0},        {"", false, 0},    {"0.3abc", false, 0},
        {" 0.3", false, 0}, {"0.3 ", false, 0},         {"nan", false, 0}, {"inf", false, 0},
        {"0x10", false, 0}, {"1e999", false, 0},        {"1e", false, 0},  {".", false, 0},
        {"-", false, 0},    {"1.2.3", false, 0},        {"1,5", false, 0}, {std::string("1\0", 2), false, 0},
    };
    for (const auto& c : cases) {
        double v = -7;
        EXPECT_EQ(readRealField(c.text, v), c.ok) << c.text;
        // A refused text leaves the value as it was.
        EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -7) << c.text;
    }
    double v = 0;
    ASSERT_TRUE(readRealField("-inf", v, true));
    EXPECT_EQ(v, -std::numeric_limits<double>::infinity());
    ASSERT_TRUE(readRealField("Infinity", v, true));
    EXPECT_EQ(v, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(readRealField("nan", v, true));
    EXPECT_FALSE(readRealField("infinit", v, true));
}

TEST(FieldNumbers, Integers) {
    const struct {
        std::string text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"-12", true, -12},
        {"+7", true, 7},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"12abc", false, 0},
        {"1e3", false, 0},
        {"1.0", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {" 1", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        int64_t v = -7;
        EXPECT_EQ(readIntegerField(c.text, INT64_MIN, INT64_MAX, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -7) << c.text;
    }
    int64_t v = 0;
    EXPECT_TRUE(readIntegerField("255", 1, 255, v));
    EXPECT_FALSE(readIntegerField("256", 1, 255, v));
    EXPECT_FALSE(readIntegerField("0", 1, 255, v));
}

} // namespace
} // namespace quiravel
