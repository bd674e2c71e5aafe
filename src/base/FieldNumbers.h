// Numbers of the fields of text tables (model and table files written by
// the system's own algorithms), read whole: the field is the number and
// nothing else. No blanks around it, no text after it, no empty field, no
// hexadecimal form and no NaN; a number too large for its type is refused
// rather than clamped. Each reader words its own message from the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quiravel {

// A decimal real: an optional sign, digits with at most one point (at least
// one digit), an optional exponent. With `allowInfinity` the words inf and
// infinity (any case, optionally signed) stand for the infinities, as %f
// prints them. A value that overflows is refused; one that underflows
// reads as the nearest representable value.
bool readRealField(const char* text, size_t length, double& out, bool allowInfinity = false);
inline bool readRealField(const std::string& text, double& out, bool allowInfinity = false) {
    return readRealField(text.data(), text.size(), out, allowInfinity);
}

// A decimal integer (an optional sign and digits) within [lo, hi].
bool readIntegerField(const char* text, size_t length, int64_t lo, int64_t hi, int64_t& out);
inline bool readIntegerField(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
    return readIntegerField(text.data(), text.size(), lo, hi, out);
}

} // namespace quiravel
