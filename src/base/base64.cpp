/*
 * Converts bytes to base64 text and back by moving 24-bit groups, three bytes on one side and four
 * 6-bit characters on the other. The encoder indexes the alphabet table and the decoder inverts it
 * by character ranges, so the two must stay in step. Neither direction keeps state between calls.
 */
#include "base/base64.h"

#include <cstdint>

namespace quiravel {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string base64Encode(const void* data, size_t len, bool noNewlines) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::string out;
    // Each full line of 64 characters stands for 48 input bytes: 50 bytes need 68 characters and
    // 50 / 48 + 1 = 2 line ends.
    out.reserve((len + 2) / 3 * 4 + (noNewlines ? 0 : len / 48 + 1));
    size_t lineLen = 0;
    for (size_t i = 0; i < len; i += 3) {
        uint32_t v = (uint32_t)p[i] << 16;
        if (i + 1 < len) v |= (uint32_t)p[i + 1] << 8;
        if (i + 2 < len) v |= p[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < len ? kAlphabet[v & 63] : '=';
        lineLen += 4;
        if (!noNewlines && lineLen == 64) {
            out += '\n';
            lineLen = 0;
        }
    }
    if (!noNewlines && lineLen > 0) out += '\n';
    return out;
}

long base64Decode(const std::string& text, std::vector<unsigned char>& out) {
    out.resize(text.size());
    long n = 0;
    uint32_t acc = 0;
    int bits = 0;    // characters in the current group
    int padding = 0; // "=" seen at the end of the current group
    bool ended = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') continue;
        if (ended) return -1; // data after a padded group
        if (c == '=') {
            // Padding can only fill the third or fourth place, since one character carries too few
            // bits for a byte.
            if (bits < 2) return -1;
            ++padding;
            ++bits;
        } else {
            int v = valueOf(c);
            if (v < 0 || padding > 0) return -1;
            acc = acc << 6 | (uint32_t)v;
            ++bits;
        }
        if (bits == 4) {
            // Zero bits stand in for padded places: "TQ==" leaves 19 << 6 | 16 = 1232, and 1232 <<
            // 12 >> 16 is 77, "M".
            acc <<= 6 * padding;
            out[n++] = (unsigned char)(acc >> 16);
            if (padding < 2) out[n++] = (unsigned char)(acc >> 8);
            if (padding < 1) out[n++] = (unsigned char)acc;
            ended = padding > 0;
            acc = 0;
            bits = 0;
            padding = 0;
        }
    }
    if (bits == 1) return -1;
    if (bits == 2) {
        out[n++] = (unsigned char)(acc >> 4);
    } else if (bits == 3) {
        out[n++] = (unsigned char)(acc >> 10);
        out[n++] = (unsigned char)(acc >> 2);
    }
    return n;
}

} // namespace quiravel
