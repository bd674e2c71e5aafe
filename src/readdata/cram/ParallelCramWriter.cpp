/*
 * Merges finished CRAM parts into one output while tracking two running totals: pos_, the offset
 * of the next byte, and recordCounter_, the records merged so far. Output bytes go through
 * write(), which alone advances pos_, and index rows are computed from pos_ just before their
 * container is written. The calls run open(), then addResult() once per part in the order wanted
 * in the file, then close(). A failed output write ends in abandon(), which also clears out_, so
 * later addResult() calls throw and close() does nothing.
 */
#include "readdata/cram/ParallelCramWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/Exception.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramIndexHelper.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputFile.h"

namespace quiravel {

ParallelCramWriter::ParallelCramWriter(const std::string& n, FAHandle* reference,
                                       const ReadWriterOptions& opts)
    : ParallelReadWriter(n, opts), ref_(reference) {
    // The base limit is dropped: containers arrive already closed, so only the checked options
    // matter here.
    int64_t limit = 0;
    file_.opt = cramWriteOptions(options, limit);
}

ParallelCramWriter::~ParallelCramWriter() {
    // closed_ is set only after publishing, so an exit at an earlier point discards the working
    // files.
    if (!closed_) abandon();
}

// Lets go of the file handle and the index helper before the output they write into. It can run
// twice, since the pointers are null after the first call.
void ParallelCramWriter::abandon() {
    out_.reset();
    indexer_.reset();
    if (output_) output_->abandon();
    output_.reset();
}

// Needs an open out_. A short write counts as a failure, and pos_ moves only after a full one.
void ParallelCramWriter::write(const uint8_t* p, size_t n) {
    if (n == 0) return;
    if (out_->write(p, n) != static_cast<ssize_t>(n)) {
        const int e = out_->error() ? out_->error() : (errno ? errno : EIO);
        throw RuntimeError(err_msg("Failed to write to %s: %s\n", name.c_str(), strerror(e)));
    }
    pos_ += static_cast<int64_t>(n);
}

void ParallelCramWriter::open(bam_header_t* header) {
    if (!header) throw InvalidArgument(err_msg("Failed to open %s: no header given\n", name.c_str()));
    if (!ref_ && !file_.opt.no_ref)
        throw InvalidArgument(err_fmt("CramWriter: cram output requires reference"));
    // The header text reads the reference and can throw, so it is made before any output exists.
    cramFileFromHeader(header, file_);
    std::string crai, bai;
    auto it = options.find("output_index_file");
    const std::string given = it != options.end() ? it->second : std::string();
    // An empty option value is passed as null, the same as a missing key.
    CramIndexHelper::indexNames(name, it != options.end() && !given.empty() ? &given : nullptr, crai, bai);
    const std::string text = cramHeaderText(header, ref_, file_);

    output_ = std::make_unique<OutputFile>(name);
    const std::string craiWorking = crai.empty() ? std::string() : output_->addCompanion(crai);
    const std::string baiWorking = bai.empty() ? std::string() : output_->addCompanion(bai);
    baiFinal_ = bai;
    out_ = IOHandle::open(output_->workingPath().c_str(), "w");
    if (!out_) {
        // errno is saved first because the cleanup in abandon() may change it.
        const int e = errno;
        abandon();
        throw RuntimeError(err_msg("Failed to open %s: %s\n", name.c_str(), strerror(e)));
    }
    indexer_.reset(new CramIndexHelper(craiWorking, baiWorking, header->contig_count));
    indexer_->setBaiName(bai);
    std::vector<uint8_t> bytes;
    const size_t slash = name.rfind('/');
    cram_file_def_bytes(file_.opt.version, slash == std::string::npos ? name : name.substr(slash + 1), bytes);
    cram_sam_header_bytes(text, file_.opt.version, file_.opt.level, bytes);
    try {
        write(bytes.data(), bytes.size());
    } catch (...) {
        abandon();
        throw;
    }
}

// Takes ownership of the result, which is freed on return and on a throw. The part file is removed
// only when the whole part has been merged.
void ParallelCramWriter::addResult(Result* result) {
    std::unique_ptr<Result> owned(result);
    if (!out_)
        throw RuntimeError(
            err_msg("Failed to merge tmp file %s, %s\n", owned->path.c_str(), "output is not open"));
    const int fd = ::open(owned->path.c_str(), O_RDONLY);
    if (fd < 0)
        throw InvalidArgument(err_msg("Failed to open file %s, %s\n", owned->path.c_str(), strerror(errno)));
    struct FdGuard {
        int fd;
        ~FdGuard() { ::close(fd); }
    } guard{fd};
    auto* data = dynamic_cast<CramData*>(owned->indexData.get());
    std::vector<uint8_t> bytes, copy;
    std::vector<CramIndexRecord> rows;
    const int v = file_.opt.version;
    if (data) {
        for (size_t k = 0; k < data->containers.size(); ++k) {
            cram_enc_container& c = *data->containers[k];
            // Must come before the headers are built, since they carry the counters. Containers of
            // 100 and 50 records start at 0 and 100, and the next one at 150.
            cram_renumber_container(file_, c, recordCounter_);
            recordCounter_ += c.num_records;
            bytes.clear();
            cram_container_header_bytes(c, v, bytes);
            cram_write_block(c.comp_hdr, v, bytes);
            // The slice data follow the compression header in the part.
            int64_t at = data->offsets[k] + static_cast<int64_t>(cram_block_size(c.comp_hdr, v));
            rows.clear();
            // pos_ is still the offset of this container's first byte here; after write() it would
            // point past it.
            cram_container_index_rows(c, pos_, rows);
            for (const cram_enc_slice& s : c.slices) {
                cram_write_block(s.header, v, bytes);
                const size_t n = static_cast<size_t>(s.dataBytes);
                copy.resize(n);
                size_t got = 0;
                while (got < n) {
                    const ssize_t r = pread(fd, copy.data() + got, n - got, at + static_cast<int64_t>(got));
                    // pread may return fewer bytes than asked, hence the loop. A return of 0 means
                    // the part is shorter than its recorded sizes and is reported as EIO.
                    if (r <= 0) {
                        const int e = r < 0 ? errno : EIO;
                        throw InvalidArgument(
                            err_msg("Failed to merge tmp file %s, %s\n", owned->path.c_str(), strerror(e)));
                    }
                    got += static_cast<size_t>(r);
                }
                at += s.dataBytes;
                bytes.insert(bytes.end(), copy.begin(), copy.end());
            }
            try {
                write(bytes.data(), bytes.size());
            } catch (...) {
                abandon();
                throw;
            }
            for (const CramIndexRecord& r : rows) indexer_->add(r);
        }
    }
    unlink(owned->path.c_str());
}

void ParallelCramWriter::close() {
    if (closed_ || !out_) return;
    try {
        std::vector<uint8_t> eof;
        cram_eof_bytes(file_.opt.version, eof);
        write(eof.data(), eof.size());
        if (out_->close() != 0)
            throw RuntimeError(
                err_msg("Failed to write to %s: %s\n", name.c_str(), strerror(errno ? errno : EIO)));
        out_.reset();
        // The indexes are completed under their working names first, so that publish() can release
        // them together with the output.
        indexer_->finish();
        // Asked now because the helper is destroyed on the next line.
        const bool baiAbandoned = !baiFinal_.empty() && !indexer_->wroteBai();
        indexer_.reset();
        output_->publish();
        // No BAI was written this time, so a file found under that name would not belong to this
        // output.
        if (baiAbandoned) unlink(baiFinal_.c_str());
    } catch (...) {
        abandon();
        throw;
    }
    output_.reset();
    closed_ = true;
}

} // namespace quiravel
