// Fuzz target of the tranches file ApplyVarCal reads: the bytes as the file,
// then written again from what was read. A damaged file must end in
// InvalidArgument.
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "algo/vqsr/Tranche.h"
#include "base/Exception.h"

#include <string>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(tranches) {
    const std::string path = fuzz::scratchFile("tranches", data, size);
    try {
        const TrancheList t = loadTranchesFile(path);
        tranchesFileText(t);
    } catch (const Exception&) {}
}
