// CramRef: the reference cache CRAM decoding draws its bases from, one per
// open FAHandle, shared by every CRAM handle opened against that reference.
//
// Two ways of serving a range:
//   - the range cache (default): a request is answered from a cached range
//     that covers it, or by reading at least cram_ref_cache_len_min bases;
//     ranges given back are purged once the cache grows past
//     cram_ref_cache_size entries or cram_ref_cache_total_len_max bases;
//   - whole contigs (cram_ref_preload, or a request for a whole contig): a
//     private one-thread loader reads each contig into one buffer in 8 MiB
//     pieces, and a request waits only until the bases it needs are in.
//
// Readers working in parallel take duplicates: a duplicate reads through its
// own copy of the FAHandle and caches ranges by itself, but hands
// whole-contig requests to its parent, so those buffers exist once.
//
// Locks: the registry mutex (also over every children set) before the
// statistics mutex; per object the cache mutex before the FASTA mutex. The
// loader takes the FASTA mutex alone, so it never blocks a waiting reader
// while it reads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quiravel {

class FAHandle;
class thread_coop;

class CramRef {
public:
    // Tuning read from the environment once, at start-up.
    struct Settings {
        int32_t cacheSize = 16;  // cram_ref_cache_size
        int32_t lenMin = 16384;  // cram_ref_cache_len_min
        int32_t totalLenMax = 0; // cram_ref_cache_total_len_max
        int32_t dumpstat = 0;    // cram_dumpstat
        int32_t preload = 0;     // cram_ref_preload
    };
    static void loadSettings();
    static const Settings& settings();
    // For tests: replaces the settings read at start-up.
    static void setSettings(const Settings& s);

    // The registered object of that FAHandle, made on first use.
    static CramRef* forReference(FAHandle* fa);
    // Destroys the object registered for that FAHandle, if any. Called once
    // by the FAHandle's owner after every CRAM handle of it is done.
    static void release(FAHandle* fa);

    // A new object over a copy of this one's FAHandle. Destroyed with this
    // object, or earlier by whoever made it (delete).
    CramRef* duplicate();
    ~CramRef();
    CramRef(const CramRef&) = delete;
    CramRef& operator=(const CramRef&) = delete;

    // Bases of the 0-based range [start, end) of contig `name`, upper case;
    // fewer when the contig ends first. Null when the range starts at or past
    // the contig's end or the FASTA read fails (range cache). Throws
    // RuntimeError without a FASTA, for an unknown contig, or when a
    // whole-contig load failed. `len`, when given, gets the number of bases
    // loaded so far on the whole-contig path.
    char* get(const char* name, int start, int end, int whole, int* len);
    // Gives back a pointer from the range cache; others are ignored.
    void put(char* p);
    // The contig's length; -1 for an unknown name.
    int length(const char* name);

    // Counters of this object.
    struct Counts {
        int64_t gets = 0, getsLength = 0, reads = 0, readsLength = 0, purges = 0;
    };
    Counts counts();
    // Entries in the range cache and their total length (for tests).
    size_t cachedEntries();
    int64_t cachedLength();

    // The statistics lines of the objects destroyed so far, one per FASTA
    // path; printed at exit when cram_dumpstat is set.
    static std::string statsText();

private:
    struct CacheEntry {
        std::string name;
        int32_t whole = 0;
        int32_t tid = 0;
        int32_t useCount = 0;
        int32_t start = 0;
        int32_t end = 0;
        int32_t contigLength = 0;
        char* bases = nullptr;
        std::future<void> loadDone;
        bool failed = false;
        std::string error;
    };
    struct Key {
        int32_t tid, start, end;
        bool operator<(const Key& o) const {
            if (tid != o.tid) return tid < o.tid;
            if (start != o.start) return start < o.start;
            return end < o.end;
        }
    };

    CramRef(FAHandle* fa, bool owns, CramRef* parent);
    // Under the registry mutex: destroys r and every object duplicated from
    // it.
    static void destroyLocked(CramRef* r);
    char* getPreloaded(const char* name, int start, int end, int* len);
    void purgeLocked();
    void setupReadAsyncLocked();
    void preloadAllLocked();
    void queueLoadLocked(CacheEntry* e);
    void reapLoadsLocked();
    void loadEntry(CacheEntry* e);
    void dropEntryLocked(std::multimap<Key, CacheEntry*>::iterator it);

    std::string name_;
    Counts counts_;
    FAHandle* fasta_ = nullptr;
    bool ownsFasta_ = false;
    std::mutex cacheMutex_;
    std::mutex fastaMutex_;
    int64_t cachedLength_ = 0;
    std::set<CramRef*> children_;
    std::multimap<Key, CacheEntry*> cache_;
    std::multimap<char*, CacheEntry*> handedOut_;
    CramRef* parent_ = nullptr;
    bool unlinked_ = false; // out of the registry's sets already
    bool asyncMode_ = false;
    std::condition_variable loaded_;
    std::unique_ptr<thread_coop> loader_;
    std::vector<CacheEntry*> contigEntries_;
    std::set<CacheEntry*> pendingLoads_;
};

// The codec's way to its reference: bases of the 1-based range start..end
// (inclusive) of contig `name`, pointing at `start`; null when the range is
// past the contig or cannot be read. Never throws: a failure of the cache
// (unknown contig, failed load) is printed to standard error and its text
// goes to *err when given.
using RefHandle = CramRef;
char* get_ref(RefHandle* h, const char* name, int start, int end, int whole, int* len,
              std::string* err = nullptr);
void free_ref(RefHandle* h, char* p);
// The contig's length; -1 for an unknown name or no reference.
int get_ref_length(RefHandle* h, const char* name);

} // namespace quiravel
