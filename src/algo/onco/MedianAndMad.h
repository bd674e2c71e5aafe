// Median and median absolute deviation of read offsets, shared by the somatic
// callers.
#pragma once

#include <cstdint>
#include <vector>

namespace quiravel {

// Sorts values ascending in place and gives their median and the median of
// the absolute deviations from it (no scale factor); both -1 when empty. The
// median of an even count is the mean of the two middle values taken in
// single precision; that of the deviations is taken in double precision.
void calcMedianAndMad(std::vector<uint64_t>& values, double& median, double& mad);

} // namespace quiravel
