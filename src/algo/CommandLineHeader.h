// The "##QuiravelCommandLine.<name>" item that records, in a VCF header, how
// an algorithm was run.
#pragma once

#include <string>

namespace quiravel {

struct AlgoContext;
class VCFHeader;

// A double quote, the driver's command line, " --algo", each of the group's
// words after one blank, a closing double quote.
std::string quotedCommandLine(const AlgoContext& ctx, int argc, char** argv);

// Adds (or replaces) the item with ID name, Version, the date in UTC and the
// quoted command line.
void addCommandLineHeader(VCFHeader& header, const std::string& name, const std::string& quotedCommandLine);

} // namespace quiravel
