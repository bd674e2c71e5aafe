// The command line that the somatic algorithms reading a BAM take alike:
// their options, one output word, a reference and reads, checked in that
// order with the same messages.
#pragma once

#include <string>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"

namespace quiravel {

// Reads argv's options into `a` through `table`. In help mode only lists
// them under `usage` (AlgoOptionTable::read) and returns false: the
// constructor then returns at once. Otherwise sets `output` to the one word
// after the options and returns true; throws InvalidArgument when that word
// is missing or another follows it, then, naming what is missing, unless the
// run has both a reference and reads.
bool readOncoCommandLine(Algo& a, const AlgoOptionTable& table, const char* usage, int argc, char** argv,
                         std::string& output);

} // namespace quiravel
