// Parameter helpers shared by the read filters: bounded unsigned numbers, the
// text of a range, and the messages every filter prints for a bad parameter.
//
// Filters report parameter errors on standard error, each line beginning with
// the filter's instance name, and keep examining the rest of the text so that
// one attempt shows every mistake; the builder then discards the filter.
#pragma once

#include <cstdint>
#include <string>

namespace quiravel {

// The texts of the shared parameter messages (printf formats).
constexpr const char* kFilterUnknownOption = "%s: Unknown option %s\n";       // name, key
constexpr const char* kFilterInvalidValue = "%s: Invalid %s value %s\n";      // name, key, value
constexpr const char* kFilterOutOfRange = "%s: %s val %s is %s\n";            // name, key, value, range
constexpr const char* kFilterUnknownKeywordValue = "%s: Unknown %s val %s\n"; // name, key, value
constexpr const char* kFilterKnownOptions = "%s: Known options: %s\n";        // name, the keys

// The unsigned readers of base/NumberText.h for a uint32_t.
//
// Converts `text` as strtoul does in base 0 (decimal, 0x hexadecimal, leading
// 0 octal; blanks and a sign before the digits accepted, text after them
// ignored). 0 with out = the value; EINVAL when no digit was read (out
// unchanged); ERANGE with out = hi on overflow or above hi (a negative text
// converts to a huge value and lands here), ERANGE with out = lo below lo.
int parseUIntInRange(const char* text, uint32_t lo, uint32_t hi, uint32_t& out);

// A uint32_t read whole (parseWholeUnsignedInRange of base/NumberText.h):
// decimal or "0x" hexadecimal, nothing before or after it ("12abc", " 12")
// and no 0 before other digits ("012", octal to strtoul), all EINVAL.
// Parameters are read this way, so that a typo is refused instead of read
// as a number nobody meant.
int parseWholeUIntInRange(const char* text, uint32_t lo, uint32_t hi, uint32_t& out);

// "out of range [lo, hi]" with both bounds as unsigned decimals.
std::string formatUIntRange(uint32_t lo, uint32_t hi);

// Reads the value of `key` with parseWholeUIntInRange and prints the matching
// message (invalid value or out of range) under the filter's name, after a
// line naming the number to write for one written with a leading 0. False on
// an error; the clamped value is stored as parseUIntInRange leaves it.
bool readUIntParam(const std::string& filterName, const std::string& key, const std::string& value,
                   uint32_t lo, uint32_t hi, uint32_t& out);

// The unknown-key message.
void printUnknownFilterOption(const std::string& filterName, const std::string& key);
// The line after the unknown keys that names the keys the filter takes
// ("a, b, c").
void printKnownFilterOptions(const std::string& filterName, const std::string& keys);

// A file a parameter names, before the filter reads it. A directory or a file
// that cannot be read (RunInputs::whyUnreadable) is named on standard error,
// "<filter>: <key> <path>: <reason>\n"; for a directory the result is false
// (readers are not made to cope with one), for a file that cannot be read
// true, so that the reader fails with its own message after that line. A
// readable file is an input of the run from here on.
bool checkFileParam(const std::string& filterName, const std::string& key, const std::string& path);

} // namespace quiravel
