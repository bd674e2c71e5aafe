// Fuzz target of the tranches file ApplyVarCal reads: the bytes as the file,
// then written again from what was read. A damaged file must end in
// InvalidArgument (or RuntimeError). The corpus holds VarCal's SNP and
// INDEL files of before run tags and the same files written since they
// carry a run tag and the digest of their rows. The digest is not checked:
// nearly every mutation would stop there, before the row parsing the
// harness is for; the lines it covers are still gathered.
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "algo/vqsr/Tranche.h"
#include "base/Exception.h"

#include <string>

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(tranches) {
    const std::string path = fuzz::scratchFile("tranches", data, size);
    try {
        TranchesFileInfo info;
        const TrancheList t = loadTranchesFile(path, &info, TranchesDigestCheck::kSkip);
        tranchesFileText(t, info.runTag);
    } catch (const Exception&) {}
}
