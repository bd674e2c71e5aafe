#include "base/ParseUtils.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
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

int parseDoubleInRange(const char* text, double lo, double hi, double& out) {
    char* end = nullptr;
    errno = 0;
    const double v = strtod(text, &end);
    const int err = errno;
    out = v;
    if (end == text) {
        out = 0;
        return EINVAL;
    }
    // A NaN would pass every bound check unnoticed; it is not a usable value.
    if (std::isnan(v)) {
        out = 0;
        return EINVAL;
    }
    if ((err == ERANGE && v == HUGE_VAL) || (err != 0 && v == 0)) {
        if (v < lo)
            out = lo;
        else if (v > hi)
            out = hi;
        return ERANGE;
    }
    if (v < lo) {
        out = lo;
        return ERANGE;
    }
    if (v > hi) {
        out = hi;
        return ERANGE;
    }
    return 0;
}

int parseDouble(const char* text, double& out) {
    return parseDoubleInRange(text, -DBL_MAX, DBL_MAX, out);
}

int parseWholeDoubleInRange(const char* text, double lo, double hi, double& out) {
    char* end = nullptr;
    strtod(text, &end);
    if (end == text || *end != '\0') {
        out = 0;
        return EINVAL;
    }
    return parseDoubleInRange(text, lo, hi, out);
}

int parseUnsignedInRange(const char* text, unsigned long lo, unsigned long hi, unsigned long& out) {
    errno = 0;
    char* end = nullptr;
    const unsigned long v = strtoul(text, &end, 0);
    if (end == text) return EINVAL;
    // strtoul negates a leading minus sign silently; such a text is out of
    // range, not a huge number.
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    if (errno == ERANGE || v > hi || (*p == '-' && v != 0)) {
        out = hi;
        return ERANGE;
    }
    if (v < lo) {
        out = lo;
        return ERANGE;
    }
    out = v;
    return 0;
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
