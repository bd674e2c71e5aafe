// CRAMImpl: the CRAM implementation of BAMHandle for reading. Records are
// decoded slice by slice against the reference given with setReference (or a
// slice's embedded reference) and handed out as BAM records; region reads go
// through a CramIndex (.crai) and the shared region cursors.
//
// Positions (tell, seek, index chunks) are CRAM virtual offsets: the
// container's file offset << 16 | the slice's index in the container, always
// naming the slice of the next record to be read.
//
// The byte-level operations never throw: failures set the handle's error
// code and text ("Failed to read" messages are the callers'). CRAM output
// does not go through this handle: see CramWriter.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_io.h"

namespace quiravel {

class FAHandle;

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
    BAMHandle* dup() override;
    void setAsync(thread_coop*, IOHandle::BlockCallback, void*, IOHandle::MemoryBudgetCallback) override {}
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

private:
    // Set the handle's error; false and -1 for the two kinds of callers.
    bool fail(int code, const std::string& text);
    int failed(int code, const std::string& text);
    // Reads the next container with records and its compression header;
    // 1, 0 at the end of the file, -1 on error.
    int nextContainer();
    bool loadSlice(int k);
    bool fetchRef(int tid, int64_t start, int64_t end, std::string& out, std::string& err);

    std::unique_ptr<IOHandle> stream_;
    std::unique_ptr<FAHandle> ref_; // this handle's own reader of the reference
    int version_ = 0;
    int64_t dataStart_ = 0; // first container after the header
    std::string headerText_;
    bool ownsHeader_ = false;
    bool checkCrc_ = true;
    bool eofSeen_ = false;
    bool warnedEof_ = false;
    bool atEnd_ = false;
    int verbose_ = 0;

    CramDecodeContext ctx_;
    cram_container container_;
    bool haveContainer_ = false;
    std::vector<uint8_t> body_;
    std::unique_ptr<cram_compression_header> comp_;
    int slice_ = -1;  // the decoded slice's index in the container
    size_t next_ = 0; // next record of the decoded slice
    std::vector<cram_block> blocks_;
    CramSliceDecoder decoder_;
};

// True only when the file opens, holds at least 26 bytes and starts "CRAM".
bool isCramFile(const char* path);

} // namespace quiravel
