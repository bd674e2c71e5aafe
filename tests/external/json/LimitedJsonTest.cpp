// The limited parse: documents up to 16 levels deep read as the parser reads
// them, deeper ones refused while they are read (however deep, and only by
// their containers: brackets inside a text do not count), and values shown
// in messages cut to 80 characters.
#include "external/json/LimitedJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quiravel {
namespace {

using nlohmann::json;

std::string nested(size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// `levels` objects, one inside the other, around `inner`.
std::string nestedObjects(size_t levels, const std::string& inner = "1") {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += "{\"k\": ";
    return text + inner + std::string(levels, '}');
}

TEST(LimitedJson, RefusesADocumentDeeperThanSixteenLevels) {
    struct Case {
        std::string text;
        bool refused;
    } cases[] = {
        {nested(16), false},
        {nested(17), true},
        {nestedObjects(16), false},
        {nestedObjects(17), true},
        {nestedObjects(8, nested(8)), false},
        {nestedObjects(8, nested(9)), true},
        // Deep enough that writing the value out would overflow the stack.
        {nested(100000), true},
        {"{\"a\": " + nested(500000, "{}") + "}", true},
        // Brackets inside a text are no containers.
        {"[\"" + std::string(100, '[') + "\"]", false},
        {"{\"" + std::string(100, '{') + "\": 1}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        if (!c.refused) {
            EXPECT_EQ(LimitedJson::parse(c.text), json::parse(c.text));
            EXPECT_FALSE(LimitedJson::parseOrDiscard(c.text).is_discarded());
            continue;
        }
        try {
            LimitedJson::parse(c.text);
            ADD_FAILURE() << "taken";
        } catch (const json::exception& e) {
            EXPECT_STREQ(e.what(), "the document is nested deeper than 16 levels");
        }
        // Refused however a malformed text would be reported.
        EXPECT_THROW(LimitedJson::parse(c.text, nullptr, false), LimitedJson::TooDeep);
        EXPECT_TRUE(LimitedJson::parseOrDiscard(c.text).is_discarded());
    }
}

TEST(LimitedJson, ReadsAsTheParserDoes) {
    // A malformed text: the parser's error, or a discarded value.
    EXPECT_THROW(LimitedJson::parse("{\"a\": "), json::parse_error);
    EXPECT_TRUE(LimitedJson::parse("{\"a\": ", nullptr, false).is_discarded());
    EXPECT_TRUE(LimitedJson::parseOrDiscard("{\"a\": ").is_discarded());
    // The caller's callback sees every event and its verdict holds.
    std::vector<std::string> keys;
    const json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key) keys.push_back(parsed.get<std::string>());
        return !(event == json::parse_event_t::key && parsed == "drop");
    };
    const std::string text = R"({"a": {"b": [1, 2]}, "drop": 3, "c": "x"})";
    EXPECT_EQ(LimitedJson::parse(text, cb), json::parse(text, cb));
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "drop", "c", "a", "b", "drop", "c"}));
    const char bytes[] = "[1, 2]   trailing";
    EXPECT_EQ(LimitedJson::parse(bytes, bytes + 6), json::parse("[1, 2]"));
}

TEST(LimitedJson, ShowsAtMostEightyCharacters) {
    const std::string eighty(80, 'x');
    EXPECT_EQ(LimitedJson::shown(eighty), eighty);
    EXPECT_EQ(LimitedJson::shown(eighty + "y"), eighty + "...");
    EXPECT_EQ(LimitedJson::shown(std::string(100000, 'z')), std::string(80, 'z') + "...");
    EXPECT_EQ(LimitedJson::shown(json(std::string(100000, 'z'))), "\"" + std::string(79, 'z') + "...");
    EXPECT_EQ(LimitedJson::shown(json::parse(nested(16))), nested(16));
    EXPECT_EQ(LimitedJson::shown(json(6.5)), "6.5");
    // A character of two bytes across the cut is left out whole.
    const std::string wide = std::string(79, 'x') + "\xc3\xa9" + "tail";
    EXPECT_EQ(LimitedJson::shown(wide), std::string(79, 'x') + "...");
}

} // namespace
} // namespace quiravel
