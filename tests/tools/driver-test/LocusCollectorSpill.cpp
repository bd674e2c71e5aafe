// The test build's spill size of LocusCollector:
// QUIRAVEL_LOCUS_SPILL_BYTES=N makes every engine spill its buffered score
// lines to a scratch file once they pass N bytes, so that a small set takes
// the path of a large one. The shipped driver has no such switch.
#include <cstdlib>

#include "algo/dedup/LocusCollector.h"
#include "base/Env.h"

namespace quiravel {

namespace {

const bool installed = [] {
    if (const char* text = Env::get("QUIRAVEL_LOCUS_SPILL_BYTES")) {
        const long long n = strtoll(text, nullptr, 10);
        if (n > 0) LocusCollector::spillBytes = n;
    }
    return true;
}();

} // namespace

} // namespace quiravel
