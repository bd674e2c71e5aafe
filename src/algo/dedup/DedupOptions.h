// parseDedupOptions: the command-line reading Dedup and LocusCollector
// share, so that both refuse intervals, print their help and report a word
// they do not know in the same way.
#pragma once

#include <functional>
#include <string>

#include "algo/Algo.h"

namespace quiravel {

struct OptionSpec;

// Outside help mode an interval list is refused: InvalidArgument "<name>:
// interval not supported.". In help mode marks the mode, prints `usage` (its
// two "%s" the algorithm's name) and the help of `options` to standard
// error, and returns false. Otherwise parses argv from its first word,
// hands each option's long name and value ("" when it has none) to
// `onOption`, throws InvalidArgument "<name>: invalid option <letter>" for
// any other word, and returns true with optind at the first operand.
bool parseDedupOptions(Algo& algo, const AlgoContext& ctx, int argc, char** argv, const OptionSpec* options,
                       const char* usage,
                       const std::function<void(const std::string& option, const char* value)>& onOption);

} // namespace quiravel
