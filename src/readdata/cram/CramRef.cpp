// The reference cache of CRAM decoding.
#include "readdata/cram/CramRef.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Env.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {

namespace {

constexpr int32_t kPiece = 8388608; // whole-contig loads go in 8 MiB pieces

// A local static is built on first use, which lets the initialiser that runs before main store
// settings without depending on the order of static objects.
CramRef::Settings& settingsStore() {
    static CramRef::Settings s;
    return s;
}

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

// Set while the registry is torn down at exit.
std::atomic<bool> tearingDown{false};

// The registered objects by FAHandle. The registry owns them: what a process
// never released is destroyed with the registry when the process ends,
// without a statistics row (only objects released while running report).
struct Registry {
    std::map<FAHandle*, CramRef*> byFasta;
    ~Registry() {
        // The flag goes up before the first release, so the destructors also keep quiet about
        // pieces still in use.
        tearingDown = true;
        while (!byFasta.empty()) CramRef::release(byFasta.begin()->first);
    }
};

std::map<FAHandle*, CramRef*>& registry() {
    static Registry r;
    return r.byFasta;
}

std::mutex& statsMutex() {
    static std::mutex m;
    return m;
}

// Keyed by the reference's path: objects of the same file add up in one row.
std::map<std::string, CramRef::Counts>& statsTable() {
    static std::map<std::string, CramRef::Counts> t;
    return t;
}

void printStats() {
    fputs(CramRef::statsText().c_str(), stderr);
}

// Read before main runs, so that a variable changed later changes nothing.
const bool kSettingsLoaded = [] {
    CramRef::loadSettings();
    return true;
}();

} // namespace

void CramRef::loadSettings() {
    Settings& s = settingsStore();
    s.cacheSize = Env::getInt("cram_ref_cache_size", 16);
    s.lenMin = Env::getInt("cram_ref_cache_len_min", 16384);
    s.totalLenMax = Env::getInt("cram_ref_cache_total_len_max", 0);
    s.dumpstat = Env::getInt("cram_dumpstat", 0);
    s.preload = Env::getInt("cram_ref_preload", 0);
    if (s.dumpstat) {
        // Both statics are created before the handler is registered. Exit work runs in reverse
        // order, so printStats finds them still alive.
        statsMutex();
        statsTable();
        static bool registered = false;
        // Keeps a second call of loadSettings from registering the printout twice.
        if (!registered) {
            registered = true;
            std::atexit(printStats);
        }
    }
}

const CramRef::Settings& CramRef::settings() {
    return settingsStore();
}

// No lock guards the store, so settings must be changed while no other thread is using a cache.
void CramRef::setSettings(const Settings& s) {
    settingsStore() = s;
}

std::string CramRef::statsText() {
    std::lock_guard<std::mutex> lock(statsMutex());
    std::string out;
    for (const auto& kv : statsTable()) {
        char line[512];
        snprintf(line, sizeof line, "CramRef stat: total %ld/%ld gets/len %ld/%ld reads/len %ld purges, %s\n",
                 static_cast<long>(kv.second.gets), static_cast<long>(kv.second.getsLength),
                 static_cast<long>(kv.second.reads), static_cast<long>(kv.second.readsLength),
                 static_cast<long>(kv.second.purges), kv.first.c_str());
        out += line;
    }
    return out;
}

// The path serves as the statistics key and lets forReference() notice that an address now belongs
// to another file.
CramRef::CramRef(FAHandle* fa, bool owns, CramRef* parent) : fasta_(fa), ownsFasta_(owns), parent_(parent) {
    if (fa) name_ = fa->path;
}

// The caller holds the registry mutex. The object and all its descendants are gathered into one
// list and cut loose from each other before the first delete.
void CramRef::destroyLocked(CramRef* r) {
    // Whatever is destroyed here is unlinked here: the destructors must not
    // take the registry mutex again.
    std::vector<CramRef*> doomed{r};
    // The loop uses an index because the list grows while it is walked, which could invalidate
    // iterators.
    for (size_t i = 0; i < doomed.size(); ++i) {
        CramRef* x = doomed[i];
        x->unlinked_ = true;
        x->parent_ = nullptr;
        doomed.insert(doomed.end(), x->children_.begin(), x->children_.end());
        x->children_.clear();
    }
    // Children stand behind their parents in the list, so going backwards deletes them first.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) delete *it;
}

// Returns the one object shared by all callers with this handle; the registry owns it until
// release(). A null handle is accepted and gets an object whose lookups throw.
CramRef* CramRef::forReference(FAHandle* fa) {
    std::lock_guard<std::mutex> lock(registryMutex());
    CramRef*& r = registry()[fa];
    // A handle closed without release() may leave its object behind for a
    // later handle at the same address: one of another file is not reused.
    if (r && fa && r->name_ != fa->path) {
        destroyLocked(r);
        r = nullptr;
    }
    if (!r) r = new CramRef(fa, false, nullptr);
    return r;
}

void CramRef::release(FAHandle* fa) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(fa);
    if (it == registry().end()) return;
    CramRef* r = it->second;
    // Removed from the map first, so the registry holds no pointer to an object being destroyed.
    registry().erase(it);
    destroyLocked(r);
}

// The duplicate has its own copy of the handle and its own cache of pieces, but gets whole contigs
// from its parent. It must not be used after the parent is gone, since destroying the parent
// destroys it too.
CramRef* CramRef::duplicate() {
    std::unique_ptr<FAHandle> copy(fasta_ ? new FAHandle(*fasta_) : nullptr);
    auto* d = new CramRef(copy.release(), true, this);
    std::lock_guard<std::mutex> lock(registryMutex());
    children_.insert(d);
    return d;
}

CramRef::~CramRef() {
    if (!tearingDown) {
        std::lock_guard<std::mutex> lock(statsMutex());
        Counts& row = statsTable()[name_];
        row.gets += counts_.gets;
        row.getsLength += counts_.getsLength;
        row.reads += counts_.reads;
        row.readsLength += counts_.readsLength;
        row.purges += counts_.purges;
    }
    // Leave the parent's set and take the children out, under the registry
    // mutex; release() has done both already for what it destroys.
    std::set<CramRef*> children;
    // An unlinked object may be destroyed by a caller that holds the registry mutex already;
    // locking again would deadlock.
    if (!unlinked_) {
        std::lock_guard<std::mutex> lock(registryMutex());
        if (parent_) parent_->children_.erase(this);
        children.swap(children_);
        for (CramRef* c : children) {
            c->parent_ = nullptr;
            // Tells the child's destructor that it has no parent set to leave and needs no lock.
            c->unlinked_ = true;
        }
    }
    for (CramRef* c : children) delete c;
    for (auto& kv : cache_) {
        CacheEntry* e = kv.second;
        // A piece still in use is reported and freed all the same, so pointers from get() end with
        // the object.
        if (e->useCount > 0 && !tearingDown)
            fprintf(stderr, "ref %d:%d-%d refcnt %d\n", e->tid, e->start, e->end, e->useCount);
        free(e->bases);
        delete e;
    }
    cache_.clear();
    if (loader_) {
        // Every load ends (each task only reads); then the thread is joined.
        for (CacheEntry* e : contigEntries_)
            if (e && e->loadDone.valid()) e->loadDone.wait();
        // The loader thread must be finished before the buffers it writes into are freed.
        loader_->shutdown();
        loader_.reset();
        for (CacheEntry* e : contigEntries_)
            if (e) {
                free(e->bases);
                delete e;
            }
    }
    // Comes last because the loads above read through this handle.
    if (ownsFasta_) delete fasta_;
}

// Returns -1 for a contig the index does not have; a missing reference throws.
int CramRef::length(const char* name) {
    if (!fasta_) throw RuntimeError(err_fmt("CramRef: Missing reference\n"));
    const FAHandle::IndexEntry* e = fasta_->getEntry(name);
    return e ? static_cast<int>(e->length) : -1;
}

CramRef::Counts CramRef::counts() {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    return counts_;
}

size_t CramRef::cachedEntries() {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    return cache_.size();
}

int64_t CramRef::cachedLength() {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    return cachedLength_;
}

// The range is 0-based and half-open, and the result points at base start. Whole-contig requests
// go to getPreloaded(); others are served from cached pieces, and there len is left untouched.
// Each pointer should be given back through put(). A failed read or allocation on the piece route
// gives null.
char* CramRef::get(const char* name, int start, int end, int whole, int* len) {
    const Settings& st = settings();
    bool async;
    {
        // The lock ends with this block because getPreloaded() takes the same mutex itself.
        std::lock_guard<std::mutex> lock(cacheMutex_);
        async = whole || asyncMode_ || st.preload;
    }
    if (async) return getPreloaded(name, start, end, len);
    if (!fasta_) throw RuntimeError(err_fmt("CramRef: Missing reference\n"));
    const FAHandle::IndexEntry* ie = fasta_->getEntry(name);
    if (!ie) throw RuntimeError(err_msg("CramRef: Unknow reference %s\n", name));
    const int32_t tid = ie->order;
    const int32_t contigLength = static_cast<int32_t>(ie->length);
    std::lock_guard<std::mutex> lock(cacheMutex_);
    counts_.gets += 1;
    counts_.getsLength += end - start;
    // A covering entry, or the one reaching furthest past `start`.
    CacheEntry* partial = nullptr;
    // Entries are walked in key order from the contig's first one, and the walk stops at the first
    // that starts past the request.
    for (auto it = cache_.lower_bound(Key{tid, INT32_MIN, INT32_MIN}); it != cache_.end(); ++it) {
        CacheEntry* e = it->second;
        if (e->tid != tid || e->start > start) break;
        if (e->end >= end) {
            e->useCount += 1;
            // For a piece covering 1000 to 17384 and a request of 2000 to 3000, the pointer is
            // 1000 bases into the buffer.
            char* p = e->bases + (start - e->start);
            handedOut_.emplace(p, e);
            return p;
        }
        if (e->end > start && (!partial || e->end > partial->end)) partial = e;
    }
    if (partial) partial->useCount += 1; // kept through the purge
    // Done before the new piece is added, so that piece is not counted. With a totalLenMax of 0,
    // any cached length triggers the purge on a miss.
    if (cache_.size() > static_cast<size_t>(std::max(st.cacheSize, 0)) || cachedLength_ > st.totalLenMax)
        purgeLocked();
    // With lenMin 16384, a request of 1000 to 1100 on a contig of 50000 loads 16384 bases; on a
    // contig of 5000 it loads the remaining 4000. A start at or past the contig's end gives 0, and
    // null is returned.
    const int32_t t = std::min(std::max(st.lenMin, end - start), std::max(contigLength - start, 0));
    if (t <= 0) {
        if (partial) partial->useCount -= 1;
        return nullptr;
    }
    char* buf = static_cast<char*>(malloc(static_cast<size_t>(t)));
    if (!buf) {
        if (partial) partial->useCount -= 1;
        return nullptr;
    }
    int32_t from = start;
    if (partial) {
        from = partial->end;
        // Bases already held are copied and the rest is read. With a piece of 0 to 16384 and a
        // request of 16000 to 18000, 384 bases are copied and the file is read from 16384 to
        // 32384.
        memcpy(buf, partial->bases + (start - partial->start), static_cast<size_t>(partial->end - start));
        partial->useCount -= 1;
    }
    int got;
    {
        // Taken while cacheMutex_ is held. No code may take cacheMutex_ while holding this one, or
        // the two orders could deadlock; loadEntry() keeps them apart for that reason.
        std::lock_guard<std::mutex> flock(fastaMutex_);
        got = fasta_->fetch(name, from, start + t, buf + (from - start));
    }
    // An empty result is no error when the copied part already reaches the end. On a contig of
    // 5000, a piece of 1000 to 5000 and a request of 2000 to 6000 leave nothing to read.
    if (got <= 0 && from < start + t) {
        free(buf);
        return nullptr;
    }
    counts_.reads += 1;
    counts_.readsLength += std::max(got, 0);
    auto* e = new CacheEntry;
    e->tid = tid;
    e->start = start;
    e->end = start + t;
    // True only for a piece that starts at 0 and reaches the contig's end; put() drops such a
    // piece at its last use.
    e->whole = t == contigLength ? 1 : 0;
    e->useCount = 1;
    e->bases = buf;
    cache_.emplace(Key{tid, e->start, e->end}, e);
    cachedLength_ += t;
    handedOut_.emplace(buf, e);
    return buf;
}

void CramRef::put(char* p) {
    if (!p) return;
    std::lock_guard<std::mutex> lock(cacheMutex_);
    auto h = handedOut_.find(p);
    // Pointers from getPreloaded() are not registered here, so giving them back does nothing and
    // the whole contigs stay loaded.
    if (h == handedOut_.end()) return;
    CacheEntry* e = h->second;
    handedOut_.erase(h);
    e->useCount -= 1;
    if (e->whole && e->useCount == 0) {
        auto range = cache_.equal_range(Key{e->tid, e->start, e->end});
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == e) {
                cachedLength_ -= e->end - e->start;
                free(e->bases);
                delete e;
                cache_.erase(it);
                break;
            }
    }
    // Tests the number of pieces, not their total length. With a cacheSize of 16 the 17th piece
    // triggers it.
    if (cache_.size() > static_cast<size_t>(std::max(settings().cacheSize, 0))) purgeLocked();
}

// The caller holds cacheMutex_. Unused pieces go in key order, not by age, and those in use are
// skipped. At least one unused piece is freed if there is one; then it stops once the length fits.
// With a limit of 30000 and three unused pieces of 16384, two are freed.
void CramRef::purgeLocked() {
    const int64_t maxLen = settings().totalLenMax;
    for (auto it = cache_.begin(); it != cache_.end();) {
        CacheEntry* e = it->second;
        if (e->useCount > 0) {
            ++it;
            continue;
        }
        cachedLength_ -= e->end - e->start;
        free(e->bases);
        delete e;
        it = cache_.erase(it);
        counts_.purges += 1;
        if (cachedLength_ <= maxLen) break;
    }
}

// ---------------------------------------------------------------------------
// Whole contigs, loaded by a private thread

void CramRef::setupReadAsyncLocked() {
    // One slot per contig in index order, so an entry's order is its position here. Null means the
    // contig has not been requested yet.
    contigEntries_.assign(fasta_->index().names.size(), nullptr);
    loader_ = std::make_unique<thread_coop>();
    loader_->start(nullptr);
    // From now on get() takes the whole-contig route also for callers that ask for a small range.
    asyncMode_ = true;
}

void CramRef::queueLoadLocked(CacheEntry* e) {
    // Settles finished loads first, so the pending set does not keep growing with them.
    reapLoadsLocked();
    pendingLoads_.insert(e);
    e->loadDone = loader_->submit([this, e] { loadEntry(e); });
}

void CramRef::reapLoadsLocked() {
    for (auto it = pendingLoads_.begin(); it != pendingLoads_.end();) {
        CacheEntry* e = *it;
        if (e->end == e->contigLength || e->failed) {
            // A load that has stored its last piece or its failure does not take cacheMutex_
            // again, so waiting with the mutex held does not block it.
            e->loadDone.wait();
            it = pendingLoads_.erase(it);
        } else {
            ++it;
        }
    }
}

void CramRef::preloadAllLocked() {
    // Filled slots mean the setup has been done, so later requests return at once.
    if (!contigEntries_.empty()) return;
    fprintf(stderr, "CramRef preloads all references\n");
    setupReadAsyncLocked();
    const auto& names = fasta_->index().names;
    for (size_t i = 0; i < names.size(); ++i) {
        const FAHandle::IndexEntry* ie = fasta_->getEntry(names[i].c_str());
        auto* e = new CacheEntry;
        e->name = names[i];
        e->tid = static_cast<int32_t>(i);
        e->contigLength = static_cast<int32_t>(ie->length);
        // At least one byte is requested, because malloc(0) may return null.
        e->bases = static_cast<char*>(malloc(std::max<size_t>(1, ie->length)));
        contigEntries_[i] = e;
        queueLoadLocked(e);
    }
}

// Runs as a task of the loader. A contig of 20000000 bases takes three pieces, ending at 8388608,
// 16777216 and 20000000. The end is published after each, so requesters of early bases need not
// wait for the whole contig.
void CramRef::loadEntry(CacheEntry* e) {
    const int32_t pieces = std::max<int32_t>(1, (e->contigLength + kPiece - 1) / kPiece);
    for (int32_t i = 1; i <= pieces; ++i) {
        const int32_t from = (i - 1) * kPiece;
        // Computed in 64 bits because i * kPiece reaches 2^31 at piece 256; the minimum brings it
        // back into range.
        const int32_t to = std::min<int64_t>(e->contigLength, static_cast<int64_t>(i) * kPiece);
        int got = 0;
        {
            std::lock_guard<std::mutex> flock(fastaMutex_);
            // An empty contig has nothing to read and counts as a success.
            got = to > from ? fasta_->fetch(e->name.c_str(), from, to, e->bases + from) : 1;
        }
        // Locked after the file mutex is released, so requesters can use the cache during a slow
        // read.
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (got <= 0) {
            // Kept for the requesters: each of them throws, naming the contig.
            fprintf(stderr, "Failed to fetch reference %s:%d-%d\n", e->name.c_str(), 1, e->contigLength);
            // The end stays at the last good piece, so ranges before the failure can still be
            // served.
            e->failed = true;
            e->error = err_msg("Failed to fetch reference %s:%d-%d\n", e->name.c_str(), 1, e->contigLength);
            loaded_.notify_all();
            return;
        }
        counts_.reads += 1;
        e->end = to;
        loaded_.notify_all();
    }
}

char* CramRef::getPreloaded(const char* name, int start, int end, int* len) {
    // Passed up to the topmost object, so all duplicates share one copy of each contig and its
    // counts are kept there.
    if (parent_) return parent_->getPreloaded(name, start, end, len);
    if (!fasta_) throw RuntimeError(err_fmt("CramRef: Missing reference\n"));
    const FAHandle::IndexEntry* ie = fasta_->getEntry(name);
    if (!ie) throw RuntimeError(err_msg("CramRef: Unknow reference %s\n", name));
    std::unique_lock<std::mutex> lock(cacheMutex_);
    counts_.gets += 1;
    counts_.getsLength += end - start;
    if (settings().preload)
        preloadAllLocked();
    else if (contigEntries_.empty())
        setupReadAsyncLocked();
    const size_t tid = static_cast<size_t>(ie->order);
    CacheEntry*& slot = contigEntries_[tid];
    // The first request queues the load; later ones find the entry and wait on it.
    if (!slot) {
        auto* e = new CacheEntry;
        e->name = name;
        e->tid = static_cast<int32_t>(tid);
        e->contigLength = static_cast<int32_t>(ie->length);
        e->bases = static_cast<char*>(malloc(std::max<size_t>(1, ie->length)));
        slot = e;
        queueLoadLocked(e);
    }
    CacheEntry* e = slot;
    // The wait ends at the contig's end, whatever was asked beyond it.
    const int32_t want = std::min(end, e->contigLength);
    // The wait gives up cacheMutex_, which the loader needs to publish its pieces. A request
    // ending at 9000000 is released when the second piece is in.
    loaded_.wait(lock, [&] { return e->end >= want || e->failed; });
    // A failure matters only to a range that was not loaded before it.
    if (e->failed && e->end < want) throw RuntimeError(e->error);
    // This is how far the contig is loaded, counted from its first base and not from start; it may
    // still be short of the contig's end.
    if (len) *len = e->end;
    e->useCount += 1;
    return e->bases + start;
}

// ---------------------------------------------------------------------------
// The plain functions of the codec

char* get_ref(RefHandle* h, const char* name, int start, int end, int whole, int* len, std::string* err) {
    try {
        // The codec counts from 1 with an inclusive end: 101 to 200 becomes 100 to 200 half-open,
        // which is 100 bases.
        char* p = h->get(name, start - 1, end, whole, len);
        if (!p && err) *err = "failed to read reference contig " + std::string(name);
        return p;
    } catch (const std::exception& e) {
        // Exceptions stop here. The caller sees null and the text without its trailing newlines,
        // while stderr gets the message as thrown.
        fputs(e.what(), stderr);
        if (err) {
            *err = e.what();
            while (!err->empty() && err->back() == '\n') err->pop_back();
        }
        return nullptr;
    }
}

void free_ref(RefHandle* h, char* p) {
    h->put(p);
}

// A missing reference and an unknown contig both come back as -1.
int get_ref_length(RefHandle* h, const char* name) {
    try {
        return h->length(name);
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace quiravel
