#include "base/FieldNumbers.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quiravel {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when [p, end) is a decimal real in the plain notation.
bool decimalShape(const char* p, const char* end) {
    if (p < end && (*p == '+' || *p == '-')) ++p;
    int digits = 0;
    while (p < end && isDigit(*p)) ++p, ++digits;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && isDigit(*p)) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !isDigit(*p)) return false;
        while (p < end && isDigit(*p)) ++p;
    }
    return p == end;
}

// The sign of an infinity word, or 0 when the text is not one.
int infinityWord(const char* p, size_t n) {
    int sign = 1;
    if (n > 0 && (*p == '+' || *p == '-')) {
        sign = *p == '-' ? -1 : 1;
        ++p;
        --n;
    }
    if ((n == 3 && strncasecmp(p, "inf", 3) == 0) || (n == 8 && strncasecmp(p, "infinity", 8) == 0))
        return sign;
    return 0;
}

} // namespace

bool readRealField(const char* text, size_t length, double& out, bool allowInfinity) {
    if (!text || length == 0) return false;
    if (allowInfinity) {
        if (const int sign = infinityWord(text, length)) {
            out = sign * std::numeric_limits<double>::infinity();
            return true;
        }
    }
    // Longer texts are no number of any table these readers know.
    if (length > 400 || !decimalShape(text, text + length)) return false;
    char buf[401];
    memcpy(buf, text, length);
    buf[length] = '\0';
    errno = 0;
    char* end = nullptr;
    const double v = strtod(buf, &end);
    if (end != buf + length || std::isinf(v)) return false;
    out = v;
    return true;
}

bool readIntegerField(const char* text, size_t length, int64_t lo, int64_t hi, int64_t& out) {
    if (!text || length == 0) return false;
    const char* p = text;
    const char* end = text + length;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (p == end) return false;
    // Magnitudes gather as negatives, which reach INT64_MIN.
    int64_t v = 0;
    for (; p < end; ++p) {
        if (!isDigit(*p)) return false;
        const int d = *p - '0';
        if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return false;
        v = v * 10 - d;
    }
    if (!negative) {
        if (v == std::numeric_limits<int64_t>::min()) return false;
        v = -v;
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

} // namespace quiravel
