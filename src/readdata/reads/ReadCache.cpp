/*
 * Merges the coordinate-sorted records of the inputs into one ordered list of reads for the
 * current contig and hands out those overlapping a requested range. A caller chooses a contig with
 * setContig, moves the window with advance, which fetches what is not yet loaded, and then calls
 * getReads, which also discards reads the window has passed. On its way into slots_ a record goes
 * through the raw filters, becomes a BAMRead, gets merged contig numbers and goes through the read
 * filters. The cache keeps ownership, so a pointer it hands out holds only until that read is
 * discarded or the list is cleared.
 */
#include "readdata/reads/ReadCache.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/Env.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/BamRecordText.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFilter.h"

namespace quiravel {

namespace {

// Tuning switches, read once before main. A negative value means no
// distance at all.
uint32_t nonNegative(int32_t v) {
    // Without the test, -1 would be cast to 4294967295, an enormous distance instead of none.
    return v < 0 ? 0u : static_cast<uint32_t>(v);
}
const uint32_t kMinFillSize = nonNegative(Env::getInt("MIN_FILL_SIZE", 0));
const uint32_t kMinSkipDist = nonNegative(Env::getInt("MIN_SKIP_DIST", 8192));
// Blocks a clone's inputs are inflated ahead of its reading: a few keep the
// read-ahead thread busy while the reader decodes, at 128 KiB each.
const int32_t kReadAheadBlocks = Env::getInt("QUIRAVEL_READ_AHEAD", 4);

// Takes the sum in 64 bits so that a position near the top of the range is capped at kLocusMax and
// does not wrap round to a small one.
Locus clampLocus(uint64_t v) {
    return v > kLocusMax ? kLocusMax : static_cast<Locus>(v);
}

} // namespace

// One cursor per input, in the order of getInputs(), so an input's index also selects its cursor
// and serves as its entry in the merge heap.
struct ReadCache::Cursors {
    std::vector<std::unique_ptr<BAMHandle::FetchState>> list;
};

ReadCache::ReadCache(const std::vector<BAMHandle*>& inputs) {
    ownedHeader_ = std::make_unique<ReadFileHeader>();
    header_ = ownedHeader_.get();
    mergeInputHeaders(*header_, inputs, nullptr);
    createFetchStates();
}

// Takes ownership of the modifiers and empties the caller's vector.
ReadCache::ReadCache(const std::vector<BAMHandle*>& inputs, std::vector<ReadHeaderModifier*>& modifiers) {
    for (ReadHeaderModifier* m : modifiers) modifiers_.emplace_back(m);
    modifiers.clear();
    std::vector<ReadHeaderModifier*> mods;
    for (auto& m : modifiers_) mods.push_back(m.get());
    ownedHeader_ = std::make_unique<ReadFileHeader>();
    header_ = ownedHeader_.get();
    mergeInputHeaders(*header_, inputs, &mods);
    // Transforms are requested only once the headers are merged with these modifiers, and they run
    // on records in the order of the modifiers.
    for (ReadHeaderModifier* m : mods)
        if (RawReadFilter* t = m->createReadTransform()) addRawFilter(t);
    createFetchStates();
}

// The clone borrows the merged header and the read-ahead thread, so the source has to outlive it.
// Filters are copied and input handles duplicated, which gives the clone its own file positions
// and filter state. Cached reads, the current contig and the contig tables are not carried over.
// Read-ahead reaches a clone only if it was started on the source before cloning.
ReadCache::ReadCache(const ReadCache& src, FAHandle* ref, CloneTag)
    : header_(src.header_), readAhead_(src.readAhead_), readAheadBlocks_(src.readAheadBlocks_),
      isClone_(true) {
    for (ReadFilter* f : src.readFilters_) {
        readFiltersOwned_.emplace_back(f->clone(ref));
        readFilters_.push_back(readFiltersOwned_.back().get());
    }
    for (RawReadFilter* f : src.rawFilters_) {
        rawFiltersOwned_.emplace_back(f->clone(nullptr));
        rawFilters_.push_back(rawFiltersOwned_.back().get());
    }
    for (BAMHandle* in : header_->inputs) {
        BAMHandle* d = in->dup();
        if (!d)
            throw RuntimeError(
                err_msg("Failed to re-open %s: %s\n", in->shownPath().c_str(), "no open stream"));
        ownedInputs_.emplace_back(d);
        ownInputs_.push_back(d);
        if (readAhead_ && d->setReadAhead(readAhead_, readAheadBlocks_) < 0)
            throw RuntimeError(
                err_msg("Failed to re-open %s: %s\n", in->shownPath().c_str(), "cannot read ahead"));
    }
    createFetchStates();
}

ReadCache::~ReadCache() {
    clear();
    // Cursors go before the duplicate handles they read through.
    cursors_.reset();
}

ReadCache* ReadCache::clone(FAHandle* ref) {
    return new ReadCache(*this, ref, CloneTag{});
}

// The list is built in a local and moved in at the end, so cursors_ never holds a partly filled
// list if opening one of them throws.
void ReadCache::createFetchStates() {
    contig_ = -1;
    readCount_ = 0;
    auto cursors = std::make_unique<Cursors>();
    for (BAMHandle* in : getInputs()) cursors->list.emplace_back(in->createFetchState());
    cursors_ = std::move(cursors);
    // An input has at most one entry in the heap, so this reservation is enough for any merge.
    heap_.reserve(getInputs().size());
}

// Does nothing on a clone, which uses the source's thread, or when read-ahead is already running.
// A negative count selects the configured default and 0 leaves read-ahead off: with a default of
// 4, -1 gives 4 blocks.
void ReadCache::startReadAhead(int blocks) {
    if (isClone_ || readAhead_) return;
    if (blocks < 0) blocks = kReadAheadBlocks;
    if (blocks < 1) return;
    ownedReadAhead_ = std::make_unique<thread_coop>();
    ownedReadAhead_->start(nullptr);
    readAhead_ = ownedReadAhead_.get();
    readAheadBlocks_ = blocks;
}

// Takes ownership of the filters and empties the caller's vector. Reads already in the cache are
// not filtered again, because filters run only as a record enters in addRecord.
void ReadCache::setReadFilters(std::vector<ReadFilter*>& filters) {
    readFilters_.clear();
    readFiltersOwned_.clear();
    for (ReadFilter* f : filters) {
        readFiltersOwned_.emplace_back(f);
        readFilters_.push_back(f);
    }
    filters.clear();
}

// Reaches this cache's filters only; clones hold separate copies.
void ReadCache::finishReadFilters() {
    for (ReadFilter* f : readFilters_) f->finish();
}

// Takes ownership; raw filters run in the order they were added.
void ReadCache::addRawFilter(RawReadFilter* filter) {
    rawFiltersOwned_.emplace_back(filter);
    rawFilters_.push_back(filter);
}

int64_t ReadCache::getInputSize() const {
    int64_t n = 0;
    for (BAMHandle* in : header_->inputs) n += in->indexedRecordCount();
    return n;
}

// Fills one table per input, from the file's own contig number to the merged one. An entry stays
// -1 when the contig has no name or the merged header does not list it; remapContigs turns such an
// entry into an error once a mate refers to it.
void ReadCache::buildContigTables() {
    // Built on first use rather than at construction: the contig check
    // renumbers the dictionary after the main cache exists, but before any
    // record is read.
    const size_t n = header_->inputs.size();
    inputToMerged_.assign(n, std::vector<int32_t>());
    for (size_t i = 0; i < n; ++i) {
        const auto& names = header_->inputContigNames[i];
        auto& table = inputToMerged_[i];
        table.assign(names.size(), -1);
        for (size_t j = 0; j < names.size(); ++j) {
            if (!names[j]) continue;
            int32_t m = header_->findContig(names[j]);
            if (m >= 0 && static_cast<size_t>(m) < header_->contigs.size()) table[j] = m;
        }
    }
    tablesBuilt_ = true;
}

// ---------------------------------------------------------------------------
// The list of cached reads.

void ReadCache::release(Read* r, bool pooled) {
    if (!r) return;
    if (pooled)
        spare_.emplace_back(static_cast<BAMRead*>(r));
    else
        delete r;
}

void ReadCache::push(Read* r, bool pooled) {
    // Runs only when the push would otherwise reallocate. With 8 slots in a vector of capacity 8,
    // head_ at 3 and one later gap, 4 * 2 >= 8 holds and the 4 live reads move to the front. Slot
    // indices change here, but the Read pointers already handed out do not.
    if (slots_.size() == slots_.capacity() && head_ + tombstones_ > 0 &&
        (head_ + tombstones_) * 2 >= slots_.size()) {
        // Compact instead of growing: at least half the entries are gone.
        auto live =
            std::remove_if(slots_.begin() + head_, slots_.end(), [](const Slot& s) { return !s.read; });
        slots_.erase(live, slots_.end());
        slots_.erase(slots_.begin(), slots_.begin() + head_);
        head_ = tombstones_ = 0;
    }
    slots_.push_back(Slot{r, pooled});
    // Reads leave the files in coordinate order, but a filter that clips a
    // read's start moves it right. Put such a read back in its sorted place
    // so that windows and writers see coordinate order; it has moved only a
    // short way, so the walk from the back is short. Gaps left by removed
    // reads move along with it; the first slot is never a gap.
    for (size_t k = slots_.size() - 1; k > head_; --k) {
        const Read* prev = slots_[k - 1].read;
        if (prev && prev->pos <= r->pos) break;
        std::swap(slots_[k - 1], slots_[k]);
    }
}

// Leaves a gap instead of erasing, so the indices of a loop over slots_ stay valid. tombstones_
// counts only gaps behind head_: removing A from [A, gap, B] moves head_ to B and takes the passed
// gap off the count, leaving 0.
void ReadCache::removeAt(size_t k) {
    Slot& s = slots_[k];
    release(s.read, s.pooled);
    s.read = nullptr;
    if (k == head_) {
        ++head_;
        while (head_ < slots_.size() && !slots_[head_].read) {
            ++head_;
            --tombstones_;
        }
        if (head_ == slots_.size()) {
            slots_.clear();
            head_ = tombstones_ = 0;
        }
    } else {
        ++tombstones_;
    }
}

// Empties the list but leaves windowStart_ and fetchedEnd_ alone; clear() resets those as well.
void ReadCache::releaseAll() {
    for (size_t k = head_; k < slots_.size(); ++k) release(slots_[k].read, slots_[k].pooled);
    slots_.clear();
    head_ = tombstones_ = 0;
}

// The dropped statistic has to be taken before the reads are released and while fetchedEnd_ still
// holds its old value. Resetting both bounds to 0 makes the next advance fetch from its own start.
void ReadCache::clear() {
    const auto& inputs = getInputs();
    for (size_t k = head_; k < slots_.size(); ++k) {
        Read* r = slots_[k].read;
        if (!r) continue;
        if (r->pos >= fetchedEnd_ && r->input >= 0 && static_cast<size_t>(r->input) < inputs.size())
            ++inputs[r->input]->stats.dropped;
    }
    releaseAll();
    windowStart_ = fetchedEnd_ = 0;
}

// ---------------------------------------------------------------------------
// Windows

const Contig* ReadCache::setContig(const char* name) {
    if (name) {
        auto it = header_->contigIds.find(std::string_view(name));
        if (it != header_->contigIds.end() && it->second >= 0 &&
            static_cast<size_t>(it->second) < header_->contigs.size()) {
            // Choosing the current contig again keeps the reads already cached. An unknown or null
            // name leaves no contig selected and an empty cache, and fetch then does nothing.
            if (it->second != contig_) {
                clear();
                contig_ = it->second;
            }
            if (!tablesBuilt_) buildContigTables();
            return &header_->contigs[contig_];
        }
    }
    contig_ = -1;
    clear();
    return nullptr;
}

void ReadCache::beginShard(Locus start, Locus end) {
    if (readFilters_.empty()) return;
    // Reads fetched ahead for the previous shard went through the filters
    // under that shard's count range; fetch them again so that this shard's
    // own reads are counted here.
    if (fetchedEnd_ > start) clear();
    for (ReadFilter* f : readFilters_) f->setCountRange(start, end);
}

// Windows are expected to move right. A start left of the previous one throws the cache away,
// because reads that ended before the old window may already be gone.
void ReadCache::advance(Locus start, Locus end) {
    if (start < windowStart_) clear();
    windowStart_ = start;
    if (end <= fetchedEnd_) return;
    const Locus newEnd = std::max(end, clampLocus(uint64_t(fetchedEnd_) + kMinFillSize));
    // Continues from the old end when the new start is near, otherwise jumps over the gap. With
    // fetchedEnd_ 10000 and a skip distance of 8192, a start of 15000 reads on from 10000, while a
    // start of 20000 is past 18192 and fetches from there. A fetchedEnd_ of 0 means nothing is
    // loaded.
    const Locus fetchStart =
        fetchedEnd_ != 0 && uint64_t(start) < uint64_t(fetchedEnd_) + kMinSkipDist ? fetchedEnd_ : start;
    fetch(fetchStart, newEnd, fetchedEnd_);
    fetchedEnd_ = newEnd;
}

bool ReadCache::heapLess(int a, int b) const {
    // True when a's record comes after b's: the heap keeps the smallest on top.
    int c = bam_core_cmp(cursors_->list[a]->current, cursors_->list[b]->current, true, 0);
    // Records that compare equal come out in input order, which keeps the merge deterministic.
    return c > 0 || (c == 0 && a > b);
}

// The heap orders inputs by their cursors' current records, so a cursor may advance only while its
// input is off the heap: pop, take the record, advance, push again.
void ReadCache::heapPush(int input) {
    heap_.push_back(input);
    std::push_heap(heap_.begin(), heap_.end(), [this](int a, int b) { return heapLess(a, b); });
}

int ReadCache::heapPop() {
    std::pop_heap(heap_.begin(), heap_.end(), [this](int a, int b) { return heapLess(a, b); });
    int i = heap_.back();
    heap_.pop_back();
    return i;
}

// Skips a record that ends at or before the window, which happens when fetching resumes left of
// it. `s` follows the start of the last record taken; once it reaches windowStart_, later records
// in coordinate order cannot end before the window, and their ends need not be computed.
void ReadCache::takeRecord(bam1_t* r, int input, Locus& s) {
    if (s < windowStart_ && static_cast<Locus>(bam_record_end(r)) <= windowStart_) {
        ++getInputs()[input]->stats.skipped;
        return;
    }
    // Read before addRecord, which passes the record to the raw filters through a mutable pointer.
    const Locus pos = static_cast<Locus>(r->core.pos);
    addRecord(r, input, true);
    if (pos > s) s = pos;
}

void ReadCache::fetch(Locus s, Locus e, Locus previousEnd) {
    const auto& inputs = getInputs();
    if (contig_ < 0 || inputs.empty()) return;
    auto& cursors = cursors_->list;
    if (inputs.size() == 1) {
        // The input's own number for the current contig; negative when that file does not have it.
        const int t = header_->contigToInput[0][contig_];
        if (t < 0) return;
        BAMHandle::FetchState* fs = cursors[0].get();
        fs->query(t, s, e, previousEnd);
        while (bam1_t* r = fs->current) {
            takeRecord(r, 0, s);
            fs->next();
        }
        return;
    }
    heap_.clear();
    for (size_t i = 0; i < inputs.size(); ++i) {
        const int t = header_->contigToInput[i][contig_];
        if (t < 0) continue;
        cursors[i]->query(t, s, e, previousEnd);
        if (cursors[i]->current) heapPush(static_cast<int>(i));
    }
    while (!heap_.empty()) {
        const int i = heapPop();
        BAMHandle::FetchState* fs = cursors[i].get();
        takeRecord(fs->current, i, s);
        fs->next();
        if (fs->current) heapPush(i);
    }
}

// Loads up to n unplaced records in place of the cached reads. The result counts records taken,
// including those the filters discard, so fewer than n means the inputs ran out, not that fewer
// reads were kept.
int ReadCache::fetchUnmapped(int n) {
    releaseAll();
    for (ReadFilter* f : readFilters_) f->setCountRange(INT64_MIN, INT64_MAX);
    auto& cursors = cursors_->list;
    // An earlier call that stopped at n can leave entries behind.
    heap_.clear();
    for (size_t i = 0; i < cursors.size(); ++i) {
        cursors[i]->query(-1, 0, 0, 0);
        if (cursors[i]->current) heapPush(static_cast<int>(i));
    }
    int taken = 0;
    while (taken < n && !heap_.empty()) {
        const int i = heapPop();
        BAMHandle::FetchState* fs = cursors[i].get();
        addRecord(fs->current, i, false);
        ++taken;
        fs->next();
        if (fs->current) heapPush(i);
    }
    return taken;
}

// ---------------------------------------------------------------------------
// Records entering the cache

const ReadGroup* ReadCache::lookupReadGroup(const bam1_t* b, int input) {
    // Consecutive records mostly share their read group.
    if (lastRg_) {
        const uint8_t* t = bam_tag_find(b, "RG");
        if (t) {
            const char* v = reinterpret_cast<const char*>(t + 1);
            const size_t n = lastRg_->id.size();
            // The bound ensures the byte after the id lies inside the record, and that byte must
            // be the terminator: a last id "A1" must not match a record's "A10".
            if (v + n < reinterpret_cast<const char*>(b->data + b->data_len) &&
                memcmp(v, lastRg_->id.data(), n) == 0 && v[n] == 0)
                return lastRg_;
        }
    }
    lastRg_ = getReadGroup(*header_, b, input);
    return lastRg_;
}

BAMRead* ReadCache::makeRead(const bam1_t* b, const ReadGroup* rg, int extra) {
    if (spare_.empty()) return new BAMRead(b, rg, extra);
    BAMRead* r = spare_.back().release();
    spare_.pop_back();
    try {
        r->assign(b, rg, extra);
    } catch (...) {
        // Returns the read to the pool so that a failed assign does not leak it.
        spare_.emplace_back(r);
        throw;
    }
    return r;
}

void ReadCache::remapContigs(BAMRead* r, int input) {
    const int32_t tid = r->tid, mtid = r->mtid;
    // A mate on the same contig needs no table lookup. Otherwise its number is translated through
    // the input's table, and a negative one, meaning no mate contig, becomes -1.
    if (mtid == tid) {
        r->tid = r->mtid = contig_;
    } else {
        r->tid = contig_;
        if (mtid < 0) {
            r->mtid = -1;
        } else {
            int32_t m = -1;
            if (input >= 0 && static_cast<size_t>(input) < inputToMerged_.size()) {
                const auto& table = inputToMerged_[input];
                if (static_cast<size_t>(mtid) < table.size()) m = table[mtid];
            }
            if (m < 0)
                throw RuntimeError(
                    err_msg("Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n",
                            r->name, header_->contigs[contig_].name, static_cast<int>(r->pos + 1), mtid,
                            getInputs()[input]->shownPath().c_str()));
            r->mtid = m;
        }
    }
    // The contig length check of the M bit needs the merged numbering.
    r->checkContigEnd();
}

void ReadCache::addRecord(bam1_t* b, int input, bool placed) {
    // Raw filters come first, so a record they reject costs no read and is not included in
    // readCount_.
    if (!rawFilters_.empty()) b = runRawReadFilters(rawFilters_, b, input);
    if (!b) return;
    const ReadGroup* rg = lookupReadGroup(b, input);
    // The filters' spare bytes are summed beforehand because the read's buffer is laid out when
    // the record is copied.
    const int extra = readFilters_.empty() ? 0 : sumExtraBytes(readFilters_, rg, b);
    BAMRead* br = makeRead(b, rg, extra);
    br->input = input;
    // Renumbering precedes the read filters, so they see merged contig numbers. Unmapped records
    // keep the numbers they came with.
    if (placed && contig_ >= 0) {
        try {
            remapContigs(br, input);
        } catch (...) {
            release(br, true);
            throw;
        }
    }
    // Only the read made here comes from the pool; reads that filters put
    // in its place are their own allocations.
    Read* cur = runReadFilters(readFilters_, br, [this, br](Read* r) { release(r, r == br); });
    ++readCount_;
    if (cur) push(cur, cur == br);
}

// ---------------------------------------------------------------------------
// Handing reads out

template <class C>
int ReadCache::getReadsImpl(Locus start, Locus end, uint32_t mask, C& out) {
    // The returned count is the size of `out`, including whatever the caller already had in it.
    if (windowStart_ >= end || start >= fetchedEnd_) return static_cast<int>(out.size());
    const auto& inputs = getInputs();
    for (size_t k = head_; k < slots_.size(); ++k) {
        Read* r = slots_[k].read;
        if (!r) continue;
        // A read that covers no reference counts as one base long: at position 100 it ends at 101,
        // so a window containing 100 finds it.
        const Locus effEnd = r->end == r->pos ? r->pos + 1 : r->end;
        // Discarding is judged by windowStart_, not by `start`, so a query for a later part of the
        // window does not lose reads that another query still needs.
        if (effEnd <= windowStart_) {
            removeAt(k);
            if (slots_.empty()) break;
            continue;
        }
        // Stopping here relies on the coordinate order that push maintains.
        if (r->pos >= end) break;
        if (start < effEnd && !(r->getFlag() & mask)) {
            // The statistic counts deliveries: a read returned for two overlapping ranges is
            // counted twice.
            out.push_back(r);
            if (r->input >= 0 && static_cast<size_t>(r->input) < inputs.size())
                ++inputs[r->input]->stats.fetched;
        }
    }
    return static_cast<int>(out.size());
}

// Applies no range and discards nothing, which suits the reads loaded by fetchUnmapped. A read is
// left out if its flag word shares any bit with the mask; a mask of 0 lets all through.
template <class C>
int ReadCache::getAllReadsImpl(uint32_t mask, C& out) {
    const auto& inputs = getInputs();
    for (size_t k = head_; k < slots_.size(); ++k) {
        Read* r = slots_[k].read;
        if (!r || (r->getFlag() & mask)) continue;
        out.push_back(r);
        if (r->input >= 0 && static_cast<size_t>(r->input) < inputs.size()) ++inputs[r->input]->stats.fetched;
    }
    return static_cast<int>(out.size());
}

int ReadCache::getReads(Locus start, Locus end, uint32_t mask, std::list<Read*>& out) {
    return getReadsImpl(start, end, mask, out);
}
int ReadCache::getReads(Locus start, Locus end, uint32_t mask, std::vector<Read*>& out) {
    return getReadsImpl(start, end, mask, out);
}
int ReadCache::getAllReads(uint32_t mask, std::list<Read*>& out) {
    return getAllReadsImpl(mask, out);
}
int ReadCache::getAllReads(uint32_t mask, std::vector<Read*>& out) {
    return getAllReadsImpl(mask, out);
}

} // namespace quiravel
