/*
 * Chooses between a linear and a tabix index for a data file, and holds what both kinds share: the
 * contig list, the map of per-contig indexes, range merging and offset shifting. The names in
 * contigs_ point at the keys of indices_, which stay put because std::map never moves its nodes.
 * So a name goes into the map before the list refers to it.
 */
#include "readdata/io/GenomeIndex.h"

#include "base/Exception.h"
#include "readdata/io/LinearIndex.h"
#include "readdata/io/Tabix.h"

#include <algorithm>
#include <cstdint>

#include <cstring>
#include <string>
#include <unistd.h>

namespace quiravel {

namespace {

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

bool GenomeIndex::hasGzExtension(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    // Searching only the last path component keeps a dot in a directory name out: "a.gz/b" gives
    // false, "a/b.vcf.gz" true.
    const char* dot = std::strrchr(base, '.');
    return dot && std::strcmp(dot + 1, "gz") == 0;
}

GenomeIndex::Kind GenomeIndex::chooseKind(const char* dataPath, Use use) {
    if (use == Use::Read) {
        const std::string path(dataPath);
        // An existing .idx wins over a .tbi for the same file.
        if (exists(path + ".idx")) return Kind::Linear;
        if (exists(path + ".tbi")) return Kind::Tabix;
    }
    return hasGzExtension(dataPath) ? Kind::Tabix : Kind::Linear;
}

std::unique_ptr<GenomeIndex> GenomeIndex::create(const char* dataPath, const Param& param, Use use) {
    if (chooseKind(dataPath, use) == Kind::Tabix) return std::make_unique<Tabix>(param);
    return std::make_unique<LinearIndex>(param);
}

void GenomeIndex::mergeChunks(std::vector<Chunk>& chunks, int shift) {
    if (chunks.size() < 2) return;
    // The loop below compares a chunk only with the last one kept, which is enough only in sorted
    // order. With shift 0, [20,30), [10,20), [40,50) become [10,30), [40,50).
    std::sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    size_t cur = 0;
    for (size_t i = 1; i < chunks.size(); ++i) {
        if ((chunks[i].begin >> shift) > (chunks[cur].end >> shift)) {
            chunks[++cur] = chunks[i];
        } else {
            // The larger end is kept because a chunk may lie wholly inside the one before it.
            chunks[cur].end = std::max(chunks[cur].end, chunks[i].end);
        }
    }
    chunks.resize(cur + 1);
}

// Holds `map` by reference, so it must outlive the translator. With a map that has entries, lo_
// and hi_ both stay 0, an empty range that forces a lookup on the first call.
OffsetTranslator::OffsetTranslator(const BlockMap& map, int64_t pieceStart, int64_t appendedAt) : map_(map) {
    if (map.empty()) {
        delta_ = appendedAt - pieceStart;
        lo_ = INT64_MIN;
        hi_ = INT64_MAX;
    }
}

int64_t OffsetTranslator::operator()(int64_t off) {
    if (off < lo_ || off >= hi_) {
        // The entry with the greatest key at or below off; offsets below the
        // first key (which the copy never produces) take the first entry.
        auto it = map_.upper_bound(off);
        // Kept before stepping back, since its key ends the range of the entry used. With {100:
        // 500, 200: 900}, offset 150 gets delta 400 and returns 550; the delta then holds up to
        // 200.
        auto next = it;
        if (it != map_.begin()) --it;
        delta_ = it->second - it->first;
        lo_ = it == map_.begin() ? INT64_MIN : it->first;
        hi_ = next == map_.end() ? INT64_MAX : next->first;
    }
    return off + delta_;
}

void GenomeIndex::ContigIndex::setStart(int64_t offset) {
    startOffset = endOffset = offset;
}

void GenomeIndex::ContigIndex::checkOrder(uint32_t s) const {
    // Equal starts pass, so several records may share a position.
    if (s < pos)
        throw RuntimeError(
            err_msg("Index of contig %s: record at %u added after one at %u\n", name.c_str(), s, pos));
}

GenomeIndex::GenomeIndex(const Param& param) : param_(param) {}

GenomeIndex::~GenomeIndex() = default;

GenomeIndex::ContigIndex* GenomeIndex::getContigIndex(const char* name) {
    auto it = indices_.find(name);
    return it == indices_.end() ? nullptr : it->second.get();
}

void GenomeIndex::releaseContigIndex(ContigIndex*) {}

void GenomeIndex::setContigs(const std::vector<Contig>& list) {
    // Enter the names first: `list` may point at names this index owns.
    std::vector<Contig> copy;
    copy.reserve(list.size());
    for (const Contig& c : list) {
        // A name already present keeps its contig index, as emplace changes nothing then.
        auto it = indices_.emplace(std::string(c.name), nullptr).first;
        copy.push_back(Contig{it->first.c_str(), c.start, c.end});
    }
    // Replaced only after the loop, since `list` may be contigs_ itself.
    contigs_ = std::move(copy);
}

void GenomeIndex::addContigIndex(ContigIndex* ci) {
    // Owned before the checks, so that either throw also deletes it.
    std::unique_ptr<ContigIndex> owned(ci);
    if (!owned) throw InvalidArgument(err_msg("GenomeIndex: null contig index\n"));
    auto pib = indices_.emplace(owned->name, nullptr);
    if (pib.first->second)
        throw RuntimeError(err_msg("GenomeIndex: a second index for contig %s\n", owned->name.c_str()));
    // A name entered earlier by setContigs is already listed and keeps its place and range.
    if (pib.second) contigs_.push_back(Contig{pib.first->first.c_str(), 0, 0});
    recordCount_ += owned->recordCount;
    pib.first->second = std::move(owned);
}

} // namespace quiravel
