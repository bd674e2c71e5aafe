// ReadCache: the read source of a run. The main cache is built once over all
// inputs and merges their headers into the one ReadFileHeader it owns. Each
// Walker reads through its own clone, which shares that header but reads the
// inputs through its own duplicate handles and region cursors with its own
// copies of the read filters. For the window the Walker sets, a cache holds
// the reads of all inputs on the current contig, merged in coordinate order,
// decoded into BAMReads and passed through the driver-level read filters as
// they enter; engines take them out by position with getReads. Unplaced
// reads are served in batches by fetchUnmapped.
//
// Reads belong to the cache: a pointer handed out stays valid until the
// window moves past the read's end or the contig changes. The cache recycles
// the BAMReads it made, so reading allocates nothing per read once its pools
// are warm.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "readdata/io/Locus.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

class BAMHandle;
class BAMRead;
class FAHandle;
class Read;
class ReadFilter;
class RawReadFilter;
class thread_coop;
struct bam1_t;

class ReadCache {
public:
    // The main cache over the open inputs (not owned; they must outlive the
    // cache). Takes ownership of the header modifiers (the vector is left
    // empty), merges the input headers and adds the modifiers' record
    // transforms to the raw filters. Throws RuntimeError when the headers do
    // not merge.
    ReadCache(const std::vector<BAMHandle*>& inputs, std::vector<ReadHeaderModifier*>& modifiers);
    explicit ReadCache(const std::vector<BAMHandle*>& inputs);
    virtual ~ReadCache();
    ReadCache(const ReadCache&) = delete;
    ReadCache& operator=(const ReadCache&) = delete;

    // A cache for one thread: shares the header, reads through duplicates of
    // the input handles, holds clones of the filters (read filters bound to
    // `ref`). Owned by the caller, who deletes it before the main cache.
    // Throws RuntimeError when an input cannot be re-opened.
    virtual ReadCache* clone(FAHandle* ref);

    // Main cache: every clone made from now on decompresses its inputs up to
    // `blocks` blocks ahead of its reading (negative: the QUIRAVEL_READ_AHEAD
    // setting, 4 by default; 0 turns it off). The blocks are inflated by one
    // thread of the cache's own, on a private task queue, that all clones
    // share; a reader on a task-queue worker (a Walker) that waits for a
    // block inflates queued blocks itself, so that the thread adds
    // decompression power without holding such a reader back. Call it before
    // the first clone is made, from the thread that deletes the cache.
    void startReadAhead(int blocks = -1);
    // Deletes the current read filters and takes the given ones (the vector
    // is left empty). Set the driver-level filters before cloning.
    void setReadFilters(std::vector<ReadFilter*>& filters);
    // Calls ReadFilter::finish on every read filter, in chain order: on a
    // clone when its Walker is done reading, on the main cache once every
    // clone is done and before the algorithms publish. Exceptions of the
    // filters go on.
    void finishReadFilters();
    // Appends a raw filter (owned) after those already present.
    void addRawFilter(RawReadFilter* filter);

    // Selects the contig of the following windows by name; the cache is
    // emptied when the contig changes. Null (and no contig) for a name the
    // merged dictionary lacks, such as "NO_COOR".
    const Contig* setContig(const char* name);
    // Starts the shard [start, end) of the current contig: the read filters
    // count the reads starting in it (ReadFilter::setCountRange). With read
    // filters, reads fetched ahead into the shard are dropped and fetched
    // again.
    void beginShard(Locus start, Locus end);
    // Moves the window to start (a start before the previous one empties the
    // cache) and fetches the current contig's reads up to end when end lies
    // beyond what was fetched so far.
    void advance(Locus start, Locus end);
    // Appends to out, in cache order, every cached read overlapping
    // [start, end) (a read whose end equals its start covers one base) whose
    // flag word has no bit of mask; reads ending at or before the window
    // start are deleted on the way. Returns the size of out.
    int getReads(Locus start, Locus end, uint32_t mask, std::list<Read*>& out);
    int getReads(Locus start, Locus end, uint32_t mask, std::vector<Read*>& out);
    // Appends every cached read whose flag word has no bit of mask.
    int getAllReads(uint32_t mask, std::list<Read*>& out);
    int getAllReads(uint32_t mask, std::vector<Read*>& out);
    // Drops the cached reads and takes up to n unplaced records of all inputs
    // (merged in record order) into the cache; the number taken, 0 once all
    // have been served.
    int fetchUnmapped(int n);
    // Records the inputs' indexes account for (CRAM inputs count 0).
    int64_t getInputSize() const;
    // Deletes every cached read; the window and fetched range start over.
    void clear();

    ReadFileHeader* getHeader() const { return header_; }
    // Records handed to the read-filter stage since the cache was made.
    uint64_t getReadCount() const { return readCount_; }
    int getContig() const { return contig_; }
    Locus getWindowStart() const { return windowStart_; }
    Locus getFetchedEnd() const { return fetchedEnd_; }
    bool isClone() const { return isClone_; }
    // The handles this cache reads: its duplicates for a clone, the header's
    // inputs otherwise.
    const std::vector<BAMHandle*>& getInputs() const { return isClone_ ? ownInputs_ : header_->inputs; }
    const std::vector<ReadFilter*>& getReadFilters() const { return readFilters_; }
    const std::vector<RawReadFilter*>& getRawFilters() const { return rawFilters_; }
    // Reads currently cached (for diagnostics and tests).
    size_t size() const { return slots_.size() - head_ - tombstones_; }

protected:
    struct CloneTag {};
    ReadCache(const ReadCache& src, FAHandle* ref, CloneTag);

private:
    struct Slot {
        Read* read;
        bool pooled; // a BAMRead of this cache's pool
    };
    struct Cursors; // the region cursors, one per input

    void createFetchStates();
    void buildContigTables();
    void fetch(Locus s, Locus e, Locus previousEnd);
    void takeRecord(bam1_t* r, int input, Locus& s);
    void addRecord(bam1_t* b, int input, bool placed);
    const ReadGroup* lookupReadGroup(const bam1_t* b, int input);
    void remapContigs(BAMRead* r, int input);
    BAMRead* makeRead(const bam1_t* b, const ReadGroup* rg, int extra);
    void release(Read* r, bool pooled);
    void push(Read* r, bool pooled);
    void removeAt(size_t k);
    void releaseAll();
    template <class C>
    int getReadsImpl(Locus start, Locus end, uint32_t mask, C& out);
    template <class C>
    int getAllReadsImpl(uint32_t mask, C& out);
    bool heapLess(int a, int b) const;
    void heapPush(int input);
    int heapPop();

    // Owned pieces, declared so that they are released in a safe order
    // (reads before cursors, cursors before the duplicate handles, all of
    // them before the header and the read-ahead thread).
    std::unique_ptr<thread_coop> ownedReadAhead_;
    std::unique_ptr<ReadFileHeader> ownedHeader_;
    std::vector<std::unique_ptr<ReadHeaderModifier>> modifiers_;
    std::vector<std::unique_ptr<BAMHandle>> ownedInputs_;
    std::vector<BAMHandle*> ownInputs_;
    std::unique_ptr<Cursors> cursors_;
    std::vector<std::unique_ptr<ReadFilter>> readFiltersOwned_;
    std::vector<ReadFilter*> readFilters_;
    std::vector<std::unique_ptr<RawReadFilter>> rawFiltersOwned_;
    std::vector<RawReadFilter*> rawFilters_;
    std::vector<std::unique_ptr<BAMRead>> spare_;

    ReadFileHeader* header_ = nullptr;
    thread_coop* readAhead_ = nullptr; // the main cache's read-ahead queue, null when off
    int readAheadBlocks_ = 0;
    bool isClone_ = false;
    int contig_ = -1;
    Locus windowStart_ = 0;
    Locus fetchedEnd_ = 0;
    uint64_t readCount_ = 0;

    // The cached reads in entry order: live entries from head_ on, removed
    // ones inside the range left as null (tombstones_ of them).
    std::vector<Slot> slots_;
    size_t head_ = 0;
    size_t tombstones_ = 0;

    std::vector<int> heap_;                           // inputs whose cursor has a record
    std::vector<std::vector<int32_t>> inputToMerged_; // per input: merged index of each own contig id
    bool tablesBuilt_ = false;
    const ReadGroup* lastRg_ = nullptr;
};

} // namespace quiravel
