/*
 * Holds negated activity values in a deque that starts at position base, and copies ranges out
 * still negated.
 */
#include "algo/vcall/PositionValues.h"

#include <algorithm>
#include <cassert>

#include "algo/vcall/detail/PositionWindow.h"

namespace quiravel {

void PositionValues::reset(uint32_t pos) {
    base = pos;
    values.clear();
}

void PositionValues::add(uint32_t start, uint32_t end, const double* v) {
    assert(start >= base);
    detail::endAt(values, base, end);
    for (uint32_t p = start; p < end; ++p) values[p - base] = -v[p - start];
}

void PositionValues::get(uint32_t start, uint32_t end, std::vector<double>& out) const {
    out.clear();
    if (start >= end) return;
    out.assign(end - start, 0.0);
    // Only the overlap with the stored range is copied; without one the loop does not run and the
    // zeros remain. The 64-bit end keeps base plus count from wrapping.
    uint64_t from = std::max(start, base);
    uint64_t to = std::min<uint64_t>(end, uint64_t(base) + values.size());
    for (uint64_t p = from; p < to; ++p) out[p - start] = values[p - base];
}

void PositionValues::trimBefore(uint32_t pos) {
    detail::dropBefore(values, base, pos);
}

} // namespace quiravel
