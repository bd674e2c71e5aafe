#include "algo/vmodel/ModelApplyOptions.h"

#include <unistd.h>

#include "base/Exception.h"
#include "readdata/vcf/VCFContigCheck.h"

namespace quiravel {

namespace {} // namespace

const NumberRule kModelApplyNumbers(optionValueMessages("%s: unkown option"));

void checkModelFileOption(const Algo& a, const char* path) {
    if (access(path, F_OK) != 0) throw InvalidArgument(a.name + ": Cannot access the model file");
}

void checkVcfInputOption(const Algo& a, const char* path, bool reportMissing) {
    if (!checkVcfContigs(a.ctx->reference, path, reportMissing))
        throw InvalidArgument(a.name + ": Contigs in vcf " + path + " are not compatible with reference");
}

} // namespace quiravel
