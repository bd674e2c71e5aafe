#include "base/NumberFormat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace quiravel {

namespace {

// "00" to "99": two digits per table look-up halves the divisions.
struct DigitPairs {
    char text[200];
    DigitPairs() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
const DigitPairs kPairs;

// 10^0 to 10^19, every power a uint64 holds.
const uint64_t kPow10[20] = {1ULL,
                             10ULL,
                             100ULL,
                             1000ULL,
                             10000ULL,
                             100000ULL,
                             1000000ULL,
                             10000000ULL,
                             100000000ULL,
                             1000000000ULL,
                             10000000000ULL,
                             100000000000ULL,
                             1000000000000ULL,
                             10000000000000ULL,
                             100000000000000ULL,
                             1000000000000000ULL,
                             10000000000000000ULL,
                             100000000000000000ULL,
                             1000000000000000000ULL,
                             10000000000000000000ULL};

// Writes exactly `width` digits of v (v < 10^width), zero-padded on the left.
void writeDigits(char* out, uint64_t v, int width) {
    char* p = out + width;
    while (p - out >= 2) {
        p -= 2;
        memcpy(p, kPairs.text + 2 * (v % 100), 2);
        v /= 100;
    }
    if (p > out) *--p = static_cast<char>('0' + v % 10);
}

int digitCount(uint64_t v) {
    int n = 1;
    while (n < 20 && v >= kPow10[n]) ++n;
    return n;
}

char* fixedBySnprintf(char* out, double v, int decimals) {
    char buf[kMaxFixedChars + 8];
    const int n = snprintf(buf, sizeof buf, "%.*f", decimals, v);
    if (n <= 0) return out;
    const size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    memcpy(out, buf, len);
    return out + len;
}

} // namespace

char* formatUnsigned(char* out, uint64_t v) {
    // Depths and counts are mostly one or two digits.
    if (v < 10) {
        *out = static_cast<char>('0' + v);
        return out + 1;
    }
    if (v < 100) {
        memcpy(out, kPairs.text + 2 * v, 2);
        return out + 2;
    }
    const int n = digitCount(v);
    writeDigits(out, v, n);
    return out + n;
}

char* formatInt(char* out, int64_t v) {
    if (v >= 0) return formatUnsigned(out, static_cast<uint64_t>(v));
    *out++ = '-';
    // The magnitude of INT64_MIN does not fit an int64.
    return formatUnsigned(out, 0 - static_cast<uint64_t>(v));
}

char* formatFixed(char* out, double v, int decimals) {
    if (decimals < 0 || decimals > kMaxFixedDecimals || !std::isfinite(v))
        return fixedBySnprintf(out, v, decimals);
    const bool negative = std::signbit(v);
    const double a = negative ? -v : v;
    const double scale = static_cast<double>(kPow10[decimals]);
    const double r = a * scale;
    // Beyond 2^50 the scaled value has too few fraction bits to decide the
    // rounding here.
    if (!(r < 1125899906842624.0)) return fixedBySnprintf(out, v, decimals);
    // r is a * scale rounded; err is what the rounding lost, exactly (the
    // residue of a product is representable), so r + err is the exact scaled
    // value and frac + err its exact fraction.
    const double err = std::fma(a, scale, -r);
    const double whole = std::floor(r);
    const double frac = r - whole; // exact: r holds no bits finer than frac's
    uint64_t q = static_cast<uint64_t>(whole);
    // frac is a multiple of r's unit in the last place and |err| at most half
    // of it, so only an exact 0.5 needs err to decide.
    if (frac > 0.5 || (frac == 0.5 && (err > 0 || (err == 0 && (q & 1))))) ++q;
    if (negative) *out++ = '-';
    const uint64_t unit = kPow10[decimals];
    out = formatUnsigned(out, q / unit);
    if (decimals > 0) {
        *out++ = '.';
        writeDigits(out, q % unit, decimals);
        out += decimals;
    }
    return out;
}

void appendInt(std::string& out, int64_t v) {
    char buf[kMaxIntChars];
    out.append(buf, static_cast<size_t>(formatInt(buf, v) - buf));
}

void appendFixed(std::string& out, double v, int decimals) {
    char buf[kMaxFixedChars];
    out.append(buf, static_cast<size_t>(formatFixed(buf, v, decimals) - buf));
}

} // namespace quiravel
