#include "algo/onco/OncoArguments.h"

#include <getopt.h>

#include "algo/OptionParser.h"
#include "base/Exception.h"

namespace quiravel {

bool readOncoCommandLine(Algo& a, const AlgoOptionTable& table, const char* usage, int argc, char** argv,
                         std::string& output) {
    if (!table.read(a, argc, argv, usage)) return false;
    output = requireOutput(a, argc, argv);
    if (!a.ctx->reference && !a.ctx->reads)
        throw InvalidArgument(err_msg("%s: Missing reference and bam input", a.name.c_str()));
    if (!a.ctx->reference) throw InvalidArgument(err_msg("%s: Missing reference", a.name.c_str()));
    if (!a.ctx->reads) throw InvalidArgument(err_msg("%s: Missing bam input", a.name.c_str()));
    return true;
}

} // namespace quiravel
