#include "algo/vcall/ActivityProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quiravel {

namespace {
// The square root of 2 pi, the normal density's scale.
constexpr double kSqrtTwoPi = 2.5066282746310002;
} // namespace

ActivityProfile::ActivityProfile(int filterSize, double sigma, double minKernelValue) {
    if (filterSize <= 0) return;
    setKernel(filterSize, sigma);
    int n = filterSize;
    while (n > 0 && kernel[n] < minKernelValue) --n;
    setKernel(n, sigma);
}

void ActivityProfile::setKernel(int size, double sigma) {
    kernel.assign(size + 1, 0.0);
    for (int j = 0; j <= size; ++j)
        kernel[j] = std::exp(-double(j) * j / (2 * sigma * sigma)) / (kSqrtTwoPi * sigma);
    double sum = kernel[0];
    for (int j = 1; j <= size; ++j) sum += 2 * kernel[j];
    for (double& k : kernel) k /= sum;
}

int ActivityProfile::getExtent() const {
    return propagationLimit + (kernel.empty() ? 0 : int(kernel.size()) - 1);
}

void ActivityProfile::reset(uint32_t pos) {
    probs.clear();
    startPos = pos;
    addedEnd = 0;
    finishedEnd = 0;
}

void ActivityProfile::addProb(uint32_t pos, double prob) {
    if (kernel.empty()) {
        probs[pos] += prob;
        return;
    }
    int64_t n = int64_t(kernel.size()) - 1;
    // The kernel's mass that falls before the profile's start is dropped.
    int64_t back = std::min<int64_t>(n, std::max<int64_t>(0, int64_t(pos) - startPos));
    for (int64_t i = -back; i <= n; ++i) probs[uint32_t(pos + i)] += prob * kernel[std::abs(i)];
}

void ActivityProfile::addRange(uint32_t start, uint32_t end, const double* p, const int* ext) {
    int64_t extent = getExtent();
    for (uint32_t d = start; d < end; ++d) {
        double x = p[d - start];
        if (!(x > 0)) continue;
        int64_t c = ext ? ext[d - start] : 0;
        if (c <= 0) {
            addProb(d, x);
        } else if (concentrateExtensions) {
            c = std::min(c, extent);
            int64_t times = c + std::min<int64_t>(c, d) + 1;
            for (int64_t t = 0; t < times; ++t) addProb(d, x);
        } else {
            c = std::min<int64_t>(c, propagationLimit);
            for (int64_t q = int64_t(d) - std::min<int64_t>(c, d); q <= int64_t(d) + c; ++q)
                addProb(uint32_t(q), x);
        }
    }
    addedEnd = end;
    finishedEnd = end < extent ? 0 : uint32_t(end - extent);
}

void ActivityProfile::addRangePlain(uint32_t start, uint32_t end, const double* p) {
    addRange(start, end, p, nullptr);
}

bool ActivityProfile::nextRegion(uint32_t& start, uint32_t& end, uint32_t minSize, uint32_t maxSize) {
    const uint32_t f = finishedEnd;
    if (f <= maxSize) {
        start = end = 0;
        return false;
    }
    start = end = f;
    auto it = probs.begin();
    while (it != probs.end() && it->first < f) {
        if (it->second <= activeThreshold) {
            it = probs.erase(it);
            continue;
        }
        start = it->first;
        break;
    }
    if (start == f) return false;
    // 64-bit sums: closeAt leaves finishedEnd at the largest unsigned value.
    const uint64_t limit = uint64_t(start) + maxSize;
    if (limit > f) {
        end = start;
        return false;
    }
    end = start + 1;
    uint32_t cut = start;
    double lowest = std::numeric_limits<double>::max();
    double prev = it->second, prevPrev = 0;
    auto isCut = [&](uint32_t d, double v) {
        return d >= uint64_t(start) + minSize && prev <= lowest && prev <= v && prevPrev > prev;
    };
    ++it;
    uint32_t d = start + 1;
    bool closed = false;
    for (; d < limit; ++d) {
        if (it == probs.end()) break;
        if (it->first != d || it->second <= activeThreshold) {
            end = d;
            closed = true;
            break;
        }
        double v = it->second;
        if (isCut(d, v)) {
            cut = d;
            lowest = prev;
        }
        end = d + 1;
        prevPrev = prev;
        prev = v;
        ++it;
    }
    if (!closed) {
        if (d >= limit) {
            if (cut == start) {
                end = d;
            } else {
                if (it != probs.end() && it->first == d && isCut(d, it->second)) cut = d;
                end = cut;
            }
        } else {
            end = d;
        }
    }
    probs.erase(probs.begin(), probs.lower_bound(end));
    return true;
}

void ActivityProfile::closeAt(uint32_t pos) {
    addedEnd = std::min(pos, addedEnd);
    probs.erase(probs.lower_bound(addedEnd), probs.end());
    finishedEnd = std::numeric_limits<uint32_t>::max();
}

} // namespace quiravel
