#include "algo/VUdi/PileupCoverageCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Exception.h"

namespace quiravel {

PileupCoverageCache::Entry& PileupCoverageCache::open(const std::string& prefix, const std::string& contig) {
    auto it = entries_.find(contig);
    if (it != entries_.end()) return it->second;
    Entry e;
    e.path = path(prefix, contig);
    struct stat sb;
    if (stat(e.path.c_str(), &sb) == 0) {
        e.file = S_ISREG(sb.st_mode) ? fopen(e.path.c_str(), "rb") : nullptr;
        // Each window is one read of its own: no stream buffer, so a read
        // always reaches the file as it is now.
        if (e.file) setvbuf(e.file, nullptr, _IONBF, 0);
        if (!e.file || fseeko(e.file, 0, SEEK_END) != 0) {
            const int err = S_ISREG(sb.st_mode) ? errno : EISDIR;
            if (e.file) fclose(e.file);
            throw RuntimeError(
                err_msg("Failed to process coverage file %s: %s\n", e.path.c_str(), strerror(err)));
        }
        e.size = static_cast<uint64_t>(ftello(e.file));
    }
    return entries_.emplace(contig, e).first->second;
}

float PileupCoverageCache::mean(const std::string& prefix, int64_t start, int64_t end,
                                const std::string& contig) {
    Entry& e = open(prefix, contig);
    const int64_t n = static_cast<int64_t>(e.size / 4);
    if (start >= end) return 0;
    const int64_t first = std::max<int64_t>(start, 1), last = std::min<int64_t>(end - 1, n);
    if (first > last) return 0;
    if (fseeko(e.file, static_cast<off_t>((first - 1) * 4), SEEK_SET) != 0)
        throw RuntimeError(
            err_msg("Failed to process coverage file %s: %s\n", e.path.c_str(), strerror(errno)));
    const size_t count = static_cast<size_t>(last - first + 1);
    std::vector<uint8_t> buf(count * 4);
    const size_t got = fread(buf.data(), 4, count, e.file);
    if (got < count)
        throw RuntimeError(
            err_msg("Failed to read coverage file %s, corrupted/truncated file at offset %ld\n",
                    e.path.c_str(), static_cast<long>(ftello(e.file))));
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* b = &buf[4 * i];
        sum += static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(end - start));
}

void PileupCoverageCache::close() {
    for (auto& kv : entries_)
        if (kv.second.file) {
            fclose(kv.second.file);
            kv.second.file = nullptr;
        }
}

std::vector<float> GetPileupCoverage(std::vector<PileupCoverageCache>& caches,
                                     const std::vector<std::string>& prefixes, int64_t a, int64_t b,
                                     const std::string& contig, const std::string& other) {
    std::vector<float> out(prefixes.size(), -1.f);
    if (contig == other || other == "=")
        for (size_t i = 0; i < prefixes.size() && i < caches.size(); ++i)
            out[i] = caches[i].mean(prefixes[i], std::min(a, b), std::max(a, b), contig);
    return out;
}

float coverageRatio(const std::vector<float>& cov) {
    return cov.size() == 2 ? cov[1] / cov[0] : -1.f;
}

} // namespace quiravel
