// parseDedupOptions: the command-line reading Dedup and LocusCollector
// share, so that both refuse intervals before they read their options.
#pragma once

#include <string>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"

namespace quiravel {

// Outside help mode an interval list is refused: InvalidArgument "<name>:
// interval not supported.". Then reads argv as AlgoOptionTable::read does:
// false when it printed the help; otherwise true with optind at the first
// operand.
bool parseDedupOptions(Algo& algo, const AlgoContext& ctx, int argc, char** argv,
                       const AlgoOptionTable& options, const char* usage);

// The duplicate markers' numbers: whole base-10 numbers in the row's range,
// with the option-value messages of OptionParser.h (the values are handed
// on to the score collector as written); a word that is no option of the
// table: "<name>: invalid option <letter>".
extern const NumberRule kDedupNumbers;

} // namespace quiravel
