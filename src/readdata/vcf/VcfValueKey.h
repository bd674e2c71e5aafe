// One spelling per value of a VCF field, so that a file read and written
// again by a VCF tool compares equal to the file it was made from. Such a
// tool holds a Float as a 32-bit float and prints it at 6 significant
// digits, trailing zeros trimmed ("26.0720" comes back as "26.072",
// "-142.6895" as "-142.689", "39.0" as "39"), and an Integer whole. The key
// of a number is therefore the float it reads as, rounded to 6 significant
// digits (a tie away from zero, as those tools round); a whole number of
// more than 6 digits is taken for an Integer, read whole: its digits. Any
// other text (a string, a genotype, "." or a number beyond a float's range)
// is its own key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quiravel {

// Appends the key of the value `text` (`n` bytes, one value of a list: no
// comma in it) to `key`. The key of a number is written with digits, '-'
// and 'e' only, so that a key holds no separator its text does not.
void appendVcfValueKey(std::string& key, const char* text, size_t n);

// A finite float as VCF writers print a Float: its magnitude rounded to 6
// significant digits, a tie (a float exactly halfway, as 102.3125 is) away
// from zero, as `digits` x 10^`power` with `digits` below 10^6; a zero gives
// 0 and 0. The sign is the caller's.
void roundFloat6(float f, uint64_t& digits, int& power);

} // namespace quiravel
