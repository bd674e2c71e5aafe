#include "external/json/LimitedJson.h"

#include <utility>
#include <vector>

namespace quiravel {

namespace {

using nlohmann::json;

// Builds the document from the parser's events as the parser's own builder
// does, and refuses a container opened at kMaxDepth (it would be level
// kMaxDepth + 1) before making it. The stack holds the open containers.
class DepthLimitedBuilder {
public:
    DepthLimitedBuilder(json& root, bool allow_exceptions)
        : root_(root), allowExceptions_(allow_exceptions) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
    bool string(json::string_t& v) { return put(std::move(v)); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool key(json::string_t& k) {
        element_ = &(*open_.back())[k];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        if (allowExceptions_) throw e;
        return false;
    }

private:
    // Where a new value goes: the root, the end of the open array, or the
    // member the last key named.
    template <class V>
    json* place(V&& v) {
        if (open_.empty()) {
            root_ = json(std::forward<V>(v));
            return &root_;
        }
        json& top = *open_.back();
        if (top.is_array()) {
            top.emplace_back(std::forward<V>(v));
            return &top.back();
        }
        *element_ = json(std::forward<V>(v));
        return element_;
    }
    template <class V>
    bool put(V&& v) {
        place(std::forward<V>(v));
        return true;
    }
    bool open(json::value_t type) {
        if (open_.size() >= static_cast<size_t>(LimitedJson::kMaxDepth)) throw LimitedJson::TooDeep();
        open_.push_back(place(type));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    const bool allowExceptions_;
    std::vector<json*> open_;
    json* element_ = nullptr;
};

} // namespace

LimitedJson::TooDeep::TooDeep()
    : nlohmann::json::exception(
          0, ("the document is nested deeper than " + std::to_string(kMaxDepth) + " levels").c_str()) {}

nlohmann::json LimitedJson::parse(const std::string& text, const nlohmann::json::parser_callback_t& callback,
                                  bool allow_exceptions) {
    return parse(text.data(), text.data() + text.size(), callback, allow_exceptions);
}

nlohmann::json LimitedJson::parse(const char* begin, const char* end,
                                  const nlohmann::json::parser_callback_t& callback, bool allow_exceptions) {
    // A caller's callback runs inside the parser's callback builder, which
    // passes the number of containers already open; without one the builder
    // above, as fast as the parser's plain one, builds the document.
    if (callback) {
        const json::parser_callback_t limited = [&callback](int depth, json::parse_event_t event,
                                                            json& parsed) {
            if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
                depth >= kMaxDepth)
                throw TooDeep();
            return callback(depth, event, parsed);
        };
        return json::parse(begin, end, limited, allow_exceptions);
    }
    json root;
    DepthLimitedBuilder builder(root, allow_exceptions);
    if (!json::sax_parse(begin, end, &builder)) return json(json::value_t::discarded);
    return root;
}

nlohmann::json LimitedJson::parseOrDiscard(const std::string& text) {
    try {
        return parse(text, nullptr, false);
    } catch (const TooDeep&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

std::string LimitedJson::shown(const nlohmann::json& value) {
    // The value is at most kMaxDepth levels deep, so its text is written
    // without a deep recursion.
    return shown(value.dump());
}

std::string LimitedJson::shown(const std::string& text) {
    if (text.size() <= kShownLength) return text;
    size_t cut = kShownLength;
    // Back to the first byte of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

} // namespace quiravel
