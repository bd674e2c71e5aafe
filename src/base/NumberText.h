// Reading numbers from text: the one home of the number readers behind the
// algorithms' option tables, the read filters' parameters, the driver's
// options and the parameter lists.
//
// The readers return errno-style codes (0, EINVAL, ERANGE) and never throw
// or print, so that each caller words its own message. A "whole" reader
// takes the text as the number and nothing else, by one rule: no blank on
// either side, and the whole text a number ("12abc", "60 junk", " 0.1" and
// "0.1 " are EINVAL), so that a typo is refused instead of read as the
// number before it. Where integers are read in any base, a 0 before other
// digits ("012") is EINVAL too: it would be octal, where a user means the
// decimal number; such readers take "0x" hexadecimal (flag masks and bit
// lists are written that way). leadingZeroReason words the refusal.
#pragma once

#include <cstdint>
#include <string>

namespace quiravel {

// How the digits of an integer are written.
enum class IntDigits : uint8_t {
    Decimal, // base 10
    AnyBase, // base 10 or "0x" hexadecimal; a 0 before other digits is refused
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
// [lo, hi], for numbers inside data files that are read so. 0 with the
// value; EINVAL when there is no number; ERANGE, with out set to the nearer
// bound, when it lies outside (a negative text and an overflow included).
int parseUnsignedInRange(const char* text, unsigned long lo, unsigned long hi, unsigned long& out);
// parseUnsignedInRange of a text that is the number and nothing else, by
// the rule above: base 10 or "0x" hexadecimal, no blank, no 0 before other
// digits.
int parseWholeUnsignedInRange(const char* text, unsigned long lo, unsigned long hi, unsigned long& out);

// Converts a leading number (blanks before it are skipped, text after it is
// ignored). No number, or a NaN, returns EINVAL with out = 0. A value beyond
// [lo, hi] or a conversion that overflowed or underflowed returns ERANGE with
// out clamped to the bound it passed. Otherwise 0.
int parseDoubleInRange(const char* text, double lo, double hi, double& out);

// parseDoubleInRange of a text that is the number and nothing else, written
// in decimal (digits, a point, an exponent: "1e-3"; "inf" for an infinity):
// a blank before it, text after it, or hexadecimal ("0x1e") is EINVAL with
// out = 0, as is an empty text.
int parseWholeDoubleInRange(const char* text, double lo, double hi, double& out);

// parseDoubleInRange within [-DBL_MAX, DBL_MAX]: inf and overflows give
// +-DBL_MAX with ERANGE.
int parseDouble(const char* text, double& out);

// A real read whole as strtod reads it, without a range, written in decimal
// as parseWholeDoubleInRange takes it: 0 with out = the value; EINVAL for no
// number, a blank before it, text after it or hexadecimal (out = 0), or
// for a NaN (out = the NaN, for a caller that takes one as a number that is
// no good); ERANGE, with out = what strtod gives (an infinity, or a value near 0),
// when it overflowed or underflowed. An infinity written as one ("inf") is 0.
int parseWholeDouble(const char* text, double& out);

// A count or position inside a data file, read whole in base 10: one or
// more digits and nothing else (no sign, no blank, no "0x"). A 0 before
// other digits is decimal ("010000" is 10000): data files are written by
// programs, which pad, where an option's "012" is a user's typo. 0 with
// out = the value; EINVAL for any other text (out unchanged); ERANGE with
// out = hi when the number passes hi.
int parseDataUnsigned(const char* text, uint64_t hi, uint64_t& out);

// A real inside a data file, read whole in decimal: a sign, digits with at
// most one point, and an exponent ("1e-3"), nothing else (no blank, no
// "0x", no "inf" or "nan"). 0 with out = the value; EINVAL for any other
// text (out = 0); ERANGE with out = the bound it passed when it lies
// outside [lo, hi] or beyond what a double holds.
int parseDataReal(const char* text, double lo, double hi, double& out);

// For an integer written with a 0 before its other digits ("012", "-007"),
// which the readers in any base refuse: the reason, naming the decimal
// number to write instead ("012 begins with 0, which would make it octal:
// write 12"). Empty for any other text.
std::string leadingZeroReason(const char* text);
// That reason as the line a refusal begins with, "<who>: <what> <reason>\n"
// (who refused it, and the option or key it was given for); empty when
// there is no such reason.
std::string leadingZeroLine(const std::string& who, const std::string& what, const char* text);

} // namespace quiravel
