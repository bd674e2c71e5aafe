// Persistence1D: pairs the local minima of a sequence of floats with local
// maxima by growing basins from the lowest values upwards. Every local
// minimum starts a component; where two components meet (a local maximum)
// the one with the higher lowest value dies and its minimum is paired with
// that maximum. The difference of the two values, the persistence, says how
// deep the minimum is. The component started at the lowest value never
// dies: its minimum is the global one.
//
// One object per run of the pairing, filled by Compute and read after.
#pragma once

#include <cstdint>
#include <vector>

namespace quiravel {
namespace p1d {

struct PairedExtrema {
    int32_t MinIndex;
    int32_t MaxIndex;
    float Persistence;
};

class Persistence1D {
public:
    struct Component {
        int32_t LeftEdgeIndex;
        int32_t RightEdgeIndex;
        int32_t MinIndex;
        float MinValue;
        bool Alive;
    };

    // Stores the sequence and pairs its extrema; an empty one gives nothing.
    void Compute(const std::vector<float>& values);
    // Ascending by persistence, equal persistence by minimum index.
    const std::vector<PairedExtrema>& GetPairs() const { return pairs_; }
    // The minimum of the component that never dies; -1 without components.
    int32_t GetGlobalMinimumIndex() const;
    const std::vector<Component>& Components() const { return components_; }

private:
    void create(int32_t i);
    void extend(int32_t c, int32_t i);
    void merge(int32_t i);

    std::vector<float> values_;
    std::vector<int32_t> componentOf_;
    std::vector<Component> components_;
    std::vector<PairedExtrema> pairs_;
};

} // namespace p1d
} // namespace quiravel
