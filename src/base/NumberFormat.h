// Integer and fixed-point text written straight into a caller's buffer, for
// outputs that print millions of numbers (per-locus tables), where a printf
// call per field costs more than the work that produced the number.
//
// Every function writes exactly the bytes that printf writes for the same
// value in the C locale ("%ld", "%lu", "%.<n>f") and returns the position
// just past them. Nothing is allocated and no terminating NUL is written; the
// caller provides room for the longest text (kMaxIntChars, kMaxFixedChars).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quiravel {

// Room for any 64-bit integer: a sign and 20 digits.
constexpr size_t kMaxIntChars = 21;
// Room for any "%.<n>f" text with n <= kMaxFixedDecimals: a sign, the 309
// digits of the largest double, the point and the decimals.
constexpr int kMaxFixedDecimals = 9;
constexpr size_t kMaxFixedChars = 1 + 309 + 1 + kMaxFixedDecimals;

char* formatUnsigned(char* out, uint64_t v);
char* formatInt(char* out, int64_t v);

// "%.<decimals>f" of v: the exact binary value rounded to nearest with ties
// to even, as printf does ("%.2f" of 0.125 is "0.12", of 2.675 "2.67", since
// that double lies just below 2.675); "-0.00" for negative values that round
// to zero; "inf" and "nan" as printf spells them. decimals must lie in
// [0, kMaxFixedDecimals].
char* formatFixed(char* out, double v, int decimals);

// The same appended to a string.
void appendInt(std::string& out, int64_t v);
void appendFixed(std::string& out, double v, int decimals);

} // namespace quiravel
