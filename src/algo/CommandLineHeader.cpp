#include "algo/CommandLineHeader.h"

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
    header.addItem(kind.c_str(), algoName.c_str(), "Version", version.c_str(), "Date", date, "CommandLine",
                   quotedCommandLine.c_str(), nullptr);
}

} // namespace quiravel
