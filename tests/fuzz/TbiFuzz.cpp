// Fuzz target of the .tbi loader: the bytes are the decompressed index,
// compressed as BGZF before loading (both whole and lazily).
#include "FuzzTarget.h"
#include "IndexFuzz.h"
#include "readdata/io/Tabix.h"

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(tbi) {
    const std::string dataPath = fuzz::scratchDir() + "/in.vcf.gz";
    fuzz::writeFile(dataPath + ".tbi", fuzz::toBgzf(data, size));
    for (bool lazy : {false, true}) {
        GenomeIndex::Param p;
        p.lazy = lazy;
        Tabix idx(p);
        fuzz::loadQuerySave(idx, dataPath);
    }
}
