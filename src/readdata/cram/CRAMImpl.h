// CRAMImpl: the CRAM implementation of BAMHandle for reading. Records are
// decoded slice by slice against the reference given with setReference (or a
// slice's embedded reference) and handed out as BAM records; region reads go
// through a CramIndex (.crai) and the shared region cursors. Reference bases
// come from the CramRef of the FAHandle; each decoding borrows a duplicate of
// it, so that decodings in parallel never share a FASTA stream.
//
// Positions (tell, seek, index chunks) are CRAM virtual offsets: the
// container's file offset << 16 | the slice's index in the container, always
// naming the slice of the next record to be read.
//
// The byte-level operations never throw: failures set the handle's error
// code and text ("Failed to read" messages are the callers'). CRAM output
// does not go through this handle: see CramWriter.h.
//
// Slices are decoded ahead of the reader as tasks on a thread_coop once
// setAsync gives one: the reading thread reads containers in file order and
// queues their slices, a bounded number at a time, and hands the records out
// in file order, so the records are the same at any thread count. Without a
// pool each slice is decoded when its first record is wanted.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_io.h"

namespace quiravel {

class FAHandle;
class CramRef;

class CRAMImpl : public BAMHandle {
public:
    explicit CRAMImpl(const char* path);
    ~CRAMImpl() override;

    // Opens for reading ("r"); throws RuntimeError "Failed to open cram file
    // ..." when the file cannot be opened or is not a readable CRAM file.
    void open(const char* mode) override;
    int close() override;
    void setReference(FAHandle* ref) override;
    // The read options verbose, decode_md, ignore_md5 and ignore_crc32, each
    // a whole decimal number (empty: 1); bam_compression and async_pool_mem
    // are accepted and ignored. Throws InvalidArgument for an unknown key or
    // a bad value; returns true.
    bool setOptions(const std::map<std::string, std::string>& opts) override;
    // The help topic of the read options, to standard error.
    static void printReadOptionsHelp();
    // Refuses, as InvalidArgument, an unknown key of --cram_read_options or
    // a switch set to anything but 1 or 0, whatever the inputs are.
    static void checkReadOptions(const std::map<std::string, std::string>& opts);
    BAMHandle* dup() override;
    // With a pool, decodes slices ahead as tasks on it (at most twice its
    // thread count, at least two, in flight); null goes back to decoding on
    // the reading thread, after waiting for the slices queued on the pool:
    // call it so before the pool ends. The callbacks belong to writers and
    // are unused.
    void setAsync(thread_coop* pool, IOHandle::BlockCallback, void*, IOHandle::MemoryBudgetCallback) override;
    FetchState* createFetchState() override;
    int readHeader() override;
    int writeHeader() override;
    int rewind() override;
    int seekToUnmapped() override;
    int bam_read1(bam1_t*& b) override;
    int writeRecord(bam1_t* b) override;
    int64_t tell() override;
    int seek(int64_t offset) override;
    int flush() override { return 0; }
    void setIndex(BamIndexBase* index) override;
    int eofMarkerSize() const override { return 38; }
    std::string getIndexSuffix() const override { return ".crai"; }
    int64_t indexedRecordCount() const override { return 0; }
    bool isBamFormat() const override { return false; }

    int version() const { return version_; }
    // Whether the file's last bytes are the end-of-file container of its version.
    bool endsWithEofContainer();

private:
    // One container as read from the file: header, body and compression
    // header, shared by the decodings of its slices.
    struct Container {
        cram_container hdr;
        std::vector<uint8_t> body;
        cram_compression_header comp;
        int64_t end() const { return hdr.file_offset + hdr.header_size + hdr.length; }
    };
    // The .crai entry of the slice at this virtual position, when the index
    // is a .crai and names one; null otherwise.
    const CramIndex::Entry* indexedSlice(int64_t fileOff, int k) const;
    // After a seek through a .crai: the slice found there must be the one the
    // index describes (its reference and start); otherwise the index is stale.
    int refuseStaleIndex();
    bool sliceMatches(const Container& c, int k, const CramIndex::Entry& e) const;
    // One slice, queued or decoded; reused from slice to slice so that its
    // record buffers stay allocated.
    struct Slice {
        std::shared_ptr<const Container> c;
        int k = 0;
        bool ok = false;
        bool pending = false; // a task is decoding it
        bool decoded = false; // decodeSlice has run (ok and err hold)
        // Records were handed out by exchanging buffers with the caller's:
        // reading the slice again needs it decoded again.
        bool handedOut = false;
        std::string err;
        std::future<void> done;
        std::vector<cram_block> blocks;
        CramSliceDecoder decoder;
    };

    // Set the handle's error; false and -1 for the two kinds of callers.
    bool fail(int code, const std::string& text);
    int failed(int code, const std::string& text);
    // Reads the next container with slices and its compression header into
    // `out`; 1, 0 at the end of the file, -1 on error (-2 when its record
    // counter says records before it are missing).
    int nextContainer(std::shared_ptr<const Container>& out);
    // Queues slices until the window is full or the file ends; false once
    // reading the file failed (the error is set).
    bool fillAhead();
    void schedule(std::unique_ptr<Slice> s);
    // Decodes slice s->k of s->c; touches only s and what is read-only while
    // records are read, so it may run on any thread.
    void decodeSlice(Slice& s) const;
    // Wait for every queued task, then drop the queued slices (dropAhead)
    // and the current one too (drain).
    void dropAhead();
    // Waits for the task decoding s; a task that threw fails the slice.
    void collect(Slice& s);
    void drain();
    std::unique_ptr<Slice> takeSlice();
    bool fetchRef(int tid, int64_t start, int64_t end, std::string& out, std::string& err);

    std::unique_ptr<IOHandle> stream_;
    // The reference cache of the reference, and its duplicates that
    // decodings borrow one at a time (owned; deleted at close).
    CramRef* cramRef_ = nullptr;
    std::mutex refMutex_;
    std::vector<CramRef*> refFree_;
    void dropDuplicates();
    int version_ = 0;
    int64_t dataStart_ = 0; // first container after the header
    std::string headerText_;
    bool ownsHeader_ = false;
    bool checkCrc_ = true;
    int64_t fileSize_ = -1; // bytes in the file, -1 when unknown (bounds what a container may take)
    // The record counter the next container may start at, at most: the
    // records read so far from where reading began (from the first
    // container: 0 before it; -1 when unknown, after a seek elsewhere).
    int64_t nextRecord_ = -1;
    bool eofSeen_ = false;
    bool warnedEof_ = false;
    bool atEnd_ = false;
    int verbose_ = 0;

    CramDecodeContext ctx_;
    thread_coop* pool_ = nullptr;
    size_t window_ = 1; // slices queued ahead of the current one
    // The container whose slices are being queued and its next slice; the
    // stream stands at its end.
    std::shared_ptr<const Container> sched_;
    int schedK_ = 0;
    bool fileDone_ = false;  // the stream gave its last container
    bool fileError_ = false; // reading the stream failed; error set
    std::deque<std::unique_ptr<Slice>> ahead_;
    std::vector<std::unique_ptr<Slice>> spare_;
    // Reading statistics (containers, slices, records; slices read again
    // from their start by a seek, unread records of slices a seek left); a
    // clone adds its own into its source's when closed, printed by the
    // source's close when cram_dumpstat is set. Records passed over before a
    // region are the cursors' `stats.skipped`.
    std::atomic<int64_t> statContainers_{0}, statSlices_{0}, statReads_{0}, statRewinds_{0}, statDropped_{0};
    CRAMImpl* statParent_ = nullptr;
    std::unique_ptr<Slice> cur_; // the slice records are handed out from
    size_t next_ = 0;            // next record of cur_
};

// True only when the file opens, holds at least 26 bytes and starts "CRAM".
bool isCramFile(const char* path);

} // namespace quiravel
