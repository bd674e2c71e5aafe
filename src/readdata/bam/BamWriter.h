// BamWriter: the BAM implementation of ReadWriter (ReadWriter.h), which
// writes one BGZF-compressed BAM file and, when asked, its .bai index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/BamIndex.h" // BamIndexData, BIEntry
#include "readdata/bam/ReadWriter.h"

namespace quiravel {

class BAMImpl;
class IOHandle;
class AbandonableIOHandle;
class OutputFile;

class BamWriter : public ReadWriter {
public:
    BamWriter(const std::string& name, const ReadWriterOptions& options);
    // Without doneBam() the output is abandoned: no end-of-file block, no
    // index, and a regular file is removed.
    ~BamWriter() override;

    void open(const char* path, bam_header_t* header, int writeHeader, int index) override;
    int doneBam() override;
    int write(bam1_t* record) override;
    void setThreadPool(thread_coop* coop) override;

    // Opens a BAM output on `path` ("-": standard output) or, when `io` is
    // given, on that stream (taken over). With writeHeader and a header, the
    // header is written; with index as well, the index and its builder are
    // created, the builder starting at the offset just after the header.
    // Throws RuntimeError when the header cannot be written or a contig is
    // too long for a .bai. Shared with ParallelBamWriter.
    static std::unique_ptr<BAMImpl> openOutput(IOHandle* io, const std::string& path, bam_header_t* header,
                                               int writeHeader, int level, const std::string& indexName,
                                               int index, std::unique_ptr<BamIndex>& bamIndex,
                                               std::unique_ptr<BamIndexHelper>& indexHelper);
    // Merges a part's index data into `helper` with every virtual offset moved
    // by `shift`. Null data does nothing. Throws RuntimeError "Failed to add
    // read to bam index\n" for an entry beyond the index's range.
    static void mergeIndexData(BamIndexHelper* helper, BamIndexData* data, uint64_t shift);

    // Compression level from option "bam_compression": a whole decimal from
    // 0 to 9, -1 when absent. Throws InvalidArgument "Invalid
    // bam_compression <value>: a level from 0 to 9 expected" for any other
    // text.
    static int levelFromOptions(const ReadWriterOptions& options);
    // Memory budget in bytes from option "async_pool_mem": a whole decimal
    // a 64-bit integer holds, 0 when absent. Throws InvalidArgument "Invalid
    // value <value> for option async_pool_mem: <why>" for any other text
    // ("12x" included), "Value <value> of option async_pool_mem is out of
    // range: <why>" beyond 64 bits. The writers read it when they are made,
    // so that a bad value stops the run before anything is written.
    static int64_t poolMemFromOptions(const ReadWriterOptions& options);
    // The open mode of a BAM output for a level: "w" for a negative level,
    // else "w" and the level.
    static std::string modeForLevel(int level);

    bool isOpen() const { return bam_ != nullptr; }
    // The index file name of the current standalone output ("" otherwise).
    const std::string& getIndexName() const { return indexName_; }

private:
    // False, with the error set, for a record no reader could take back.
    bool writable(const bam1_t* b);
    // Throws RuntimeError, naming the read, when it comes before the last.
    void checkOrder(const bam1_t* b);
    static void blockCallback(void* data, int64_t provisionalEnd, int64_t realEnd);
    static int64_t asyncMemoryBudget(void* data, int flag);
    void addIndexEntry(int tid, int beg, int end, int flag);
    void resolveAsyncEntries(int64_t provisionalEnd, int64_t realEnd);
    void flushIndexEntries(int64_t endOffset);
    void applyThreadPool();
    // Copies the handle's error into the writer's and returns -1.
    int fail();
    // Drops the output without finishing it.
    void abandon();
    void clearIndexState();

    std::unique_ptr<BAMImpl> bam_;
    AbandonableIOHandle* guard_ = nullptr; // the stream under bam_, owned by it
    bam_header_t* header_ = nullptr;
    std::unique_ptr<BamIndex> bamIndex_;
    std::unique_ptr<BamIndexHelper> indexHelper_;
    BamIndexData biData_;
    thread_coop* coop_ = nullptr;
    int64_t asyncPoolMem_ = 0;
    // The last placed record written, for the order check.
    int32_t lastTid_ = -1;
    int32_t lastPos_ = -1;
    std::string indexName_;    // the final index name
    std::string indexWorking_; // where the index is written until published
    bool removable_ = false;   // a part file this writer writes (parts are made by their owner)
    // A standalone output, published only when finished.
    std::unique_ptr<OutputFile> output_;

    // Entries with final offsets, fed to the builder in batches.
    std::vector<BIEntry> entries_;
    // Entries with provisional offsets (asynchronous mode), from asyncHead_.
    std::vector<BIEntry> asyncEntries_;
    size_t asyncHead_ = 0;
};

} // namespace quiravel
