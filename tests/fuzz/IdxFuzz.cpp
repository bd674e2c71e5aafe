// Fuzz target of the .idx loader (both contig record types).
#include "FuzzTarget.h"
#include "IndexFuzz.h"
#include "readdata/io/LinearIndex.h"

using namespace quiravel;

QUIRAVEL_FUZZ_TARGET(idx) {
    const std::string dataPath = fuzz::scratchDir() + "/in.vcf";
    fuzz::writeFile(dataPath + ".idx", std::string(reinterpret_cast<const char*>(data), size));
    LinearIndex idx{GenomeIndex::Param{}};
    fuzz::loadQuerySave(idx, dataPath);
}
