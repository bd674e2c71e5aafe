// Integer counts per position of one contig (read depth, say) in a sliding
// window beside an activity profile: it answers the lowest windowed mean
// over a range of centres. Appended to range by range as an engine scans and
// trimmed from the front as regions are consumed, so it covers only the open
// part of a shard. Stored values cover [base, base + count) contiguously. One
// engine owns each; not shared between threads.
#pragma once

#include <cstdint>
#include <deque>

namespace quiravel {

class PositionCounts {
public:
    // Drops all values; the base becomes `pos` less half the window, so the
    // windows around the first centres have their left halves.
    void reset(uint32_t pos, int window);
    // Makes the stored range end exactly at `end` (zero-filled or cut), then
    // writes values[0 .. end - start) at [start, end). `start` must not lie
    // before the base.
    void add(uint32_t start, uint32_t end, const int* values);
    // The smallest mean over windows centred in [start, end], rounded up; 0
    // when there are too few values for one window.
    int minWindowMean(uint32_t start, uint32_t end) const;
    // Drops the values no window centred at or after `pos` needs.
    void trimBefore(uint32_t pos);

    std::deque<int> values;
    uint32_t base = 0;
    int window = 0;
};

} // namespace quiravel
