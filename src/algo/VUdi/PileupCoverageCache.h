// Per-contig read-depth files of one sample, read by window during the
// structural-variant detection to compare tumor and normal depth around a
// breakpoint.
//
// A file is named prefix + "_" + contig + ".bpu" and holds one unsigned
// 32-bit little-endian depth per reference position (entry k: 1-based
// position k + 1), without header. A missing file reads as depth 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quiravel {

class PileupCoverageCache {
public:
    struct Entry {
        uint64_t size = 0; // bytes; 0 with no file for a missing one
        FILE* file = nullptr;
        std::string path;
    };

    PileupCoverageCache() = default;
    PileupCoverageCache(PileupCoverageCache&& o) noexcept : entries_(std::move(o.entries_)) {
        o.entries_.clear();
    }
    PileupCoverageCache(const PileupCoverageCache&) = delete;
    PileupCoverageCache& operator=(const PileupCoverageCache&) = delete;
    ~PileupCoverageCache() { close(); }

    static std::string path(const std::string& prefix, const std::string& contig) {
        return prefix + "_" + contig + ".bpu";
    }
    // The entry of a contig, opened on first use. A file that exists but
    // cannot be read is a RuntimeError.
    Entry& open(const std::string& prefix, const std::string& contig);
    // Mean depth over the 1-based window [start, end): positions the file
    // does not hold count as 0, the divisor is the full window.
    float mean(const std::string& prefix, int64_t start, int64_t end, const std::string& contig);
    void close();

private:
    std::map<std::string, Entry> entries_;
};

// One mean per prefix over [min(a, b), max(a, b)) when the two contigs are
// the same (or the second is "="); -1 for each otherwise.
std::vector<float> GetPileupCoverage(std::vector<PileupCoverageCache>& caches,
                                     const std::vector<std::string>& prefixes, int64_t a, int64_t b,
                                     const std::string& contig, const std::string& other);
// Second value over first with exactly two values, -1 otherwise.
float coverageRatio(const std::vector<float>& cov);

} // namespace quiravel
