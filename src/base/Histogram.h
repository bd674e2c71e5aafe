// Histogram: counts of values in bins of equal width above a minimum, with
// the largest value seen. Bin j stands for the value j * binSize + minimum;
// a value goes to bin ceil((min(v, maximum) - minimum) / binSize), the first
// bin for values below the minimum, and the bin list grows as needed.
//
// Per-shard histograms are added into run totals (operator+=), which needs
// equal minimum and bin size. A plain value: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quiravel {

class Histogram {
public:
    Histogram(double minimum, double binSize, double maximum, double largest);

    void add(double v);
    // Throws InvalidArgument when minimum or bin size differ.
    Histogram& operator+=(const Histogram& other);
    // Empties the counts; the largest value returns to the minimum.
    void reset();

    // The value bin j stands for.
    double binValue(size_t j) const { return (double)j * binSize + minimum; }
    int64_t total() const;

    std::vector<int32_t> counts;
    double binSize;
    double minimum;
    double maximum;
    double largest;
};

} // namespace quiravel
