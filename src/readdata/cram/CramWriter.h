// CramWriter: the CRAM implementation of ReadWriter (readdata/bam/ReadWriter.h),
// and CramData, the part data it hands to ParallelCramWriter.
//
// Records are gathered into containers (closed at a change of contig unless
// multi_ref_per_slice is set, at reads_per_slice x slices_per_container
// records, or at bases_per_container bases), the reference bases each
// container needs are fetched on the writing thread, and the container is
// encoded either inline or, after setThreadPool(), as a task on the run's
// queue. Containers are written strictly in the order they were closed; at
// most min(workers, 32) of one writer are in flight. The first container is
// encoded inline so that the block-compression choice learned from it seeds
// every later container.
//
// Two modes, chosen by open():
//   final (writeHeader != 0): a complete CRAM file with its header, the
//       end-of-file container and, with index != 0, its .crai and .bai, all
//       published together by doneBam() through OutputFile;
//   part (writeHeader == 0): one shard's containers without their container
//       and slice headers, which stay in memory; doneBam() leaves them in a
//       CramData (takeIndexData) for ParallelCramWriter::addResult.
//
// Failures: write() and doneBam() return -1 with the error set; open(), a
// record out of order (with an index) and a failed drain throw RuntimeError.
// An output that failed, or was never finished, is never published.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam/ReadWriter.h"
#include "readdata/cram/cram_encode.h"

namespace quiravel {

class CramIndexHelper;
class FAHandle;
class IOHandle;
class OutputFile;

// The containers of one written part, in order, each with its byte offset in
// the part file (without their headers, which are rebuilt when merged).
class CramData : public WriterDataImpl {
public:
    ~CramData() override;
    void reset();
    std::vector<std::unique_ptr<cram_enc_container>> containers;
    std::vector<int64_t> offsets;
    int index = 0; // whether the parts' rows are wanted
};

// The write options of one CRAM output, checked: unknown keys (help text,
// then "cram_write_options: Unknown option keys: ..."), bad values, versions
// other than 2.0, 2.1 and 3.0 (1.0 with its reason), and embed_ref with
// no_ref throw InvalidArgument. `baseLimit` gets bases_per_container (default 10485760).
CramWriteOptions cramWriteOptions(const ReadWriterOptions& options, int64_t& baseLimit);
// Only the keys of the options, as cramWriteOptions checks them: what an
// output of any format refuses, since a key no writer takes would be
// dropped without a word.
void checkCramWriteOptionKeys(const ReadWriterOptions& options);
// The help topic cram_write_options, to standard error.
void printCramWriteOptionsHelp();

// The writer-side file settings for a header: contigs and read groups.
void cramFileFromHeader(const bam_header_t* header, cram_enc_file& f);

// The SAM header text of a CRAM output: @SQ lines get their M5 tags from the
// reference (unless no_ref). Throws RuntimeError when a contig cannot be read.
std::string cramHeaderText(const bam_header_t* header, FAHandle* ref, const cram_enc_file& f);

class CramWriter : public ReadWriter {
public:
    CramWriter(const std::string& name, FAHandle* reference, const ReadWriterOptions& options);
    // Waits for encodings still in flight and abandons an unfinished output.
    ~CramWriter() override;

    void open(const char* path, bam_header_t* header, int writeHeader, int index) override;
    int doneBam() override;
    int write(bam1_t* record) override;
    void setThreadPool(thread_coop* coop) override;

private:
    struct Pending {
        std::unique_ptr<cram_enc_container> c;
        std::future<void> done;
        int result = 0;
        std::string err;
    };

    int submitContainer();
    int flushContainer(std::unique_ptr<cram_enc_container> c);
    // Fetches the reference windows a container needs (writing thread).
    int fetchRefs(cram_enc_container& c);
    // Writes the oldest pending container after its task ends.
    int collect();
    void drain(); // throws
    int writeBytes(const std::vector<uint8_t>& bytes);
    int setError(int code, const std::string& text);
    void abandon();

    std::unique_ptr<FAHandle> ref_;
    cram_enc_file file_;
    int64_t baseLimit_ = 10485760;
    int64_t bases_ = 0;
    bool multiRef_ = false;
    std::string indexName_;
    bool haveIndexName_ = false;

    std::unique_ptr<OutputFile> output_;
    std::unique_ptr<IOHandle> out_;
    int64_t pos_ = 0;
    std::unique_ptr<CramIndexHelper> indexer_;
    std::string craiFinal_, baiFinal_, baiWorking_;
    std::unique_ptr<CramData> data_;
    std::unique_ptr<cram_enc_container> cur_;
    int64_t recordCounter_ = 0;
    size_t lastArena_ = 0; // the last container's record bytes, to size the next
    cram_metrics learned_[CRAM_NUM_IDS];
    int learnedCount_ = 0;
    int32_t lastTid_ = -2;
    int32_t lastPos_ = -1;
    bool sawUnplaced_ = false;
    bool failed_ = false;
    std::vector<CramIndexRecord> rows_;

    thread_coop* coop_ = nullptr;
    size_t slots_ = 0;
    std::deque<Pending> pending_;
};

} // namespace quiravel
