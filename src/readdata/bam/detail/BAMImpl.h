// BAMImpl: the BAM implementation of BAMHandle, reading and writing the BAM
// binary layout through a BGZF stream.
#pragma once

#include <cstdint>
#include <string>

#include "readdata/bam/BAMHandle.h"

namespace quiravel {

class BGZFHandle;

class BAMImpl : public BAMHandle {
public:
    class FetchState : public BAMHandle::FetchState {
    public:
        using BAMHandle::FetchState::FetchState;
    };

    explicit BAMImpl(const char* path, const char* format = "BAM");
    BAMImpl(IOHandle* io, const char* path, const char* format = "BAM");
    ~BAMImpl() override;

    void open(const char* mode) override;
    int close() override;
    BAMHandle* dup() override;
    void setAsync(thread_coop* pool, IOHandle::BlockCallback cb, void* cbData,
                  IOHandle::MemoryBudgetCallback budget) override;
    BAMHandle::FetchState* createFetchState() override;
    int readHeader() override;
    int writeHeader() override;
    int rewind() override;
    int seekToUnmapped() override;
    int bam_read1(bam1_t*& b) override;
    int writeRecord(bam1_t* b) override;
    int64_t tell() override;
    int seek(int64_t offset) override;
    int flush() override;
    void setIndex(BamIndexBase* index) override;
    int eofMarkerSize() const override { return 28; }
    std::string getIndexSuffix() const override { return ".bai"; }
    int64_t indexedRecordCount() const override;
    bool isBamFormat() const override { return true; }
    // Writes one record given as core fields and raw data; dataLen + 36, or
    // -1 (the stream's error is then in the stream, not yet in the handle).
    virtual int writeRawRecord(const bam1_t* core, int dataLen, const uint8_t* data);

    // Starts a new BGZF block when n more bytes would not fit the current
    // one; throws RuntimeError on failure.
    void reserve(int n);
    // Inflates up to `blocks` BGZF blocks ahead of the reading position as
    // tasks on `pool`, so that sequential decoding uses the pool's threads
    // (null or blocks < 1 turns it off). The stream's result.
    int setReadAhead(thread_coop* pool, int blocks) override;
    BGZFHandle* getStream() const { return bgzf_; }

    int swapBytes = 0;

protected:
    // Reads exactly n bytes; false on a short read or stream error.
    bool readFully(void* dst, size_t n);

    BGZFHandle* bgzf_ = nullptr;
    bool ownsHeader_ = false;
};

} // namespace quiravel
