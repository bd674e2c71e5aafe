/*
 * Gives an algorithm the shared cache's reads as changed or dropped by its own filters. Filters
 * are gathered and prepared on a primary cache; clone() copies them for one engine, and fetch()
 * and advance() work on that copy. fetch() takes the raw reads from the context, sends them
 * through filtered(), which answers from memo_ or runs the chain, and appends the survivors by
 * start. advance() deletes chain-made reads as it forgets them, so pointers to them from an
 * earlier fetch() end there.
 */
#include "algo/AlgoReadCache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/Algo.h"
#include "readdata/filter/ReadFilterBuilder.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFilter.h"

namespace quiravel {

namespace {

// Misuse of a primary cache as a clone (or the reverse) is a program error,
// checked in every build.
#define CACHE_CHECK_TEXT(cond, text)                                                                         \
    do {                                                                                                     \
        if (!(cond)) contractFailed(text, __FILE__, __LINE__, __func__);                                     \
    } while (0)

} // namespace

ReadFilter* AlgoReadCache::createFilter(const char* name, const std::string& instanceName,
                                        const char* params) {
    ReadFilterBuilder* builder = name ? findReadFilterBuilder(name) : nullptr;
    if (!builder) {
        fprintf(stderr, "Unknown ReadFilter %s\n", name ? name : "");
        return nullptr;
    }
    // Ownership passes to the caller as a bare pointer; add() wraps it in a unique_ptr at once.
    return builder->create(instanceName.c_str(), params).release();
}

// ---------------------------------------------------------------------------

AlgoReadCache::AlgoReadCache(const std::string& algoName, const AlgoContext& ctx, int flagMask)
    : algoName_(&algoName), ctx_(&ctx), flagMask_(flagMask), isClone_(false) {}

AlgoReadCache::AlgoReadCache(const AlgoReadCache& primary, const AlgoContext& ctx)
    : algoName_(primary.algoName_), ctx_(&ctx), flagMask_(primary.flagMask_), isClone_(true) {
    filters_.reserve(primary.filters_.size());
    // The copies are not put through prepare() here, so a filter's clone() has to return one that
    // is ready to run.
    for (const auto& f : primary.filters_) filters_.emplace_back(f->clone(ctx.reference));
}

AlgoReadCache::~AlgoReadCache() {
    for (auto& entry : memo_) release(entry.first, entry.second);
}

bool AlgoReadCache::add(const char* name, const char* params) {
    CACHE_CHECK_TEXT(!isClone_, "!is_clone");
    const std::string instance = *algoName_ + ":" + (name ? name : "");
    std::unique_ptr<ReadFilter> f(createFilter(name, instance, params));
    if (!f) return false;
    return add(std::move(f));
}

bool AlgoReadCache::add(std::unique_ptr<ReadFilter> filter) {
    CACHE_CHECK_TEXT(!isClone_, "!is_clone");
    if (!filter || !ctx_->reads) return false;
    if (!filter->prepare(*ctx_->reads->getHeader(), ctx_->reference, ctx_->coop)) return false;
    // The order of the add() calls is the order in which filtered() runs the chain.
    filters_.push_back(std::move(filter));
    return true;
}

AlgoReadCache* AlgoReadCache::clone(const AlgoContext& ctx) const {
    CACHE_CHECK_TEXT(!isClone_, "!is_clone");
    return new AlgoReadCache(*this, ctx);
}

int AlgoReadCache::fetch(Locus start, Locus end, std::list<Read*>& out) {
    return fetchImpl(start, end, out);
}

int AlgoReadCache::fetch(Locus start, Locus end, std::vector<Read*>& out) {
    return fetchImpl(start, end, out);
}

template <class C>
int AlgoReadCache::fetchImpl(Locus start, Locus end, C& out) {
    CACHE_CHECK_TEXT(isClone_, "is_clone");
    if (filters_.empty()) return ctx_->reads->getReads(start, end, static_cast<uint32_t>(flagMask_), out);
    scratch_.clear();
    ctx_->reads->getReads(start, end, static_cast<uint32_t>(flagMask_), scratch_);
    for (const auto& f : filters_) f->setCountRange(ctx_->shard.start, ctx_->shard.end);
    // A filter that clips a read's start moves it right; the reads of this
    // fetch are put back in coordinate order (stable, so equal starts keep
    // the cache's order). Clipped reads move a short way: insertion from the
    // back.
    const size_t first = scratch_.size();
    // From here scratch_ holds two parts: raw reads in [0, first) and filtered ones behind them.
    // The loop uses indexes because push_back may move the storage.
    for (size_t i = 0; i < first; ++i) {
        Read* v = filtered(scratch_[i]);
        if (!v) continue;
        scratch_.push_back(v);
        // With filtered starts 100, 107 and a new read at 105, one swap gives 100, 105, 107.
        for (size_t k = scratch_.size() - 1; k > first && scratch_[k - 1]->pos > v->pos; --k)
            std::swap(scratch_[k - 1], scratch_[k]);
    }
    out.insert(out.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(first), scratch_.end());
    return static_cast<int>(out.size());
}

Read* AlgoReadCache::filtered(Read* r) {
    // Taken before the chain runs, from the shared read's own bounds; the address separates reads
    // with equal bounds.
    Key key(r->pos, r->end, r);
    auto it = memo_.find(key);
    if (it != memo_.end()) return it->second;

    Read* v = r;
    for (const auto& f : filters_) {
        Read* next;
        try {
            next = f->filter(v);
        } catch (...) {
            if (v != r) delete v;
            throw;
        }
        // The input index is copied before the old read is deleted, since v is the source of the
        // copy.
        if (next != v) {
            if (next) transferInputIndex(v, next);
            // A read an earlier filter of this chain created is replaced or
            // dropped: nobody else holds it.
            if (v != r) delete v;
        }
        v = next;
        if (!v) break;
    }

    // A dropped read is stored too, as null, so a later fetch does not run the chain on it again.
    if (!spareNodes_.empty()) {
        Memo::node_type node = std::move(spareNodes_.back());
        spareNodes_.pop_back();
        node.key() = key;
        node.mapped() = v;
        memo_.insert(std::move(node));
    } else {
        memo_.emplace(key, v);
    }
    return v;
}

void AlgoReadCache::advance(Locus pos) {
    CACHE_CHECK_TEXT(isClone_, "is_clone");
    for (auto it = memo_.begin(); it != memo_.end();) {
        // Keys sort by start, so the first start at or past pos ends the scan. For pos 200, (100,
        // 150) is forgotten, (120, 250) is kept and (200, 260) stops the loop.
        if (std::get<0>(it->first) >= pos) break;
        if (std::get<1>(it->first) > pos) {
            ++it;
            continue;
        }
        release(it->first, it->second);
        // The successor is taken before extract(), after which `it` no longer belongs to the map.
        auto next = std::next(it);
        spareNodes_.push_back(memo_.extract(it));
        it = next;
    }
}

void AlgoReadCache::release(const Key& key, Read* value) {
    // The key's address is compared but not followed, so the shared read need not exist any more.
    if (value && value != std::get<2>(key)) delete value;
}

} // namespace quiravel
