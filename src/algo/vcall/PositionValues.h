// One double per position of one contig, kept beside an activity profile:
// the activity values of the open part of a shard, appended range by range
// as an engine scans and trimmed from the front as regions are consumed.
// Stored values cover [base, base + count) contiguously. One engine owns
// each; not shared between threads.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace quiravel {

class PositionValues {
public:
    void reset(uint32_t pos);
    // As PositionCounts::add; each value is stored negated.
    void add(uint32_t start, uint32_t end, const double* values);
    // The values of [start, end) into `out`; positions not stored give 0.0.
    void get(uint32_t start, uint32_t end, std::vector<double>& out) const;
    void trimBefore(uint32_t pos);

    std::deque<double> values;
    uint32_t base = 0;
};

} // namespace quiravel
