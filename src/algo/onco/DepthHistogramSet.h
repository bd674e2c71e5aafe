// Depth histograms of read-orientation learning: one histogram per key (a
// context or an alt key), all sharing one binning. Depths 1..M fall into
// bins 0..M-1, every deeper site into the last bin and depth 0 into bin 0.
//
// A DepthBins is read-only once built and shared by every histogram of a
// run; a set is changed by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quiravel {

struct DepthBins {
    explicit DepthBins(int32_t maxDepth);
    int binOf(int64_t depth) const;

    int32_t min_depth = 1;
    int32_t end_depth;
    int32_t bin_count;
    std::vector<int32_t> edges; // lower edge of each bin: 1, 2, ..., M
};

struct DepthHistogram {
    std::vector<int32_t> counts;
    int32_t total = 0;
    const DepthBins* bins = nullptr;

    void add(int64_t depth, int32_t n) {
        counts[static_cast<size_t>(bins->binOf(depth))] += n;
        total += n;
    }
};

class DepthHistogramSet {
public:
    DepthHistogramSet(const std::vector<std::string>& keys, const DepthBins& bins);

    const std::vector<std::string>& keys() const { return keys_; }
    void setKeys(const std::vector<std::string>& keys) { keys_ = keys; }
    const DepthBins& bins() const { return *bins_; }
    // Null when the key has no histogram.
    DepthHistogram* find(const std::string& key);
    const DepthHistogram* find(const std::string& key) const;
    void erase(const std::string& key) { map_.erase(key); }
    // Adds `from`'s counts and total into `to` and removes `from`; nothing
    // when either is missing.
    void fold(const std::string& from, const std::string& to);
    // "depth" then one column per key; one row per bin edge. False when a
    // write failed.
    bool write(FILE* f) const;

private:
    std::vector<std::string> keys_;
    const DepthBins* bins_;
    std::map<std::string, DepthHistogram> map_;
};

} // namespace quiravel
