// Mann-Whitney rank-sum test of a first sample against a second, with tie
// correction, returning a z value (negative when the first sample ranks low).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace quiravel {

struct RankSumSettings {
    // Continuity correction of the normal approximation: 0 moves the
    // statistic towards zero, a negative value adds 1 and a positive value
    // subtracts 1 (on the scale of twice the U statistic).
    int32_t correction = 0;
};

// groups: one (a, b) pair per distinct value in increasing order of value: a
// observations of the first sample and b of the second share that value; the
// a's sum to m and the b's to n.
//
// NaN when m or n is 0, or when the groups do not add up to m and n. When both
// samples have at most 9 observations the z value comes from the exact
// distribution (the normal quantile of the mid-p lower-tail probability);
// otherwise from the normal approximation with tie-corrected variance, 0 when
// every observation is tied.
double rankSumTest(const RankSumSettings& settings, int m, int n,
                   const std::vector<std::pair<int, int>>& groups);

} // namespace quiravel
