// Fuzz target of the .bai loader and its queries.
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "base/Exception.h"
#include "readdata/bam/BamIndex.h"

using namespace quiravel;

// A .bai file loaded, then queried on its first contigs.
QUIRAVEL_FUZZ_TARGET(bai) {
    const std::string base = fuzz::scratchDir() + "/f" + std::to_string(getpid()) + ".bam";
    FILE* f = fopen((base + ".bai").c_str(), "wb");
    if (!f) return;
    fwrite(data, 1, size, f);
    fclose(f);
    try {
        BamIndex index(base, "0");
        index.load(base);
        std::vector<BamChunk> chunks;
        for (int tid = 0; tid < 3; ++tid) {
            chunks.clear();
            index.query(tid, 0, 1u << 20, &chunks);
            index.query(tid, 100000, 100001, &chunks);
        }
    } catch (const Exception&) {}
    unlink((base + ".bai").c_str());
}
