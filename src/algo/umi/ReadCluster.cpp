/*
 * Finds a read's 5' end, which on the reverse strand is the right side, where the exclusive end
 * needs the minus one.
 */
#include "algo/umi/ReadCluster.h"

#include "readdata/reads/Read.h"

namespace quiravel {

int32_t fivePrimePos(const Read& r, bool clip) {
    int lead = 0, trail = 0;
    if (clip) r.getSoftClips(lead, trail);
    if (r.flag & 0x10) return (int32_t)r.end - 1 + trail;
    return (int32_t)r.pos - lead;
}

} // namespace quiravel
