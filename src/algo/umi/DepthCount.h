// Depth of one training position (bases A, C, G, T; indel classes: deletion
// of 2+, deletion of 1, none, insertion of 1, insertion of 2+) and the
// choice of training sites from the depths of all positions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace quiravel {
namespace UMI_MODEL {

struct DepthCount {
    int32_t nBase = 4;
    int32_t baseCount[4] = {0, 0, 0, 0};
    int32_t nIndel = 5;
    int32_t indelCount[5] = {0, 0, 0, 0, 0};

    void resetCounts() {
        for (int32_t& c : baseCount) c = 0;
        for (int32_t& c : indelCount) c = 0;
    }
    DepthCount& operator+=(const DepthCount& o) {
        for (int i = 0; i < nBase && i < 4; ++i) baseCount[i] += o.baseCount[i];
        for (int i = 0; i < nIndel && i < 5; ++i) indelCount[i] += o.indelCount[i];
        return *this;
    }
};

// Flags (one per position, in order) the positions of at least minDepth
// bases whose minor fraction is at most maxMinorFraction; when more than
// maxSites qualify, keeps each with chance maxSites / qualifying, drawn
// from a 48-bit generator of fixed local state, so the choice is the same
// in every run. Writes the summary lines to log when given.
void downsampleDepthSites(const std::vector<const DepthCount*>& positions, std::vector<bool>& sites,
                          int32_t maxSites, int32_t minDepth, double maxMinorFraction, FILE* log);

} // namespace UMI_MODEL
} // namespace quiravel
