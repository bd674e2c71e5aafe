#include "base/NumberText.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <strings.h>

namespace quiravel {

namespace {

// A number read whole, held to [lo, hi]: out of range it is the bound it
// passed, and the result is ERANGE.
template <class T>
int clampIntoRange(T v, T lo, T hi, T& out) {
    if (v < lo) {
        out = lo;
        return ERANGE;
    }
    if (v > hi) {
        out = hi;
        return ERANGE;
    }
    out = v;
    return 0;
}

// A blank before the number: the C readers skip it, the whole readers do
// not (a text given as " 0.1" was meant as something else, or pasted).
bool startsWithBlank(const char* text) {
    return isspace(static_cast<unsigned char>(*text)) != 0;
}

// A sign (or none), then 0 and another digit: octal to strtol's base 0.
bool zeroBeforeDigits(const char* text) {
    const char* p = text;
    if (*p == '-' || *p == '+') ++p;
    return p[0] == '0' && p[1] >= '0' && p[1] <= '9';
}

// A real as a user writes one: a sign (or none), digits with a point among
// or around them, and an exponent ("1e-3"); or an infinity or NaN written
// as a word. strtod takes more, hexadecimal above all ("0x1e" is 30), which
// no one writing a real number means.
bool isDecimalReal(const char* text) {
    const char* p = text;
    if (*p == '-' || *p == '+') ++p;
    if (strncasecmp(p, "inf", 3) == 0 || strncasecmp(p, "nan", 3) == 0) return true;
    bool digits = false;
    while (*p >= '0' && *p <= '9') ++p, digits = true;
    if (*p == '.') ++p;
    while (*p >= '0' && *p <= '9') ++p, digits = true;
    if (!digits) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '-' || *p == '+') ++p;
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    return *p == '\0';
}

} // namespace

bool isPlainDecimal(const char* text) {
    const char* p = text;
    if (*p == '-' || *p == '+') ++p;
    if (!*p) return false;
    for (; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

int parseWholeLongInRange(const char* text, IntDigits digits, long lo, long hi, long& out) {
    if (digits == IntDigits::Strict && !isPlainDecimal(text)) return EINVAL;
    if (startsWithBlank(text) || (digits == IntDigits::AnyBase && zeroBeforeDigits(text))) return EINVAL;
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, digits == IntDigits::AnyBase ? 0 : 10);
    const int err = errno;
    if (end == text || *end != '\0') return EINVAL;
    if (err == ERANGE) {
        out = v < 0 ? lo : hi;
        return ERANGE;
    }
    return clampIntoRange(v, lo, hi, out);
}

int parseLeadingLong(const char* text, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (end == text) return EINVAL;
    out = v;
    return errno == ERANGE ? ERANGE : 0;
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

int parseWholeUnsignedInRange(const char* text, unsigned long lo, unsigned long hi, unsigned long& out) {
    if (startsWithBlank(text) || zeroBeforeDigits(text)) return EINVAL;
    char* end = nullptr;
    strtoul(text, &end, 0);
    if (end == text || *end != '\0') return EINVAL;
    return parseUnsignedInRange(text, lo, hi, out);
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
    return clampIntoRange(v, lo, hi, out);
}

int parseDouble(const char* text, double& out) {
    return parseDoubleInRange(text, -DBL_MAX, DBL_MAX, out);
}

int parseWholeDoubleInRange(const char* text, double lo, double hi, double& out) {
    char* end = nullptr;
    strtod(text, &end);
    if (end == text || *end != '\0' || startsWithBlank(text) || !isDecimalReal(text)) {
        out = 0;
        return EINVAL;
    }
    return parseDoubleInRange(text, lo, hi, out);
}

int parseWholeDouble(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    out = strtod(text, &end);
    const int err = errno;
    if (end == text || *end != '\0' || startsWithBlank(text) || !isDecimalReal(text)) {
        out = 0;
        return EINVAL;
    }
    if (std::isnan(out)) return EINVAL;
    return err == ERANGE ? ERANGE : 0;
}

int parseDataUnsigned(const char* text, uint64_t hi, uint64_t& out) {
    if (!text || !*text) return EINVAL;
    uint64_t v = 0;
    bool over = false;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return EINVAL;
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (v > (UINT64_MAX - d) / 10)
            over = true;
        else
            v = v * 10 + d;
    }
    if (over || v > hi) {
        out = hi;
        return ERANGE;
    }
    out = v;
    return 0;
}

int parseDataReal(const char* text, double lo, double hi, double& out) {
    out = 0;
    if (!text) return EINVAL;
    // Checked by hand before strtod, which also takes hexadecimal, "inf"
    // and "nan".
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) ++digits;
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p) ++digits;
    if (digits == 0) return EINVAL;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (*p < '0' || *p > '9') return EINVAL;
        while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p) return EINVAL;
    return parseDoubleInRange(text, lo, hi, out);
}

std::string leadingZeroReason(const char* text) {
    if (!text || !zeroBeforeDigits(text)) return std::string();
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* digits = p;
    for (; *p; ++p)
        if (*p < '0' || *p > '9') return std::string();
    while (digits[0] == '0' && digits[1]) ++digits;
    const std::string decimal = (negative && digits[0] != '0' ? "-" : "") + std::string(digits);
    return std::string(text) + " begins with 0, which would make it octal: write " + decimal;
}

std::string leadingZeroLine(const std::string& who, const std::string& what, const char* text) {
    const std::string reason = leadingZeroReason(text);
    return reason.empty() ? reason : who + ": " + what + " " + reason + "\n";
}

} // namespace quiravel
