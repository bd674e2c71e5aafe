/*
 * Builds the header line that records a run and gets the command line back out of such a line. The
 * quotes are part of the values: quotedCommandLine() puts them on, addCommandLineHeader() passes
 * the text on as it is, and recordedCommandLine() finds the text by them.
 */
#include "algo/CommandLineHeader.h"

#include <algorithm>
#include <ctime>

#include "algo/Algo.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

namespace {

const char* const kVersionText = "quiravel-1.0.0";

} // namespace

std::string quotedCommandLine(const AlgoContext& ctx, int argc, char** argv) {
    std::string text = "\"" + ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i) {
        text += ' ';
        text += argv[i];
    }
    text += '"';
    return text;
}

void addCommandLineHeader(VCFHeader& header, const std::string& algoName,
                          const std::string& quotedCommandLine) {
    char date[64] = "";
    const time_t now = time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    strftime(date, sizeof date, "\"%FT%TZ\"", &tmv);
    const std::string kind = "QuiravelCommandLine." + algoName;
    const std::string version = std::string("\"") + kVersionText + "\"";
    // The closing nullptr ends the variable list of names and values; new pairs go before it.
    header.addItem(kind.c_str(), algoName.c_str(), "Version", version.c_str(), "Date", date, "CommandLine",
                   quotedCommandLine.c_str(), nullptr);
}

std::string recordedCommandLine(const std::string& headerLine) {
    static const std::string kKey = "CommandLine=\"";
    const size_t at = headerLine.find(kKey);
    if (at == std::string::npos) return std::string();
    const size_t from = at + kKey.size();
    // Searching from the back keeps quotes inside the command line. If the opening quote is the
    // last one, end is from - 1 and the result is empty.
    const size_t end = headerLine.rfind('"');
    return end == std::string::npos || end < from ? std::string() : headerLine.substr(from, end - from);
}

std::vector<std::string> commandLineWords(const std::string& commandLine) {
    std::vector<std::string> out;
    for (size_t at = 0; at < commandLine.size();) {
        // Without a further blank, npos is cut to the size and the last word is taken.
        const size_t end = std::min(commandLine.find(' ', at), commandLine.size());
        if (end > at) out.push_back(commandLine.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

} // namespace quiravel
