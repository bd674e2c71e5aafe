// The command-line words and inputs that the somatic algorithms reading a
// BAM check alike, with the same messages.
#pragma once

#include <string>

#include "algo/Algo.h"

namespace quiravel {

// The one word after the options (argv[optind]): the output. Throws
// InvalidArgument when it is missing or another word follows it.
std::string oncoOutputWord(const Algo& a, int argc, char** argv);
// Throws InvalidArgument, naming what is missing, unless the run has both a
// reference and reads.
void requireReferenceAndReads(const Algo& a);

} // namespace quiravel
