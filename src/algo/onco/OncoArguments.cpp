#include "algo/onco/OncoArguments.h"

#include <getopt.h>

#include "base/Exception.h"

namespace quiravel {

std::string oncoOutputWord(const Algo& a, int argc, char** argv) {
    if (optind >= argc) throw InvalidArgument(a.name + ": missing output file");
    if (optind + 1 < argc) throw InvalidArgument(a.name + ": extra argument after output");
    return argv[optind];
}

void requireReferenceAndReads(const Algo& a) {
    if (!a.ctx->reference && !a.ctx->reads)
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", a.name.c_str()));
    if (!a.ctx->reference) throw InvalidArgument(err_msg("%s: Missing reference", a.name.c_str()));
    if (!a.ctx->reads) throw InvalidArgument(err_msg("%s: Missing bam input", a.name.c_str()));
}

} // namespace quiravel
