#include "algo/dedup/DedupOptions.h"

#include <cstdio>
#include <cstdlib>

#include "algo/OptionParser.h"
#include "base/Exception.h"

namespace quiravel {

namespace {

long lenientInt(const Algo&, const char*, const char* text, double, double) {
    return (int32_t)strtol(text, nullptr, 10);
}

double lenientReal(const Algo&, const char*, const char* text, double, double) {
    return strtod(text, nullptr);
}

void invalidDedupOption(const Algo& a, int) {
    throw InvalidArgument(a.name + ": invalid option " + std::string(1, (char)optopt));
}

} // namespace

const NumberRule kDedupNumbers = {lenientInt, lenientReal, invalidDedupOption};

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
