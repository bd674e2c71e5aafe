// The "##QuiravelCommandLine.<name>" line an algorithm writing VCF adds to its
// output header, so that a file tells which run made it.
#pragma once

#include <string>
#include <vector>

namespace quiravel {

struct AlgoContext;
class VCFHeader;

// A double quote, the driver's command line, " --algo", each of the group's
// words after one blank, a closing double quote.
std::string quotedCommandLine(const AlgoContext& ctx, int argc, char** argv);

// Adds "##QuiravelCommandLine.<algoName>=<ID=<algoName>,Version="...",
// Date="<UTC time, ISO 8601>",CommandLine=<quotedCommandLine>>" to `header`.
void addCommandLineHeader(VCFHeader& header, const std::string& algoName,
                          const std::string& quotedCommandLine);

// The command line such a header line records: the text inside its
// CommandLine="..."; empty when the line holds none.
std::string recordedCommandLine(const std::string& headerLine);

// The words of a command line as the driver joins them (one blank between
// words; a word holds no blank).
std::vector<std::string> commandLineWords(const std::string& commandLine);

} // namespace quiravel
