#include "algo/dedup/DedupOptions.h"

#include <cstdio>
#include <cstdlib>

#include "algo/OptionParser.h"
#include "base/Exception.h"

namespace quiravel {

namespace {

void invalidDedupOption(const Algo& a, int) {
    throw InvalidArgument(a.name + ": invalid option " + std::string(1, (char)optopt));
}

} // namespace

// Numbers are base-10 and whole: a text that is no number ("abc", "nan",
// "") is refused naming its option, never read as 0.
const NumberRule kDedupNumbers = {readDecimalOption, readDoubleOption, invalidDedupOption};

bool parseDedupOptions(Algo& algo, const AlgoContext& ctx, int argc, char** argv,
                       const AlgoOptionTable& options, const char* usage) {
    const std::string& name = algo.name;
    if (ctx.intervals && ctx.mode != RunMode::Help) throw InvalidArgument(name + ": interval not supported.");
    OptionParser parser;
    options.addTo(parser);
    if (algo.printHelpIfAsked(parser, usage)) return false;
    optind = 1;
    options.parse(algo, parser, argc, argv);
    return true;
}

} // namespace quiravel
