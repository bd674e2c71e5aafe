// The writer of one output assembled from per-shard parts.
//
// A sharded run writes its reads as many part files, each by a part writer
// (BamWriter opened without header, BamWriter.h) that keeps the part's index
// data in memory. ParallelReadWriter assembles the final file: open() writes
// the header, addResult() appends each finished part strictly in the order
// the parts are handed over and merges its index data, close() ends the file
// with the end-of-file block and saves the one .bai.
//
// BGZF blocks are self-contained, so a part is appended by copying its bytes
// without its own end-of-file block; only its index offsets move, by the byte
// position at which the part starts. The copying runs on a writer thread of
// a private task queue, so the thread that hands over parts only reads part
// files into buffers (at most 16 x 256 KiB in flight).
//
// Typical use (one owner thread, parts from the merger thread in order):
//
//     auto out = createParallelReadWriter("out.bam", nullptr, options, "bam");
//     out->open(header);
//     ... per shard, in order:
//     out->addResult(new ParallelReadWriter::Result(partPath, partWriter->takeIndexData()));
//     out->close();
//
// Failures throw (RuntimeError, InvalidArgument). After a failure, or when
// the writer is destroyed without close(), the output is abandoned: no
// end-of-file block, no index, and a regular output file is removed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "readdata/bam/ReadWriter.h"

namespace quiravel {

struct bam_header_t;
class FAHandle;

class ParallelReadWriter {
public:
    // One finished part: its file and the index data its writer collected
    // (owned; a BamIndexData for BAM parts).
    struct Result {
        Result() = default;
        Result(const std::string& p, std::unique_ptr<WriterDataImpl> data)
            : path(p), indexData(std::move(data)) {}
        virtual ~Result() = default;
        std::string path;
        std::unique_ptr<WriterDataImpl> indexData;
    };

    ParallelReadWriter(const std::string& name, const ReadWriterOptions& options);
    ParallelReadWriter(const ParallelReadWriter&) = delete;
    ParallelReadWriter& operator=(const ParallelReadWriter&) = delete;
    virtual ~ParallelReadWriter();

    // Writes the header; once, before any part.
    virtual void open(bam_header_t* header) = 0;
    // Appends one finished part, removes its file and destroys the result
    // (also when it throws).
    virtual void addResult(Result* result) = 0;
    // Finishes the output and its index. A second call does nothing.
    virtual void close() = 0;

    const std::string& getName() const { return name; }
    int getLevel() const { return level; }

protected:
    std::string name;
    int32_t level = -1;
    ReadWriterOptions options;
};

// The factory of the CRAM writer, registered by the CRAM library when it is
// linked in (it sits above this library).
using CramParallelWriterFactory = std::unique_ptr<ParallelReadWriter> (*)(const std::string& name,
                                                                          FAHandle* reference,
                                                                          const ReadWriterOptions& options);
void registerCramParallelWriterFactory(CramParallelWriterFactory factory);

// A ParallelBamWriter when format equals "bam" and the registered CRAM writer
// when it equals "cram", without regard to case (RuntimeError when no CRAM
// writer is linked in); any other format throws InvalidArgument. Nothing is
// opened yet.
std::unique_ptr<ParallelReadWriter> createParallelReadWriter(const std::string& name, FAHandle* reference,
                                                             const ReadWriterOptions& options,
                                                             const std::string& format);

} // namespace quiravel
