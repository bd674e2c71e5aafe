// How the read-orientation and contamination models read their numeric
// options: integers with base prefixes (0x, a leading 0), each number whole
// and checked against the row's range. Messages: "<algo>: Invalid <option>
// value <text>." and "<algo>: <option> value <text> is <range text>.", and
// "<algo>: unknown option" for an option the table does not know.
#pragma once

#include "algo/AlgoOptionTable.h"

namespace quiravel {

extern const NumberRule kOncoNumbers;

} // namespace quiravel
