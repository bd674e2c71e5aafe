// Splitting option values and parsing booleans; the number readers are
// base/NumberText.h's, included here for the callers of both.
//
// Separators are whole strings (not sets of characters) and must not be
// empty. Out containers are appended to, never cleared. The parsers return
// errno-style codes (0, EINVAL, ERANGE) and never throw or print, so that each
// caller words its own message.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/NumberText.h"

namespace quiravel {

// head = the text before the first separator, tail = the text after it; with
// no separator head = the whole text and tail is empty.
void splitFirst(const char* text, const char* sep, std::string& head, std::string& tail);

// Cuts a modifiable text at every separator (a NUL over the separator's first
// byte) and appends the start of each piece. Empty pieces between separators
// or before a leading separator stay; a trailing separator adds no empty
// piece; an empty text gives none.
void splitInPlace(char* text, const char* sep, std::vector<char*>& out);

// The pieces of splitInPlace as new strings; the text is left unchanged.
void splitString(const char* text, const char* sep, std::vector<std::string>& out);

// Splits at the outer separator as splitString, then each piece at its first
// inner separator into (key, value); a piece without it is a key with an
// empty value. Pairs keep their order and repeated keys.
void parseKeyValueList(const char* text, const char* outerSep, const char* innerSep,
                       std::vector<std::pair<std::string, std::string>>& out);

// The pairs of parseKeyValueList stored into a map; the last repeat of a key
// wins.
void parseKeyValueMap(const char* text, const char* outerSep, const char* innerSep,
                      std::map<std::string, std::string>& out);

// "true" or "false" in any case; anything else returns EINVAL and leaves out
// unchanged.
int parseBool(const char* text, bool& out);

// True when `text` ends with `suffix` (case-sensitive; with ignoreCase, in any
// case of ASCII letters).
bool endsWith(const char* text, const char* suffix, bool ignoreCase = false);
inline bool endsWith(const std::string& text, const char* suffix, bool ignoreCase = false) {
    return endsWith(text.c_str(), suffix, ignoreCase);
}
inline bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// True when `text` begins with `prefix` (case-sensitive).
bool startsWith(const char* text, const char* prefix);
inline bool startsWith(const std::string& text, const char* prefix) {
    return startsWith(text.c_str(), prefix);
}

// A file name that asks for compression or decompression: it ends in ".gz".
inline bool hasGzSuffix(const char* path) {
    return endsWith(path, ".gz");
}

// Conveniences for std::string texts.
inline void splitFirst(const std::string& text, const char* sep, std::string& head, std::string& tail) {
    splitFirst(text.c_str(), sep, head, tail);
}
inline void splitString(const std::string& text, const char* sep, std::vector<std::string>& out) {
    splitString(text.c_str(), sep, out);
}
inline void parseKeyValueList(const std::string& text, const char* outerSep, const char* innerSep,
                              std::vector<std::pair<std::string, std::string>>& out) {
    parseKeyValueList(text.c_str(), outerSep, innerSep, out);
}
inline void parseKeyValueMap(const std::string& text, const char* outerSep, const char* innerSep,
                             std::map<std::string, std::string>& out) {
    parseKeyValueMap(text.c_str(), outerSep, innerSep, out);
}
inline int parseBool(const std::string& text, bool& out) {
    return parseBool(text.c_str(), out);
}
inline int parseDoubleInRange(const std::string& text, double lo, double hi, double& out) {
    return parseDoubleInRange(text.c_str(), lo, hi, out);
}
inline int parseDouble(const std::string& text, double& out) {
    return parseDouble(text.c_str(), out);
}

} // namespace quiravel
