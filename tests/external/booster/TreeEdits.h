// Edits of a booster model text as the tree library writes it (compact JSON
// that keeps NaN as a bare word, so it is edited as text): one entry of the
// first array of a name, which is tree 0's for the arrays of a tree, or the
// first value of a name.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace quiravel {
namespace treeedits {

// The text with entry `index` of the first array named `key` replaced by
// `value`.
inline std::string entry(const std::string& text, const std::string& key, size_t index,
                         const std::string& value) {
    const std::string open = "\"" + key + "\":[";
    const size_t at = text.find(open);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no array " << key;
        return text;
    }
    size_t b = at + open.size();
    for (size_t i = 0; i < index; ++i) {
        b = text.find_first_of(",]", b);
        if (b == std::string::npos || text[b] == ']') {
            ADD_FAILURE() << key << " has no entry " << index;
            return text;
        }
        ++b;
    }
    const size_t e = text.find_first_of(",]", b);
    return text.substr(0, b) + value + text.substr(e);
}

// The text with the first value `old` of `key` (JSON texts: "\"4\"") after
// the first `after` replaced by `value`.
inline std::string value(const std::string& text, const std::string& key, const std::string& old,
                         const std::string& value, const std::string& after = std::string()) {
    const std::string from = "\"" + key + "\":" + old;
    const size_t start = after.empty() ? 0 : text.find(after);
    const size_t at = start == std::string::npos ? start : text.find(from, start);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << from;
        return text;
    }
    return text.substr(0, at) + "\"" + key + "\":" + value + text.substr(at + from.size());
}

// The text with the first array named `key` given twice: with entry
// `index` replaced by `value`, then as it was under `spelt`, the key written
// with an escape ("left\\u005fchildren"): one key to a JSON reader, two to
// a reader that takes the escape as it stands.
inline std::string repeatedArray(const std::string& text, const std::string& key, const std::string& spelt,
                                 size_t index, const std::string& value) {
    const size_t at = text.find("\"" + key + "\":[");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no array " << key;
        return text;
    }
    const size_t end = text.find(']', at) + 1;
    const std::string sound = text.substr(at, end - at);
    return text.substr(0, at) + entry(sound, key, index, value) + ",\"" + spelt + "\"" +
           sound.substr(key.size() + 2) + text.substr(end);
}

} // namespace treeedits
} // namespace quiravel
