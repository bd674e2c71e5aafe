/*
 * Keeps the counts in a deque whose front is position base, and slides one running sum along it to
 * find the lowest windowed mean.
 */
#include "algo/vcall/PositionCounts.h"

#include "algo/vcall/detail/PositionWindow.h"

#include <algorithm>
#include <cassert>

namespace quiravel {

void PositionCounts::reset(uint32_t pos, int w) {
    window = w;
    uint32_t h = uint32_t(w / 2);
    // Stops at 0, since the unsigned subtraction would wrap near the contig's start.
    base = pos < h ? 0 : pos - h;
    values.clear();
}

void PositionCounts::add(uint32_t start, uint32_t end, const int* v) {
    assert(start >= base);
    detail::endAt(values, base, end);
    for (uint32_t p = start; p < end; ++p) values[p - base] = v[p - start];
}

int PositionCounts::minWindowMean(uint32_t start, uint32_t end) const {
    const int64_t w = window, h = window / 2, count = int64_t(values.size());
    if (count <= w) return 0;
    int64_t last = end;
    // The window of centre c covers [c - h, c - h + w), so centres whose window would leave the
    // stored range are dropped at both ends.
    if (last + w - h > int64_t(base) + count) last = int64_t(base) + count + h - w;
    int64_t first = std::max<int64_t>(start, int64_t(base) + h);
    if (last <= first) return 0;
    int64_t sum = 0;
    for (int64_t p = first - h; p < first - h + w; ++p) sum += values[p - base];
    int64_t lowest = sum;
    for (int64_t c = first + 1; c <= last; ++c) {
        sum += values[c - h + w - 1 - base] - values[c - h - 1 - base];
        lowest = std::min(lowest, sum);
    }
    // Rounds up: a lowest sum of 11 over a window of 5 gives 3.
    return int((lowest + w - 1) / w);
}

void PositionCounts::trimBefore(uint32_t pos) {
    uint32_t h = uint32_t(window / 2);
    if (pos < h || base >= pos - h) return;
    detail::dropBefore(values, base, pos - h);
}

} // namespace quiravel
