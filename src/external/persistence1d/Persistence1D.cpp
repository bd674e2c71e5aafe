/*
 * Takes the indexes of a float sequence from the lowest value to the highest and lets each one
 * start, widen or join a run of neighbours. Compute sorts the indexes and picks create, extend or
 * merge from the state of the two neighbours; merge records the pairs. The helpers share
 * componentOf_, which is kept right at the two edges of a living component and may be stale inside
 * it.
 */
#include "external/persistence1d/Persistence1D.h"

#include <algorithm>
#include <cassert>

namespace quiravel {
namespace p1d {

void Persistence1D::Compute(const std::vector<float>& values) {
    values_ = values;
    const int32_t n = static_cast<int32_t>(values.size());
    components_.clear();
    pairs_.clear();
    componentOf_.assign(values.size(), -1);
    components_.reserve(values.size() / 20 + 1);
    pairs_.reserve(values.size() / 20 + 1);
    if (n == 0) return;
    std::vector<int32_t> order(values.size());
    for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    // Ties go to the lower index, so a plateau gives one component: for {1, 1, 2} index 0 starts
    // it and index 1 extends it.
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        const float va = values[static_cast<size_t>(a)], vb = values[static_cast<size_t>(b)];
        return va < vb || (va == vb && a < b);
    });
    // A single value has no neighbour, and the loop's first branch would read componentOf_[1] past
    // the end.
    if (n == 1) {
        create(0);
        return;
    }
    for (const int32_t i : order) {
        if (i == 0) {
            const int32_t r = componentOf_[1];
            if (r == -1)
                create(0);
            else
                extend(r, 0);
        } else if (i == n - 1) {
            const int32_t l = componentOf_[static_cast<size_t>(i - 1)];
            if (l == -1)
                create(i);
            else
                extend(l, i);
        } else {
            const int32_t l = componentOf_[static_cast<size_t>(i - 1)];
            const int32_t r = componentOf_[static_cast<size_t>(i + 1)];
            if (l == -1 && r == -1)
                create(i);
            else if (r == -1)
                extend(l, i);
            else if (l == -1)
                extend(r, i);
            else
                merge(i);
        }
    }
    std::sort(pairs_.begin(), pairs_.end(), [](const PairedExtrema& a, const PairedExtrema& b) {
        return a.Persistence < b.Persistence || (a.Persistence == b.Persistence && a.MinIndex < b.MinIndex);
    });
}

void Persistence1D::create(int32_t i) {
    componentOf_[static_cast<size_t>(i)] = static_cast<int32_t>(components_.size());
    components_.push_back({i, i, i, values_[static_cast<size_t>(i)], true});
}

void Persistence1D::extend(int32_t c, int32_t i) {
    Component& comp = components_[static_cast<size_t>(c)];
    if (i + 1 == comp.LeftEdgeIndex)
        comp.LeftEdgeIndex = i;
    else if (i == comp.RightEdgeIndex + 1)
        comp.RightEdgeIndex = i;
    componentOf_[static_cast<size_t>(i)] = c;
}

// Trace for {1, 3, 0, 2}: index 2 starts component 0, index 0 starts component 1 and index 3
// extends component 0. Index 1 then joins them: component 1 dies, the pair is {0, 1, 2}, and the
// left edge of component 0 moves to 0.
void Persistence1D::merge(int32_t i) {
    const int32_t l = componentOf_[static_cast<size_t>(i - 1)];
    const int32_t r = componentOf_[static_cast<size_t>(i + 1)];
    const Component& left = components_[static_cast<size_t>(l)];
    const Component& right = components_[static_cast<size_t>(r)];
    // The component with the higher lowest value dies here; equal lowest
    // values pair the right one's minimum.
    const int32_t m = left.MinValue > right.MinValue ? left.MinIndex : right.MinIndex;
    const float vm = values_[static_cast<size_t>(m)], vi = values_[static_cast<size_t>(i)];
    PairedExtrema p;
    if (vm < vi || (vm == vi && m < i)) {
        p = {m, i, vi - vm};
    } else {
        p = {i, m, vm - vi};
    }
    pairs_.push_back(p);

    const bool leftSurvives = left.MinValue < right.MinValue || (left.MinValue == right.MinValue && l < r);
    const int32_t s = leftSurvives ? l : r, o = leftSurvives ? r : l;
    Component& survivor = components_[static_cast<size_t>(s)];
    Component& other = components_[static_cast<size_t>(o)];
    other.Alive = false;
    // Only the outer cells are relabelled, which keeps a merge constant in time; later steps look
    // up direct neighbours, and those are edges.
    componentOf_[static_cast<size_t>(other.LeftEdgeIndex)] = s;
    componentOf_[static_cast<size_t>(other.RightEdgeIndex)] = s;
    if (survivor.MinIndex > other.MinIndex)
        survivor.LeftEdgeIndex = other.LeftEdgeIndex;
    else
        survivor.RightEdgeIndex = other.RightEdgeIndex;
    componentOf_[static_cast<size_t>(i)] = componentOf_[static_cast<size_t>(i - 1)];
}

// Component 0 starts at the lowest value, the leftmost one on a tie, and merge lets the lower
// component number win a tie, so it survives every merge.
int32_t Persistence1D::GetGlobalMinimumIndex() const {
    if (components_.empty()) return -1;
    assert(components_.front().Alive && "Components.front().Alive");
    return components_.front().MinIndex;
}

} // namespace p1d
} // namespace quiravel
