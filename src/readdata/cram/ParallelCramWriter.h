// ParallelCramWriter: the CRAM implementation of ParallelReadWriter
// (readdata/bam/ParallelReadWriter.h). open() writes the file definition and
// the SAM header (with @SQ M5 tags); addResult() appends one shard's part,
// written by a CramWriter in part mode: each kept container gets its final
// record counters, its container and slice headers are rebuilt, and its
// compression header and slice data are copied from the part file; the index
// rows are made for the final offsets. close() writes the end-of-file
// container and the indexes and publishes the output. A failure, or a writer
// destroyed without close(), leaves nothing under the output's names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/bam/ParallelReadWriter.h"
#include "readdata/cram/cram_encode.h"

namespace quiravel {

class CramIndexHelper;
class FAHandle;
class IOHandle;
class OutputFile;

class ParallelCramWriter : public ParallelReadWriter {
public:
    ParallelCramWriter(const std::string& name, FAHandle* reference, const ReadWriterOptions& options);
    ~ParallelCramWriter() override;

    void open(bam_header_t* header) override;
    void addResult(Result* result) override;
    void close() override;

private:
    void write(const uint8_t* p, size_t n);
    void abandon();

    FAHandle* ref_ = nullptr;
    cram_enc_file file_;
    std::unique_ptr<OutputFile> output_;
    std::unique_ptr<IOHandle> out_;
    std::unique_ptr<CramIndexHelper> indexer_;
    std::string baiFinal_;
    int64_t pos_ = 0;
    int64_t recordCounter_ = 0;
    bool closed_ = false;
};

} // namespace quiravel
