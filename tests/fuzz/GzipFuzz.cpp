// Fuzz target of the gzip reader.
#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "readdata/io/GzipHandle.h"

using namespace quiravel;

// gzip bytes read whole.
QUIRAVEL_FUZZ_TARGET(gzip) {
    GzipHandle h(new MemoryIOHandle(data, static_cast<int64_t>(size), 0), -1);
    if (h.error()) return;
    fuzz::drain(h);
}
