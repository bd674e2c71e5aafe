// parseDedupOptions: the command-line reading Dedup and LocusCollector
// share, so that both refuse intervals, print their help and report a word
// they do not know in the same way.
#pragma once

#include <string>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"

namespace quiravel {

// Outside help mode an interval list is refused: InvalidArgument "<name>:
// interval not supported.". In help mode marks the mode, prints `usage` (its
// two "%s" the algorithm's name) and the help of `options` to standard
// error, and returns false. Otherwise parses argv from its first word,
// hands each option's long name and value ("" when it has none) to
// the rows of `options`, throws InvalidArgument "<name>: invalid option
// <letter>" for any other word, and returns true with optind at the first
// operand.
bool parseDedupOptions(Algo& algo, const AlgoContext& ctx, int argc, char** argv,
                       const AlgoOptionTable& options, const char* usage);

// The duplicate markers' numbers: whole base-10 numbers in the row's range,
// with the option-value messages of OptionParser.h (the values are handed
// on to the score collector as written); a word that is no option of the
// table: "<name>: invalid option <letter>".
extern const NumberRule kDedupNumbers;

} // namespace quiravel
