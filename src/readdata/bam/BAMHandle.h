// BAMHandle: one opened alignment file (BAM, or CRAM once that reader
// exists), carrying its header, its index, an error code and text, statistics
// counters, and the factory of region cursors (FetchState) through which
// records are read by genomic region.
//
// The byte-level operations (readHeader, bam_read1, writeRawRecord, ...)
// never throw: they return a negative result and keep an error code and text
// in the handle. The cursors and the factory turn failures into exceptions.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BamIndex.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {

class FAHandle;
class thread_coop;

// Error codes of the BAM handles (bit values).
enum : int {
    BAM_ERR_HEADER = 32,      // "Invalid BAM header"
    BAM_ERR_TRUNCATED = 64,   // "corrupted or truncated"
    BAM_ERR_TID = 128,        // "out of bound tid"
    BAM_ERR_EMPTY_NAME = 256, // "empty query name" / "output empty query name"
    BAM_ERR_INDEX = 512,      // the attached index does not fit the header
    BAM_ERR_POS = 1024,       // "position out of range"
    BAM_ERR_TAG = 2048        // "malformed tags"
};

// Statistics counted by the region cursors and the read cache.
struct BamHandleStats {
    int64_t fills = 0;   // cursor queries
    int64_t seeks = 0;   // cursor seeks that moved the position
    int64_t fseeks = 0;  // ... of which changed the compressed block
    int64_t records = 0; // records read by cursors
    int64_t skipped = 0; // records read and passed over before a region
    int64_t dropped = 0; // records read past a region's end, cached reads discarded
    int64_t fetched = 0; // reads handed out by the read cache
};

class BAMHandle {
public:
    // A region cursor: reads the records of one region through the index,
    // passing over records before it and stopping at the first one past it.
    // After query() and each next(), `current` is the record the cursor stands
    // on (null: the region is exhausted). A query that starts where the
    // previous one ended (same contig, fetchedTo = previous end) reads on
    // without an index lookup or seek.
    class FetchState : public BamChunkHolder {
    public:
        explicit FetchState(BAMHandle* handle);
        FetchState(const FetchState&) = delete;
        FetchState& operator=(const FetchState&) = delete;

        // tid < 0 stands on the unplaced records; repeated such queries hand
        // them out batch after batch.
        virtual void query(int tid, uint32_t start, uint32_t end, uint32_t fetchedTo);
        virtual int seek(uint64_t offset);
        virtual ~FetchState();

        void next();
        // Gives the current record back (requires last to be null).
        void clear();
        // Reads on to the next record inside the region; true when found.
        bool fill();

        BAMHandle* handle = nullptr;
        bam1_t* current = nullptr;
        bam1_t* last = nullptr;
        int tid = 0;
        int start = -1;
        int end = -1;
        int fetchedTo = -1;
        int chunk = -1;
        bool openEnded = false;

    protected:
        // <0 before the region, 0 inside, >0 past it.
        int regionTest(const bam1_t* b) const;
        // Throws when a placed record read straight after another comes
        // before it: such a file would lose records without a word.
        void checkOrder(const bam1_t* b);
        // The last placed record read without a seek in between (tid -1:
        // none).
        int seqTid_ = -1;
        int seqPos_ = 0;
        bool fillUnplaced();
        [[noreturn]] void throwReadError();
    };

    BAMHandle(const char* path, const char* format);
    BAMHandle(IOHandle* io, const char* path, const char* format);
    BAMHandle(const BAMHandle&) = delete;
    BAMHandle& operator=(const BAMHandle&) = delete;
    virtual ~BAMHandle();

    // Opens the stream: throws RuntimeError when the file cannot be opened.
    virtual void open(const char* mode) = 0;
    virtual int close() = 0;
    virtual void setReference(FAHandle* ref) { reference_ = ref; }
    // Format options by key (the CRAM read options); the BAM handles take none.
    virtual bool setOptions(const std::map<std::string, std::string>&) { return true; }
    // An independent reader of the same file sharing the index and the
    // header; delete it before its parent.
    virtual BAMHandle* dup() = 0;
    virtual int getError() const { return errorCode_; }
    virtual const char* getErrorMessage() const { return errorText_.c_str(); }
    virtual void setAsync(thread_coop* pool, IOHandle::BlockCallback cb, void* cbData,
                          IOHandle::MemoryBudgetCallback budget) = 0;
    // Readers: decompress up to `blocks` blocks ahead of the reading position
    // as tasks on `pool` (null or blocks < 1 turns it off). 1 when set, 0 for
    // a handle that does not read ahead this way, -1 on failure.
    virtual int setReadAhead(thread_coop* /*pool*/, int /*blocks*/) { return 0; }
    // A new cursor over this handle, owned by the caller.
    virtual FetchState* createFetchState() = 0;
    virtual int readHeader() = 0;
    virtual int writeHeader() = 0;
    virtual int rewind() = 0;
    virtual int seekToUnmapped() = 0;
    // Reads one record into b (allocated when null): block size + 4, 0 at the
    // end of the file, -1 on error.
    virtual int bam_read1(bam1_t*& b) = 0;
    virtual int writeRecord(bam1_t* b) = 0;
    virtual int64_t tell() = 0;
    virtual int seek(int64_t offset) = 0;
    virtual int flush() = 0;
    // Attaches an index, which the handle then owns.
    virtual void setIndex(BamIndexBase* index);
    // Stores a header; ownership unchanged.
    virtual void setHeader(bam_header_t* h) { header_ = h; }
    virtual int eofMarkerSize() const = 0;
    virtual std::string getIndexSuffix() const = 0;
    virtual int64_t indexedRecordCount() const = 0;
    virtual bool isBamFormat() const = 0;

    // Opens an input by content as BAM or CRAM; with withIndex its index is
    // loaded and attached. The header is not read here.
    static std::unique_ptr<BAMHandle> open(const char* path, FAHandle* ref, bool withIndex);
    // Opens a BAM part file this run wrote itself, to copy it on: unlike an
    // input it is not registered with RunInputs, since the part is deleted
    // and its inode may come back as another output of the run.
    static std::unique_ptr<BAMHandle> openOwnPart(const char* path);
    // `failure` (the message of an index load that found no index file)
    // followed by a line naming every index name tried and what to do:
    // index the input, or first sort it (its @HD SO is not coordinate) or
    // convert it (SAM text cannot be indexed).
    static std::string explainMissingIndex(const std::string& failure, BAMHandle& handle,
                                           const std::vector<std::string>& tried);
    // A reference handle is going away: drops CRAM data kept for it.
    static void releaseReference(FAHandle* ref);
    // The CRAM reader lies in an area above this one and registers its
    // opener here at start-up: it answers null for a file that is not CRAM.
    using CramOpener = std::unique_ptr<BAMHandle> (*)(const char* path, FAHandle* ref, bool withIndex);
    static void registerCramOpener(CramOpener opener);
    // The CRAM reader's hook behind releaseReference, registered with it.
    using ReferenceReleaser = void (*)(FAHandle* ref);
    static void registerReferenceReleaser(ReferenceReleaser releaser);

    // The header, read first when none is held; null when reading fails.
    bam_header_t* getHeader();
    BamIndexBase* getIndex() const { return index_; }
    FAHandle* getReference() const { return reference_; }
    const std::string& getPath() const { return path_; }
    // The path as messages show it: a URL without its credentials.
    const std::string& shownPath() const { return shownPath_; }
    const std::string& getFormat() const { return format_; }

    BamHandleStats stats;

protected:
    void setError(int code, const char* text) {
        errorCode_ = code;
        errorText_ = text;
    }
    // The stream's error word and text become the handle's.
    void copyStreamError(IOHandle* s);

    std::string path_;
    std::string shownPath_;
    std::string format_;
    bam_header_t* header_ = nullptr;
    BamIndexBase* index_ = nullptr;
    bool ownsIndex_ = false;
    FAHandle* reference_ = nullptr;
    IOHandle* io_ = nullptr;
    int errorCode_ = 0;
    std::string errorText_;
    BamHandleStats* statsParent_ = nullptr;
};

} // namespace quiravel
