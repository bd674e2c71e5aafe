#include "algo/AlgoReadCache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "algo/Algo.h"
#include "base/ParseUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFilter.h"

namespace quiravel {

namespace {

// Misuse of a primary cache as a clone (or the reverse) is a program error,
// checked in every build.
#define CACHE_CHECK_TEXT(cond, text)                                                                         \
    do {                                                                                                     \
        if (!(cond)) algoContractFailed(text, __FILE__, __LINE__);                                           \
    } while (0)

// ---------------------------------------------------------------------------
// The two keep-or-drop filters the read-writing algorithms build for their
// output options. They stand here until the read-filter registry exists;
// createFilter is the one place that will then look names up there instead.

// strtoul in base 0 within [lo, hi]: 0 and the value; EINVAL without a
// number; ERANGE with the nearer bound.
int parseUInt(const char* text, unsigned long lo, unsigned long hi, unsigned long& out) {
    errno = 0;
    char* end = nullptr;
    const unsigned long v = strtoul(text, &end, 0);
    if (end == text) return EINVAL;
    if (errno == ERANGE || v > hi) {
        out = hi;
        return ERANGE;
    }
    if (v < lo) {
        out = lo;
        return ERANGE;
    }
    out = v;
    return 0;
}

// Keeps a read when its flag word masked by `mask` is one of `values`.
class FlagMaskFilter : public ReadFilter {
public:
    explicit FlagMaskFilter(const std::string& name) : ReadFilter(name) {}

    Read* filter(Read* read) override { return values_.count(read->getFlag() & mask_) ? read : nullptr; }

    bool setParams(const char* params) override {
        if (!params) return true;
        std::vector<std::string> pieces;
        splitString(params, ":", pieces);
        unsigned long v = 0;
        if (pieces.size() != 2 || parseUInt(pieces[0].c_str(), 0, 0xFFFFFFFFul, v) != 0)
            return formatError(params);
        mask_ = static_cast<uint32_t>(v);
        std::vector<std::string> items;
        splitString(pieces[1], ",", items);
        if (items.empty()) return formatError(params);
        for (const std::string& item : items) {
            if (parseUInt(item.c_str(), 0, 0xFFFFFFFFul, v) != 0) return formatError(params);
            if (v & ~static_cast<unsigned long>(mask_)) {
                fprintf(stderr, "%s: Invalid value %u, having bits not included mask\n", name.c_str(),
                        static_cast<unsigned>(v));
                return false;
            }
            values_.insert(static_cast<uint32_t>(v));
        }
        return true;
    }

    ReadFilter* clone(FAHandle*) const override { return new FlagMaskFilter(*this); }

private:
    FlagMaskFilter(const FlagMaskFilter&) = default;

    bool formatError(const char* params) const {
        fprintf(stderr, "%s: Invalid value %s. Should be \"mask:v1[,v2,v3]\"\n", name.c_str(), params);
        return false;
    }

    uint32_t mask_ = 0;
    std::set<uint32_t> values_;
};

// Keeps a read when min_map_qual <= its mapping quality <= max_map_qual.
class MapQualRangeFilter : public ReadFilter {
public:
    explicit MapQualRangeFilter(const std::string& name) : ReadFilter(name) {}

    Read* filter(Read* read) override { return read->mapq >= min_ && read->mapq <= max_ ? read : nullptr; }

    bool setParams(const char* params) override {
        if (!params) return true;
        std::vector<std::pair<std::string, std::string>> pairs;
        parseKeyValueList(params, ",", "=", pairs);
        bool ok = true;
        for (const auto& kv : pairs) {
            unsigned* target = kv.first == "min_map_qual"   ? &min_
                               : kv.first == "max_map_qual" ? &max_
                                                            : nullptr;
            if (!target) {
                fprintf(stderr, "%s: Unknown option %s\n", name.c_str(), kv.first.c_str());
                ok = false;
                continue;
            }
            unsigned long v = 0;
            const int rc = parseUInt(kv.second.c_str(), 0, 255, v);
            if (rc == EINVAL) {
                fprintf(stderr, "%s: Invalid %s value %s\n", name.c_str(), kv.first.c_str(),
                        kv.second.c_str());
                ok = false;
            } else if (rc == ERANGE) {
                fprintf(stderr, "%s: %s val %s is out of range [0, 255]\n", name.c_str(), kv.first.c_str(),
                        kv.second.c_str());
                ok = false;
            } else {
                *target = static_cast<unsigned>(v);
            }
        }
        if (ok && min_ > max_) {
            fprintf(stderr, "%s: min_map_qual %u is larger than max_map_qual %u\n", name.c_str(), min_, max_);
            ok = false;
        }
        return ok;
    }

    ReadFilter* clone(FAHandle*) const override { return new MapQualRangeFilter(*this); }

private:
    MapQualRangeFilter(const MapQualRangeFilter&) = default;

    unsigned min_ = 0;
    unsigned max_ = 255;
};

} // namespace

ReadFilter* AlgoReadCache::createFilter(const char* name, const std::string& instanceName,
                                        const char* params) {
    std::unique_ptr<ReadFilter> f;
    if (name && strcmp(name, "ReadFlagFilter") == 0)
        f.reset(new FlagMaskFilter(instanceName));
    else if (name && strcmp(name, "MapQualFilter") == 0)
        f.reset(new MapQualRangeFilter(instanceName));
    if (!f) {
        fprintf(stderr, "Unknown ReadFilter %s\n", name ? name : "");
        return nullptr;
    }
    if (!f->setParams(params)) return nullptr;
    return f.release();
}

// ---------------------------------------------------------------------------

AlgoReadCache::AlgoReadCache(const std::string& algoName, const AlgoContext& ctx, int flagMask)
    : algoName_(&algoName), ctx_(&ctx), flagMask_(flagMask), isClone_(false) {}

AlgoReadCache::AlgoReadCache(const AlgoReadCache& primary, const AlgoContext& ctx)
    : algoName_(primary.algoName_), ctx_(&ctx), flagMask_(primary.flagMask_), isClone_(true) {
    filters_.reserve(primary.filters_.size());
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
    for (Read* r : scratch_)
        if (Read* v = filtered(r)) out.push_back(v);
    return static_cast<int>(out.size());
}

Read* AlgoReadCache::filtered(Read* r) {
    Key key(r->pos, r->end, r);
    auto it = memo_.find(key);
    if (it != memo_.end()) return it->second;

    Read* v = r;
    for (const auto& f : filters_) {
        Read* next = f->filter(v);
        if (next != v) {
            if (next) transferInputIndex(v, next);
            // A read an earlier filter of this chain created is replaced or
            // dropped: nobody else holds it.
            if (v != r) delete v;
        }
        v = next;
        if (!v) break;
    }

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
        if (std::get<0>(it->first) >= pos) break;
        if (std::get<1>(it->first) > pos) {
            ++it;
            continue;
        }
        release(it->first, it->second);
        auto next = std::next(it);
        spareNodes_.push_back(memo_.extract(it));
        it = next;
    }
}

void AlgoReadCache::release(const Key& key, Read* value) {
    if (value && value != std::get<2>(key)) delete value;
}

} // namespace quiravel
