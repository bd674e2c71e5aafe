// How the read-orientation and contamination models read their numeric
// options: integers as strtol with base prefixes (0x, a leading 0), doubles
// as parseDoubleInRange, each checked against the row's range. Messages:
// "<algo>: Invalid <option> value <text>." and "<algo>: <option> value
// <text> is <range text>.".
#pragma once

#include "algo/AlgoOptionTable.h"

namespace quiravel {

long readOncoInt(const Algo& owner, const char* option, const char* text, double min, double max);
double readOncoReal(const Algo& owner, const char* option, const char* text, double min, double max);
// The two readers; an option the table does not know is "<algo>: unknown
// option".
extern const NumberRule kOncoNumbers;

} // namespace quiravel
