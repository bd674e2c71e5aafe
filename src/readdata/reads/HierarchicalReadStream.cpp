/*
 * Builds and tears down a tree of merges in which read-ahead streams sit between the levels.
 * Construction goes from the sources up to the single top merge, through which all reading passes.
 * Each level holds plain pointers into the one below, so destruction has to run in the opposite
 * direction.
 */
#include "readdata/reads/HierarchicalReadStream.h"

#include <cstdlib>
#include <cstring>

#include "base/Env.h"
#include "base/thread_coop.h"
#include "readdata/reads/BamStream.h"

namespace quiravel {

ReadStreamGrouping ReadStreamGrouping::parse(const char* value) {
    ReadStreamGrouping g;
    if (!value) return g;
    g.set = true;
    // strtol stops at the slash, so "8/4" gives 8 groups and a fan-out of 4. Text without a number
    // gives 0, which is raised to 1; without a slash the fan-out stays 2.
    g.groups = static_cast<int>(strtol(value, nullptr, 10));
    if (g.groups < 1) g.groups = 1;
    if (const char* slash = strchr(value, '/')) g.fanOut = static_cast<int>(strtol(slash + 1, nullptr, 10));
    return g;
}

const ReadStreamGrouping& ReadStreamGrouping::fromEnv() {
    static const ReadStreamGrouping g = parse(Env::get("rs_grp"));
    return g;
}

std::vector<std::pair<size_t, size_t>> groupRanges(size_t n, int g) {
    std::vector<std::pair<size_t, size_t>> out;
    if (n == 0 || g < 1) return out;
    // Rounds n / g up, which can leave fewer than g ranges: 5 items in 4 groups have size 2 and
    // give 0-2, 2-4 and 4-5, and the fourth would start at 6, past the end.
    const size_t size = (n - 1) / static_cast<size_t>(g) + 1;
    for (int k = 0; k < g; ++k) {
        const size_t from = static_cast<size_t>(k) * size;
        if (from >= n) break;
        out.emplace_back(from, std::min(n, from + size));
    }
    return out;
}

template <class T>
HierarchicalReadStream<T>::HierarchicalReadStream(const ReadFileHeader* header,
                                                  const std::vector<BAMHandle*>& sources, thread_coop* pool)
    : HierarchicalReadStream(header, sources, pool, ReadStreamGrouping::fromEnv()) {}

template <class T>
HierarchicalReadStream<T>::HierarchicalReadStream(const ReadFileHeader* header,
                                                  const std::vector<BAMHandle*>& sources, thread_coop* pool,
                                                  ReadStreamGrouping grouping) {
    int groups = pool ? std::max(1, pool->numThreads()) : 1;
    int fanOut = 2;
    if (grouping.set) {
        groups = grouping.groups;
        fanOut = grouping.fanOut;
    }
    // The destructor does not run when a constructor throws, and the members would then go in
    // reverse order of declaration, firstLevel_ before the lastLevel_ streams that may read from
    // it. destroy() enforces the right order.
    try {
        build(header, sources, pool, groups, fanOut);
    } catch (...) {
        destroy();
        throw;
    }
}

template <class T>
void HierarchicalReadStream<T>::build(const ReadFileHeader* header, const std::vector<BAMHandle*>& sources,
                                      thread_coop* pool, int groups, int fanOut) {
    for (auto [from, to] : groupRanges(sources.size(), groups)) {
        std::vector<ReadStream*> leaves;
        // The id is the index among all sources, not within the group, so it stays unique across
        // the tree.
        for (size_t i = from; i < to; ++i)
            leaves.push_back(new BamStream(sources[i], static_cast<int>(i))); // owned by the merge
        groupOwned_.push_back(std::make_unique<AggregateReadStream<T>>(header, leaves, true));
        groupMerges_.push_back(groupOwned_.back().get());
        lastLevel_.push_back(std::make_unique<AsyncReadStream>(groupOwned_.back().get(), pool));
    }
    // Eight groups with a fan-out of 2 give two upper merges of four streams each. With no more
    // groups than the fan-out, the top merge joins them directly.
    if (fanOut >= 2 && lastLevel_.size() > static_cast<size_t>(fanOut)) {
        std::vector<std::unique_ptr<AsyncReadStream>> upper;
        for (auto [from, to] : groupRanges(lastLevel_.size(), fanOut)) {
            std::vector<ReadStream*> subs;
            for (size_t i = from; i < to; ++i) subs.push_back(lastLevel_[i].get());
            // The false, here and for the top merge, leaves the sub-streams to the unique_ptrs
            // that own them.
            upperMerges_.push_back(std::make_unique<AggregateReadStream<T>>(header, subs, false));
            upper.push_back(std::make_unique<AsyncReadStream>(upperMerges_.back().get(), pool));
        }
        // Moving the vectors hands over the pointers without relocating the streams, so the
        // addresses held by the upper merges stay valid. The old level must be moved out before
        // lastLevel_ is overwritten.
        firstLevel_ = std::move(lastLevel_);
        lastLevel_ = std::move(upper);
    }
    std::vector<ReadStream*> subs;
    for (auto& s : lastLevel_) subs.push_back(s.get());
    top_ = std::make_unique<AggregateReadStream<T>>(header, subs, false);
}

template <class T>
HierarchicalReadStream<T>::~HierarchicalReadStream() {
    // An exception leaving a destructor would terminate the process.
    try {
        close();
    } catch (...) {
        // Reported to the reader already, or nobody is left to tell.
    }
    destroy();
}

template <class T>
void HierarchicalReadStream<T>::close() {
    if (closed_) return;
    // Set before the work, so that after a close that threw, the destructor's own call returns at
    // once instead of closing again.
    closed_ = true;
    if (top_) {
        top_->close();
        return;
    }
    // A tree whose building failed: close what exists, from the top down.
    for (auto& s : lastLevel_) s->close();
    for (auto& s : firstLevel_) s->close();
}

template <class T>
void HierarchicalReadStream<T>::destroy() {
    // Read-ahead streams close themselves (waiting for their fetch) before
    // the merges they read go; upper levels first.
    top_.reset();
    lastLevel_.clear();
    upperMerges_.clear();
    firstLevel_.clear();
    groupMerges_.clear();
    groupOwned_.clear();
}

// The header declares these instantiations extern and the member definitions are here, so a
// further ordering needs a line in both places.
template class HierarchicalReadStream<BamCoordLess>;
template class HierarchicalReadStream<BamTagLess>;
template class HierarchicalReadStream<BamQnameLess>;

} // namespace quiravel
