/*
 * Small text helpers: splitting and joining, masking credentials in URLs before they are shown,
 * and printf-style appending to a string. They share no state, and only redactCommandWord builds
 * on another of them.
 */
#include "base/StringUtils.h"

#include <cstdarg>
#include <cstdio>

namespace quiravel {

// Empty fields are kept: "a,,b" gives three parts, "a," gives "a" and "", and an empty text gives
// one empty part.
std::vector<std::string> splitByChar(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = text.find(sep, start);
        if (p == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, p - start));
        start = p + 1;
    }
}

// Runs of spaces and tabs count as one break and give no empty words; a line feed stays part of
// its word.
std::vector<std::string> splitBlanks(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i == text.size()) break;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
        out.emplace_back(text, i, j - i);
        i = j;
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, char sep) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

std::string redactURL(const std::string& url) {
    size_t s = url.find("://");
    size_t authStart = s == std::string::npos ? 0 : s + 3;
    size_t slash = url.find('/', authStart);
    size_t authEnd = slash == std::string::npos ? url.size() : slash;
    std::string out = url.substr(0, authStart);
    std::string auth = url.substr(authStart, authEnd - authStart);
    size_t at = auth.find('@');
    if (at != std::string::npos) {
        std::string info = auth.substr(0, at);
        size_t c = info.find(':');
        // A user name given alone is often a token (https://TOKEN@host/...):
        // it is hidden as a password is ("***@host").
        out += c == std::string::npos ? std::string("***") : info.substr(0, c) + ":***";
        out += auth.substr(at);
    } else {
        out += auth;
    }
    std::string path = url.substr(authEnd);
    size_t q = path.find('?');
    if (q != std::string::npos) path = path.substr(0, q) + "?***";
    return out + path;
}

// redactURL does not require a scheme, so without this test a file pattern such as "in/run?.txt"
// would come out as "in/run?***".
std::string redactCommandWord(const std::string& word) {
    return word.find("://") == std::string::npos ? word : redactURL(word);
}

void appendf(std::string& out, const char* format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buf) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    // The first pass returned the full length n, so one byte more holds the terminator too. The
    // arguments are started afresh because that pass used them up.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, format);
    vsnprintf(&big[0], big.size(), format, ap);
    va_end(ap);
    out.append(big.data(), static_cast<size_t>(n));
}

} // namespace quiravel
