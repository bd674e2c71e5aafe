#include "base/ParseUtils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace quiravel {

namespace {

// Calls emit(start, length) for every piece of text cut at sep, by the rule
// of splitInPlace.
template <typename Emit>
void forEachPiece(const char* text, const char* sep, Emit emit) {
    const size_t sepLen = strlen(sep);
    const char* p = text;
    if (sepLen == 0) {
        // An empty separator would match everywhere; the whole text is one piece.
        if (*p) emit(p, strlen(p));
        return;
    }
    for (const char* hit; (hit = strstr(p, sep)) != nullptr; p = hit + sepLen)
        emit(p, static_cast<size_t>(hit - p));
    if (*p) emit(p, strlen(p));
}

} // namespace

void splitFirst(const char* text, const char* sep, std::string& head, std::string& tail) {
    const char* hit = *sep ? strstr(text, sep) : nullptr;
    if (hit == nullptr) {
        head.assign(text);
        tail.clear();
        return;
    }
    head.assign(text, static_cast<size_t>(hit - text));
    tail.assign(hit + strlen(sep));
}

void splitInPlace(char* text, const char* sep, std::vector<char*>& out) {
    forEachPiece(text, sep, [&](const char* start, size_t len) {
        char* piece = text + (start - text);
        piece[len] = '\0'; // over the separator's first byte, or the terminator itself
        out.push_back(piece);
    });
}

void splitString(const char* text, const char* sep, std::vector<std::string>& out) {
    forEachPiece(text, sep, [&](const char* start, size_t len) { out.emplace_back(start, len); });
}

void parseKeyValueList(const char* text, const char* outerSep, const char* innerSep,
                       std::vector<std::pair<std::string, std::string>>& out) {
    std::vector<std::string> pieces;
    splitString(text, outerSep, pieces);
    std::string key, value;
    for (const std::string& piece : pieces) {
        splitFirst(piece.c_str(), innerSep, key, value);
        out.emplace_back(key, value);
    }
}

void parseKeyValueMap(const char* text, const char* outerSep, const char* innerSep,
                      std::map<std::string, std::string>& out) {
    std::vector<std::pair<std::string, std::string>> pairs;
    parseKeyValueList(text, outerSep, innerSep, pairs);
    for (auto& kv : pairs) out[kv.first] = std::move(kv.second);
}

int parseBool(const char* text, bool& out) {
    if (strcasecmp(text, "true") == 0) {
        out = true;
        return 0;
    }
    if (strcasecmp(text, "false") == 0) {
        out = false;
        return 0;
    }
    return EINVAL;
}

bool endsWith(const char* text, const char* suffix, bool ignoreCase) {
    const size_t n = strlen(text), k = strlen(suffix);
    if (n < k) return false;
    return ignoreCase ? strcasecmp(text + n - k, suffix) == 0 : strcmp(text + n - k, suffix) == 0;
}

bool startsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace quiravel
