#include "algo/onco/DepthHistogramSet.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

namespace quiravel {

DepthBins::DepthBins(int32_t maxDepth) : end_depth(maxDepth + 1), bin_count(maxDepth) {
    const double step = std::max(1.0, static_cast<double>(end_depth - min_depth) / bin_count);
    for (int32_t i = 0; i < bin_count; ++i)
        edges.push_back(min_depth + static_cast<int32_t>(std::nearbyint(i * step)));
}

int DepthBins::binOf(int64_t d) const {
    if (d < min_depth) return 0;
    // With unit steps the bin of d is d - 1; computed rather than kept as a
    // per-depth table (16-bit entries could not hold deep binnings).
    if (d < end_depth) return static_cast<int>(d - min_depth);
    return static_cast<int>(edges.size()) - 1;
}

DepthHistogramSet::DepthHistogramSet(const std::vector<std::string>& keys, const DepthBins& bins)
    : keys_(keys), bins_(&bins) {
    for (const std::string& k : keys) {
        DepthHistogram& h = map_[k];
        h.counts.assign(static_cast<size_t>(bins.bin_count), 0);
        h.bins = &bins;
    }
}

DepthHistogram* DepthHistogramSet::find(const std::string& key) {
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

const DepthHistogram* DepthHistogramSet::find(const std::string& key) const {
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

void DepthHistogramSet::fold(const std::string& from, const std::string& to) {
    DepthHistogram* f = find(from);
    DepthHistogram* t = find(to);
    if (!f || !t || f == t) return;
    for (size_t i = 0; i < t->counts.size(); ++i) t->counts[i] += f->counts[i];
    t->total += f->total;
    map_.erase(from);
}

bool DepthHistogramSet::write(FILE* f) const {
    fputs("depth", f);
    for (const std::string& k : keys_) fprintf(f, "\t%s", k.c_str());
    fputc('\n', f);
    for (const int32_t e : bins_->edges) {
        fprintf(f, "%d", e);
        const int bin = bins_->binOf(e);
        for (const std::string& k : keys_) {
            const DepthHistogram* h = find(k);
            const uint32_t n = h ? static_cast<uint32_t>(h->counts[static_cast<size_t>(bin)]) : 0;
            fprintf(f, "\t%" PRId64, static_cast<int64_t>(n));
        }
        fputc('\n', f);
    }
    return ferror(f) == 0;
}

} // namespace quiravel
