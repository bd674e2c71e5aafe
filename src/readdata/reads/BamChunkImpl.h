// BamChunkImpl: an alignment file handle restricted to one chunk of a chunk
// file. A chunk file is one BAM file whose records form several consecutive
// sorted runs behind a single header; a chunk runs from the position of its
// first record up to, not including, the position of the first record after
// it (BGZF virtual offsets, as the handle's tell() reports them).
//
// The handle wraps an ordinary BAM handle and stops reading at the chunk's
// end; every other operation is the wrapped handle's. Chunks of one file are
// opened on independent duplicates of the first chunk's byte stream, so
// each is read from its own position, and share its decoded header (the
// first chunk owns it: destroy it last).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/bam/BAMHandle.h"

namespace quiravel {

// A chunk file's name and its chunk boundaries: k + 1 offsets make k chunks.
using MultiChunkFileInfo = std::pair<std::string, std::vector<uint64_t>>;

class BamChunkImpl : public BAMHandle {
public:
    static constexpr uint64_t kNoLimit = ~0ull;

    // Opens `path` for reading by content (a file that does not open as BAM
    // throws) and reads its header; the whole file is the chunk. Throws
    // RuntimeError "Failed to read %s: %s\n" when the header cannot be read.
    static std::unique_ptr<BamChunkImpl> open(const std::string& path);

    // A new handle on the same file limited to [start, end), on a duplicate
    // of this handle's byte stream; null when this handle has no open stream.
    // Throws RuntimeError "Failed to re-open %s: %s\n" when the duplicate
    // fails, and as setRange does.
    std::unique_ptr<BamChunkImpl> reopen(uint64_t start, uint64_t end);

    // Limits the handle to [start, end) and seeks to start. Throws
    // RuntimeError "Failed to read %s: %s\n" ("corrupted or truncated") when
    // the seek fails.
    void setRange(uint64_t start, uint64_t end);

    uint64_t start() const { return start_; }
    uint64_t end() const { return end_; }

    // Reads the next record while the position is before the chunk's end; 0
    // at or past it.
    int bam_read1(bam1_t*& b) override;

    // The rest is the wrapped handle's.
    void open(const char* mode) override { inner_->open(mode); }
    int close() override { return inner_->close(); }
    BAMHandle* dup() override;
    int getError() const override { return inner_->getError(); }
    const char* getErrorMessage() const override { return inner_->getErrorMessage(); }
    void setAsync(thread_coop* pool, IOHandle::BlockCallback cb, void* cbData,
                  IOHandle::MemoryBudgetCallback budget) override {
        inner_->setAsync(pool, cb, cbData, budget);
    }
    FetchState* createFetchState() override { return inner_->createFetchState(); }
    int readHeader() override;
    int writeHeader() override { return inner_->writeHeader(); }
    int rewind() override { return inner_->rewind(); }
    int seekToUnmapped() override { return inner_->seekToUnmapped(); }
    int writeRecord(bam1_t* b) override { return inner_->writeRecord(b); }
    int64_t tell() override { return inner_->tell(); }
    int seek(int64_t offset) override { return inner_->seek(offset); }
    int flush() override { return inner_->flush(); }
    int eofMarkerSize() const override { return inner_->eofMarkerSize(); }
    std::string getIndexSuffix() const override { return inner_->getIndexSuffix(); }
    int64_t indexedRecordCount() const override { return inner_->indexedRecordCount(); }
    bool isBamFormat() const override { return inner_->isBamFormat(); }

private:
    BamChunkImpl(std::unique_ptr<BAMHandle> inner, const std::string& path);

    std::unique_ptr<BAMHandle> inner_;
    uint64_t start_ = 0;
    uint64_t end_ = kNoLimit;
};

} // namespace quiravel
