#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "base/Env.h"

namespace quiravel {

namespace {

constexpr const char* kVar = "QUIRAVEL_ENV_TEST_SWITCH";

// Sets (or, for null, removes) the test variable for one case.
void setVar(const char* value) {
    if (value)
        setenv(kVar, value, 1);
    else
        unsetenv(kVar);
}

TEST(Env, NumericSwitch) {
    struct Case {
        const char* value; // null: unset
        int32_t expected;
    } cases[] = {
        {nullptr, 8192},              // unset: the default
        {"12kb", 12},                 // conversion stops at the first non-digit
        {"abc", 0},                   // no digits
        {"", 0},                      // empty counts as set, without digits
        {"-5", -5},                   // negatives stay
        {"  +42", 42},                // leading blanks and a sign
        {"0x10", 0},                  // base 10 only
        {"2147483647", INT32_MAX},    //
        {"2147483648", INT32_MIN},    // past 31 bits: the low word
        {"4294967297", 1},            // past 32 bits: the low word
        {"-4294967295", 1},           //
        {"99999999999999999999", -1}, // past the conversion's range: its maximum, truncated
        {"-99999999999999999999", 0}, // its minimum, truncated
    };
    for (const Case& c : cases) {
        setVar(c.value);
        EXPECT_EQ(Env::getInt(kVar, 8192), c.expected) << (c.value ? c.value : "(unset)");
    }
    unsetenv(kVar);
}

TEST(Env, PresenceAndTextSwitches) {
    struct Case {
        const char* value;
        bool on;
        const char* text; // getString with default "dflt"
    } cases[] = {
        {nullptr, false, "dflt"},
        {"", true, ""},
        {"0", true, "0"},
        {"yes please", true, "yes please"},
    };
    for (const Case& c : cases) {
        setVar(c.value);
        const char* label = c.value ? c.value : "(unset)";
        EXPECT_EQ(Env::isSet(kVar), c.on) << label;
        EXPECT_EQ(Env::getString(kVar, "dflt"), c.text) << label;
        EXPECT_EQ(Env::get(kVar) != nullptr, c.on) << label;
    }
    unsetenv(kVar);
}

} // namespace

} // namespace quiravel
