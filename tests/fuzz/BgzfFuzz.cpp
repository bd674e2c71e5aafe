// Fuzz target of the BGZF reader.
#include <cstdio>

#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "readdata/io/BGZFHandle.h"

using namespace quiravel;

// BGZF bytes read whole, then from a few virtual offsets.
QUIRAVEL_FUZZ_TARGET(bgzf) {
    BGZFHandle h(new MemoryIOHandle(data, static_cast<int64_t>(size), 0), -1);
    fuzz::drain(h);
    const int64_t offsets[] = {0, 1 << 16, (static_cast<int64_t>(size) / 2) << 16 | 7};
    for (int64_t off : offsets) {
        if (h.seek(off, SEEK_SET) >= 0) {
            char buf[512];
            h.read(buf, sizeof buf);
        }
    }
}
