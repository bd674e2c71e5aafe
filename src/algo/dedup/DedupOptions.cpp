#include "algo/dedup/DedupOptions.h"

#include "base/Exception.h"

namespace quiravel {

// Numbers are base-10 and whole: a text that is no number ("abc", "nan",
// "") is refused naming its option, never read as 0.
const NumberRule kDedupNumbers(optionValueMessages("%s: invalid option %c", IntSyntax::Decimal,
                                                   UnknownLetter::Optopt));

bool parseDedupOptions(Algo& algo, const AlgoContext& ctx, int argc, char** argv,
                       const AlgoOptionTable& options, const char* usage) {
    const std::string& name = algo.name;
    if (ctx.intervals && ctx.mode != RunMode::Help) throw InvalidArgument(name + ": interval not supported.");
    return options.read(algo, argc, argv, usage);
}

} // namespace quiravel
