// ParallelBamWriter: the BAM implementation of ParallelReadWriter
// (ParallelReadWriter.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ParallelReadWriter.h"

namespace quiravel {

class AsyncWriteHelper;
class OutputFile;

class ParallelBamWriter : public ParallelReadWriter {
public:
    ParallelBamWriter(const std::string& name, const ReadWriterOptions& options);
    // Without close() the output is abandoned (see above); the writer thread
    // is joined either way.
    ~ParallelBamWriter() override;

    void open(bam_header_t* header) override;
    void addResult(Result* result) override;
    void close() override;

    // Bytes of the output so far, without any end-of-file block: where the
    // next part starts.
    int64_t getOffset() const { return offset_; }
    // The index file name ("" before open).
    const std::string& getIndexName() const { return indexName_; }

private:
    // Appends the first n bytes of a part: copied inside the kernel when it
    // can (no trip through this process's memory), else read into buffers
    // for the writer thread.
    void append(const std::string& partPath, int fd, int64_t n);
    // The kernel's copy; false, with nothing copied, when these files do not
    // allow it (the buffers are used from then on).
    bool copyInKernel(const std::string& partPath, int fd, int64_t n);
    // Joins the writer thread and drops the output unfinished.
    void abandon();

    std::unique_ptr<AsyncWriteHelper> helper_;
    int out_ = -1;
    bool opened_ = false;
    bool closed_ = false;
    // The output, published only when finished (null for standard output).
    std::unique_ptr<OutputFile> output_;
    bool failed_ = false;
    bool copyInKernel_ = true;
    int64_t offset_ = 0;
    std::string indexName_;
    std::unique_ptr<BamIndex> bamIndex_;
    std::unique_ptr<BamIndexHelper> indexHelper_;
};

} // namespace quiravel
