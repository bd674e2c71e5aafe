#include "algo/dedup/DedupOptions.h"

#include <cstdio>

#include "algo/OptionParser.h"
#include "base/Exception.h"

namespace quiravel {

bool parseDedupOptions(Algo& algo, const AlgoContext& ctx, int argc, char** argv, const OptionSpec* options,
                       const char* usage,
                       const std::function<void(const std::string& option, const char* value)>& onOption) {
    const std::string& name = algo.name;
    if (ctx.intervals && ctx.mode != RunMode::Help) throw InvalidArgument(name + ": interval not supported.");
    OptionParser parser;
    parser.add(options);
    if (algo.printHelpIfAsked(parser, usage)) return false;
    optind = 1;
    int longIndex = -1, c;
    while ((c = parser.parse(argc, argv, &longIndex)) != -1) {
        if (c != 0) throw InvalidArgument(name + ": invalid option " + std::string(1, (char)optopt));
        onOption(parser.longName(longIndex), optarg ? optarg : "");
    }
    return true;
}

} // namespace quiravel
