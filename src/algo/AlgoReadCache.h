// AlgoReadCache: an algorithm's own filtered view of the reads of its
// Walker's ReadCache.
//
// The driver applies its --read_filter chain once, as reads enter the shared
// cache. An algorithm that needs filters or read transforms of its own (a
// minimum mapping quality, a minimum length, clipping of palindromic ends)
// must not change the shared cache, so it reads through an AlgoReadCache:
//
//   - the primary cache is built by the algorithm's constructor with the
//     driver's context; filters are declared on it with add(). It is never
//     fetched from.
//   - each engine takes a clone() with its Walker's context; the clone holds
//     its own copies of the filters and remembers the filtered form of every
//     read it has seen, so a read that comes back in a later window is not
//     filtered again and a transform runs once per read and engine.
//
// Engines call fetch() for their windows and advance() as their windows move
// forward, and advance(kLocusMax) at the end of every shard, which empties the
// memory before the shared cache moves on to the next shard.
//
// Ownership: reads kept unchanged are the shared cache's own Read objects and
// are never deleted here; reads the filters created belong to the clone.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "readdata/io/Locus.h"

namespace quiravel {

struct AlgoContext;
class Read;
class ReadFilter;

class AlgoReadCache {
public:
    // The primary cache of an algorithm: no filters, nothing remembered.
    // `algoName` is the owning algorithm's name (kept by reference: the
    // algorithm outlives its caches) and prefixes the filters' instance names;
    // reads whose flag word has a bit of `flagMask` are never fetched.
    AlgoReadCache(const std::string& algoName, const AlgoContext& ctx, int flagMask);
    ~AlgoReadCache();

    AlgoReadCache(const AlgoReadCache&) = delete;
    AlgoReadCache& operator=(const AlgoReadCache&) = delete;

    // Primary cache only. Creates the read filter `name` with the parameter
    // text `params` (null: none) under the instance name "<algo>:<name>",
    // prepares it with the context's merged input header, reference and task
    // queue, and appends it. False when the filter is unknown ("Unknown
    // ReadFilter %s\n" on standard error), its parameters are refused (the
    // filter prints why), it cannot be prepared, or the context has no reads;
    // the caller turns false into an error that names itself and the filter.
    bool add(const char* name, const char* params);
    // Primary cache only. Appends a filter the algorithm built itself, after
    // preparing it as above; false (and the filter is dropped) when it cannot
    // be prepared or the context has no reads.
    bool add(std::unique_ptr<ReadFilter> filter);

    // Primary cache only. A cache for one engine, over `ctx` (the engine's
    // context), with clones of the filters bound to that context's reference;
    // owned by the caller. Walkers call it concurrently: it only reads.
    AlgoReadCache* clone(const AlgoContext& ctx) const;

    // Clones only. Appends to `out`, in cache order, the reads of the current
    // contig overlapping [start, end) without a bit of the flag mask, each in
    // its filtered form; reads the filters drop are left out. `out` should be
    // empty on entry. Returns the size of `out`.
    int fetch(Locus start, Locus end, std::list<Read*>& out);
    int fetch(Locus start, Locus end, std::vector<Read*>& out);

    // Clones only. Forgets the reads that end at or before `pos`.
    void advance(Locus pos);

    const std::vector<std::unique_ptr<ReadFilter>>& getFilters() const { return filters_; }
    bool isClone() const { return isClone_; }
    int getFlagMask() const { return flagMask_; }
    // Reads remembered (for tests and diagnostics).
    size_t memoSize() const { return memo_.size(); }

    // Creates one read filter by registered name with its instance name and
    // parameter text; null after printing why. The read-writing algorithms'
    // output filters come from here too.
    static ReadFilter* createFilter(const char* name, const std::string& instanceName, const char* params);

private:
    // Read start, read end, address of the shared cache's read.
    typedef std::tuple<Locus, Locus, const Read*> Key;
    typedef std::map<Key, Read*> Memo;

    AlgoReadCache(const AlgoReadCache& primary, const AlgoContext& ctx);

    template <class C>
    int fetchImpl(Locus start, Locus end, C& out);
    // The filtered form of `r` (r itself, a read the chain created, or null).
    Read* filtered(Read* r);
    void release(const Key& key, Read* value);

    const std::string* algoName_;
    const AlgoContext* ctx_;
    int flagMask_;
    bool isClone_;
    std::vector<std::unique_ptr<ReadFilter>> filters_;
    Memo memo_;
    // Map nodes of forgotten reads, reused for new ones so that a steady
    // stream of reads allocates no map nodes.
    std::vector<Memo::node_type> spareNodes_;
    std::vector<Read*> scratch_;
};

} // namespace quiravel
