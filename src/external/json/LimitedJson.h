// JSON documents read with a bound on their nesting, and JSON values shown in
// messages with a bound on their length.
//
// The parser underneath reads without recursion, but writing a value out as
// text and copying it recurse once a level: a parameter file or a model
// bundle nested some 50,000 levels deep would overflow the stack wherever a
// reader shows or keeps such a value. No document of this program nests
// deeper than a booster model text (7-8 levels), so every reader parses
// through LimitedJson::parse, which refuses a container opened more than
// kMaxDepth levels deep the moment the parser meets it; nothing deeper is
// ever built. A value quoted in a message is cut to kShownLength characters,
// so that a refusal names the value without printing a 100 KB one.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace quiravel {

class LimitedJson {
public:
    // The deepest nesting a document may have: the top-level object or
    // array is level 1.
    static constexpr int kMaxDepth = 16;
    // The most characters of a value a message shows.
    static constexpr size_t kShownLength = 80;

    // Thrown for a document nested deeper than kMaxDepth. It is one of the
    // parser's exceptions, so a reader that reports a malformed document
    // with its file's name reports this one the same way; what() says
    // "the document is nested deeper than 16 levels".
    class TooDeep : public nlohmann::json::exception {
    public:
        TooDeep();
    };

    // The document of text, as nlohmann::json::parse reads it (with the
    // same callback, and with allow_exceptions false a malformed text gives
    // a discarded value); a document nested deeper than kMaxDepth throws
    // TooDeep whatever allow_exceptions says.
    static nlohmann::json parse(const std::string& text,
                                const nlohmann::json::parser_callback_t& callback = nullptr,
                                bool allow_exceptions = true);
    static nlohmann::json parse(const char* begin, const char* end,
                                const nlohmann::json::parser_callback_t& callback = nullptr,
                                bool allow_exceptions = true);

    // The document of text for a reader that takes a document it cannot
    // read as absent: a malformed or too deep text gives a discarded value,
    // and nothing is thrown.
    static nlohmann::json parseOrDiscard(const std::string& text);

    // The value's JSON text, or a text as it is, cut to kShownLength
    // characters (never inside a UTF-8 character) and then marked "...".
    static std::string shown(const nlohmann::json& value);
    static std::string shown(const std::string& text);
};

} // namespace quiravel
