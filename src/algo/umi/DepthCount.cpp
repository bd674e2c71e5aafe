/*
 * Decides per position whether it stays a training site. A first pass drops positions by depth and
 * minor fraction and counts the K that remain; only if K exceeds maxSites does a second pass thin
 * them at random. The fixed seed makes equal input in equal order give equal sites.
 */
#include "algo/umi/DepthCount.h"

#include <algorithm>
#include <cstdlib>

namespace quiravel {
namespace UMI_MODEL {

void downsampleDepthSites(const std::vector<const DepthCount*>& positions, std::vector<bool>& sites,
                          int32_t maxSites, int32_t minDepth, double maxMinorFraction, FILE* log) {
    const int64_t N = (int64_t)positions.size();
    sites.assign(N, true);
    int64_t K = 0;
    for (int64_t i = 0; i < N; ++i) {
        const DepthCount& d = *positions[i];
        double minor = 0;
        if (d.nBase == 0) {
            if (minDepth > 0) {
                sites[i] = false;
                continue;
            }
        } else {
            int64_t depth = 0, top = 0;
            for (int b = 0; b < std::min(d.nBase, 4); ++b) {
                depth += d.baseCount[b];
                top = std::max<int64_t>(top, d.baseCount[b]);
            }
            if (depth < minDepth) {
                sites[i] = false;
                continue;
            }
            // Counts 90, 6, 3, 1 give 1 - 90 / 100 = 0.1; depth 0 gives 0 instead of dividing.
            minor = depth ? 1 - (double)top / depth : 0;
        }
        if (maxMinorFraction >= minor)
            ++K;
        else
            sites[i] = false;
    }
    int64_t skipped = N - K;
    if (K > maxSites) {
        // A local state: the process-wide generator is left alone.
        unsigned short state[3] = {0x330E, 0x9473, 0x0001};
        const double p = (double)maxSites / K;
        int64_t kept = 0;
        for (int64_t i = 0; i < N; ++i) {
            if (!sites[i]) continue;
            // Each survivor is kept with probability p, so with maxSites 1000 and K 4000 about
            // 1000 stay, not exactly 1000.
            if (erand48(state) >= p)
                sites[i] = false;
            else
                ++kept;
        }
        if (log)
            fprintf(log, "umi training total major sites %ld down sampled to %ld\n", (long)K, (long)kept);
        skipped = N - kept;
    }
    if (log) fprintf(log, "%ld sites, %ld skipped\n", (long)N, (long)skipped);
}

} // namespace UMI_MODEL
} // namespace quiravel
