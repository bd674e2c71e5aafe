// Reading numbers from text: the one home of the number readers behind the
// algorithms' option tables, the read filters' parameters, the driver's
// options and the parameter lists.
//
// The readers return errno-style codes (0, EINVAL, ERANGE) and never throw
// or print, so that each caller words its own message. A "whole" reader
// takes the text as the number and nothing else ("12abc", "60 junk" and a
// trailing blank are EINVAL), so that a typo is refused instead of read as
// the number before it; blanks before the number are skipped as the C
// readers skip them, except by IntDigits::Strict.
#pragma once

#include <cstdint>

namespace quiravel {

// How the digits of an integer are written.
enum class IntDigits : uint8_t {
    Decimal, // base 10
    AnyBase, // base 10, "0x" hexadecimal or a leading-0 octal (strtol's base 0)
    Strict,  // a sign and base-10 digits, nothing else (not even a blank before them)
};

// A signed integer read whole as `digits` says, within [lo, hi]: 0 with out
// = the value; EINVAL when the text is no such number (out unchanged);
// ERANGE with out = the bound it passed when it lies outside, a number
// beyond what a long holds included.
int parseWholeLongInRange(const char* text, IntDigits digits, long lo, long hi, long& out);

// A leading base-10 integer (blanks and a sign before it allowed, text after
// it ignored): 0 with out = the value; EINVAL when there is none; ERANGE,
// with out = LONG_MIN or LONG_MAX, when it is beyond what a long holds.
int parseLeadingLong(const char* text, long& out);

// True when `text` is a sign (or none) and one or more base-10 digits.
bool isPlainDecimal(const char* text);

// An unsigned number as strtoul reads it in base 0 (0x hexadecimal, a
// leading 0 octal, blanks before it skipped, text after it ignored) within
// [lo, hi]. 0 with the value; EINVAL when there is no number; ERANGE, with
// out set to the nearer bound, when it lies outside (a negative text and an
// overflow included).
int parseUnsignedInRange(const char* text, unsigned long lo, unsigned long hi, unsigned long& out);
// parseUnsignedInRange of a text that is the number and nothing else.
int parseWholeUnsignedInRange(const char* text, unsigned long lo, unsigned long hi, unsigned long& out);

// Converts a leading number (blanks before it are skipped, text after it is
// ignored). No number, or a NaN, returns EINVAL with out = 0. A value beyond
// [lo, hi] or a conversion that overflowed or underflowed returns ERANGE with
// out clamped to the bound it passed. Otherwise 0.
int parseDoubleInRange(const char* text, double lo, double hi, double& out);

// parseDoubleInRange of a text that is the number and nothing else: text
// after the number is EINVAL with out = 0, as is an empty text.
int parseWholeDoubleInRange(const char* text, double lo, double hi, double& out);

// parseDoubleInRange within [-DBL_MAX, DBL_MAX]: inf and overflows give
// +-DBL_MAX with ERANGE.
int parseDouble(const char* text, double& out);

// A real read whole as strtod reads it, without a range: 0 with out = the
// value; EINVAL for no number or text after it (out = 0), or for a NaN (out
// = the NaN, for a caller that takes one as a number that is no good);
// ERANGE, with out = what strtod gives (an infinity, or a value near 0),
// when it overflowed or underflowed. An infinity written as one ("inf") is 0.
int parseWholeDouble(const char* text, double& out);

} // namespace quiravel
