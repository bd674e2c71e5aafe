// Fuzz target of the rANS decoder.
#include <cstdint>
#include <vector>

#include "FuzzTarget.h"
#include "readdata/cram/rANS_static.h"

using namespace quiravel;

// A rANS stream; its announced size (bytes 5 to 8) is the output size asked,
// capped so that the harness stays small.
QUIRAVEL_FUZZ_TARGET(cram_rans) {
    if (size < 9) return;
    size_t n =
        static_cast<size_t>(data[5]) | static_cast<size_t>(data[6]) << 8 | static_cast<size_t>(data[7]) << 16;
    if (n > (1u << 20)) n = 1u << 20;
    std::vector<uint8_t> out(n);
    rans_uncompress(data, size, out.data(), out.size());
}
