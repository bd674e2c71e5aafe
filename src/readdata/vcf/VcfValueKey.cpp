#include "readdata/vcf/VcfValueKey.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quiravel {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The shape of a decimal number: a sign, digits with at most one point (a
// digit somewhere before the exponent) and an exponent. `whole` tells one
// of digits alone.
bool isDecimal(const char* t, size_t n, bool& whole) {
    size_t i = n > 0 && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    size_t digits = 0;
    while (i < n && isDigit(t[i])) ++i, ++digits;
    whole = digits > 0 && i == n;
    if (i < n && t[i] == '.')
        for (++i; i < n && isDigit(t[i]); ++i) ++digits;
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        const size_t first = i;
        while (i < n && isDigit(t[i])) ++i;
        if (i == first) return false;
    }
    return i == n;
}

// The digits of `v` at the end of `key`.
void appendDigits(std::string& key, uint64_t v) {
    char d[24];
    key.append(d, std::to_chars(d, d + sizeof d, v).ptr);
}

// `digits` x 10^`power`: a whole number below 10^6 as its digits (as an
// Integer of the same value is), any other as its digits without their
// trailing zeros, 'e' and the power ("152e-2"); zero, of either sign, is
// "0".
void appendScaled(std::string& key, bool negative, uint64_t digits, int power) {
    if (digits == 0) {
        key += '0';
        return;
    }
    while (digits % 10 == 0) digits /= 10, ++power;
    if (negative) key += '-';
    uint64_t whole = digits;
    for (int i = 0; i < power && whole < 1000000; ++i) whole *= 10;
    if (power >= 0 && whole < 1000000) {
        appendDigits(key, whole);
        return;
    }
    appendDigits(key, digits);
    key += 'e';
    if (power < 0) key += '-';
    appendDigits(key, static_cast<uint64_t>(power < 0 ? -power : power));
}

// A finite float at 6 significant digits, a tie away from zero.
void appendFloat(std::string& key, float f) {
    uint64_t digits = 0;
    int power = 0;
    roundFloat6(f, digits, power);
    appendScaled(key, std::signbit(f), digits, power);
}

} // namespace

void roundFloat6(float f, uint64_t& digits, int& power) {
    const double a = std::fabs(static_cast<double>(f));
    digits = 0;
    power = 0;
    if (a == 0) return;
    if (a >= 1e-7 && a < 1e6) {
        // a x 10^k for k <= 12 is exact in a double (24 bits of the float
        // times at most 28 of 5^k), so adding a half and cutting decides a
        // tie exactly.
        static const double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
        int k = 0;
        double scaled = a;
        while (scaled < 1e5) scaled = a * kTens[++k];
        digits = static_cast<uint64_t>(std::floor(scaled + 0.5));
        power = -k;
    } else {
        // The exact decimal of the float, long enough that no rounding of
        // printf's reaches the seventh digit.
        char exact[96];
        snprintf(exact, sizeof exact, "%.60e", a);
        for (int i : {0, 2, 3, 4, 5, 6}) digits = digits * 10 + static_cast<uint64_t>(exact[i] - '0');
        if (exact[7] >= '5') ++digits;
        power = atoi(strchr(exact, 'e') + 1) - 5;
    }
    if (digits >= 1000000) digits /= 10, ++power;
}

void appendVcfValueKey(std::string& key, const char* text, size_t n) {
    bool whole = false;
    if (!isDecimal(text, n, whole)) {
        key.append(text, n);
        return;
    }
    const bool negative = text[0] == '-';
    if (whole) {
        // Its digits: an Integer is read and written whole, and a float
        // holds one of up to 6 digits exactly, which a writer prints so.
        size_t first = text[0] == '+' || negative ? 1 : 0;
        while (first + 1 < n && text[first] == '0') ++first;
        if (negative && !(n - first == 1 && text[first] == '0')) key += '-';
        key.append(text + first, n - first);
        return;
    }
    char buf[80];
    if (n >= sizeof buf) {
        key.append(text, n);
        return;
    }
    memcpy(buf, text, n);
    buf[n] = '\0';
    const float f = static_cast<float>(strtod(buf, nullptr));
    if (!std::isfinite(f)) {
        key.append(text, n);
        return;
    }
    appendFloat(key, f);
}

} // namespace quiravel
