// ReadWriter: the one interface through which algorithms write alignment
// records to a file, and the factory that picks its implementation (BAM:
// BamWriter.h) for an output format.
//
// A BamWriter plays one of two roles, chosen by open():
//
//   standalone output   open(path, header, 1, 1): the header is written, each
//                       record is indexed as it is written, and doneBam()
//                       saves the .bai next to the file;
//   part of a sharded   open(partPath, header, 0, 1): no header; doneBam()
//   output              leaves the part's index data in the writer, which the
//                       owner takes (takeIndexData) and hands with the part to
//                       ParallelReadWriter::addResult (ParallelBamWriter.h).
//
// A writer may be opened again after doneBam(): the engines of a sharded run
// keep one part writer and reopen it for every shard.
//
// Compression runs inline, or, after setThreadPool(), as tasks on the given
// thread_coop. Record offsets are then provisional (block number, offset) and
// are fixed by the BGZF block callback once each block has its file address.
//
// Failures: write() and doneBam() return -1 with getError()/getErrorMessage()
// set; open(), a record that cannot be indexed and unsorted input throw
// RuntimeError. An output that failed, or a writer destroyed before doneBam(),
// never gets its end-of-file block or index, and a regular output file is
// removed, so that nothing under the output name looks finished.
//
// Typical use of a standalone output:
//
//     auto w = createReadWriter("out.bam", nullptr, options, "bam");
//     w->open(nullptr, header, 1, 1);
//     w->setThreadPool(pool);             // optional
//     for (...) if (w->write(rec) < 0) fail(w->getErrorMessage());
//     if (w->doneBam() < 0) fail(w->getErrorMessage());
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "readdata/bam/BamIndex.h" // WriterDataImpl

namespace quiravel {

struct bam1_t;
struct bam_header_t;
class FAHandle;
class thread_coop;

// Writer options: text keys to text values. The BAM writers read
// "bam_compression", "output_index_file" and "async_pool_mem" and ignore the
// rest (the CRAM keys travel in the same map).
using ReadWriterOptions = std::map<std::string, std::string>;

class ReadWriter {
public:
    ReadWriter(const std::string& name, const ReadWriterOptions& options);
    ReadWriter(const ReadWriter&) = delete;
    ReadWriter& operator=(const ReadWriter&) = delete;
    // Releases the index data; an output not finished by doneBam() is left
    // unfinished (see the implementations).
    virtual ~ReadWriter();

    // Opens `path` (the writer's name when null). writeHeader non-zero: a
    // standalone output (header written, index saved by doneBam); zero: a part
    // without header whose index data doneBam leaves in the writer. index
    // non-zero: index entries are collected. Throws on failure. The base
    // version stores only `index`.
    virtual void open(const char* path, bam_header_t* header, int writeHeader, int index);
    // Finishes the output: 0, or -1 with the error set.
    virtual int doneBam() = 0;
    // Writes one record: 0, or -1 with the error set.
    virtual int write(bam1_t* record) = 0;
    // Compresses blocks as tasks on `coop` from now on (null: inline).
    virtual void setThreadPool(thread_coop* coop) = 0;
    virtual int getError() const { return errorCode; }
    virtual const std::string& getErrorMessage() const { return errorMessage; }

    // doneBam() under the name most callers expect.
    int close() { return doneBam(); }
    // The index data a part writer left at doneBam (null otherwise); the
    // caller owns them from here.
    std::unique_ptr<WriterDataImpl> takeIndexData() { return std::move(indexData); }

    const std::string& getName() const { return name; }
    // The file actually opened (the last open's path).
    const std::string& getPath() const { return path; }
    int getLevel() const { return level; }
    const ReadWriterOptions& getOptions() const { return options; }

protected:
    std::string name;
    std::string path;
    int32_t writeHeader = 0;
    int32_t index = 1;
    int32_t level = -1;
    std::unique_ptr<WriterDataImpl> indexData;
    ReadWriterOptions options;
    int32_t errorCode = 0;
    std::string errorMessage;
};

// The factory of the CRAM writers. The CRAM library sits above this one, so
// it registers its factory when it is linked in (as it does its reader).
using CramReadWriterFactory = std::unique_ptr<ReadWriter> (*)(const std::string& name, FAHandle* reference,
                                                              const ReadWriterOptions& options);
void registerCramReadWriterFactory(CramReadWriterFactory factory);

// A BamWriter when format equals "bam" and the registered CRAM writer when it
// equals "cram", without regard to case (RuntimeError when no CRAM writer is
// linked in); any other format throws InvalidArgument. The reference is for
// the CRAM writer. Nothing is opened yet.
std::unique_ptr<ReadWriter> createReadWriter(const std::string& name, FAHandle* reference,
                                             const ReadWriterOptions& options, const std::string& format);

// Throws InvalidArgument, naming `owner` and what is written instead, when
// the name of a read output promises SAM text, which no writer writes: such
// a file would hold BAM.
void checkReadOutputName(const std::string& owner, const std::string& path);

} // namespace quiravel
