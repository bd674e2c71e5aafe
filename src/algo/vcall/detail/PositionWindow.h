// Range upkeep shared by the position windows: a deque of values that
// starts at a base position, made to end at a position or cut at the front.
#pragma once

#include <cstdint>
#include <deque>

namespace quiravel {

namespace detail {

// Makes the stored range of `q` (starting at `base`) end exactly at `end`.
template <typename T>
inline void endAt(std::deque<T>& q, uint32_t base, uint32_t end) {
    uint64_t stored = uint64_t(base) + q.size();
    if (stored < end)
        q.resize(q.size() + (end - stored), T(0));
    else if (stored > end)
        q.resize(end > base ? end - base : 0);
}

// Drops the values of `q` before `pos`, moving `base` there.
template <typename T>
inline void dropBefore(std::deque<T>& q, uint32_t& base, uint32_t pos) {
    if (base >= pos) return;
    if (uint64_t(base) + q.size() <= pos)
        q.clear();
    else
        q.erase(q.begin(), q.begin() + (pos - base));
    base = pos;
}

} // namespace detail

} // namespace quiravel
