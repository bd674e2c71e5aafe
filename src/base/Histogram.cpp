#include "base/Histogram.h"

#include <algorithm>
#include <cmath>

#include "base/Exception.h"

namespace quiravel {

Histogram::Histogram(double minimum, double binSize, double maximum, double largest)
    : binSize(binSize), minimum(minimum), maximum(maximum), largest(largest) {}

void Histogram::add(double v) {
    largest = std::max(largest, v);
    double bin = std::ceil((std::min(v, maximum) - minimum) / binSize);
    if (!(bin > 0)) bin = 0;
    const size_t j = (size_t)bin;
    if (counts.size() <= j) counts.resize(j + 1, 0);
    ++counts[j];
}

Histogram& Histogram::operator+=(const Histogram& other) {
    if (other.minimum != minimum || other.binSize != binSize)
        throw InvalidArgument(err_msg("Histograms of different bins cannot be added\n"));
    if (counts.size() < other.counts.size()) counts.resize(other.counts.size(), 0);
    for (size_t j = 0; j < other.counts.size(); ++j) counts[j] += other.counts[j];
    largest = std::max(largest, other.largest);
    return *this;
}

void Histogram::reset() {
    counts.clear();
    largest = minimum;
}

int64_t Histogram::total() const {
    int64_t n = 0;
    for (int32_t c : counts) n += c;
    return n;
}

} // namespace quiravel
