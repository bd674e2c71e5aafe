// Fuzz target of the .crai parser and its queries.
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "base/Exception.h"
#include "readdata/cram/CramIndex.h"

using namespace quiravel;

// A .crai text, loaded and queried.
QUIRAVEL_FUZZ_TARGET(cram_crai) {
    try {
        CramIndex index("fuzz.cram");
        index.parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz.cram.crai");
        std::vector<BamChunk> chunks;
        for (int tid = -1; tid < 3; ++tid) index.query(tid, 0, 1u << 29, &chunks);
    } catch (const Exception&) {}
}
