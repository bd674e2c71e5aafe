/*
 * Turns rows about CRAM slices into a .crai, a .bai or both. Rows wait in a queue that is worked
 * off in batches; a batch becomes text held in memory and calls to the .bai builder. The index
 * files are written at the end, in finish(), which must follow the last add(). Rows have to come
 * in file order, because slices are numbered by comparing each row with the one before it. An
 * empty path switches its form off.
 */
#include "readdata/cram/CramIndexHelper.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Env.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {

namespace {

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::unique_ptr<IOHandle> io = IOHandle::open(path.c_str(), "w");
    if (!io) throw RuntimeError(err_msg("Failed to open file %s, %s\n", path.c_str(), strerror(errno)));
    // A short write counts as a failure, like an error. With no bytes the write is skipped, and
    // the file is still opened and closed.
    if (!bytes.empty() && io->write(bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        const std::string why = io->strerror();
        throw RuntimeError(err_msg("Failed to write to file %s, %s\n", path.c_str(), why.c_str()));
    }
    // Buffered data may fail to reach the disk only at the close, so its result is checked as
    // well.
    if (io->close() != 0)
        throw RuntimeError(err_msg("Failed to write to file %s, %s\n", path.c_str(), strerror(errno)));
}

} // namespace

// The environment is examined first, so an unknown format value throws even when an explicit index
// name would replace it.
void CramIndexHelper::indexNames(const std::string& path, const std::string* indexName, std::string& crai,
                                 std::string& bai) {
    // Read once: the setting is the same for every output of the run.
    static const std::string kFormat = Env::getString("CRAM_INDEX_OUTPUT_FORMAT", "BOTH");
    crai.clear();
    bai.clear();
    if (strcasecmp(kFormat.c_str(), "BOTH") == 0) {
        crai = path + ".crai";
        bai = path + ".bai";
    } else if (strcasecmp(kFormat.c_str(), "CRAI") == 0) {
        crai = path + ".crai";
    } else if (strcasecmp(kFormat.c_str(), "BAI") == 0) {
        bai = path + ".bai";
    } else if (strcasecmp(kFormat.c_str(), "NONE") != 0) {
        throw InvalidArgument(
            err_msg("Unknown env %s val %s\n", "CRAM_INDEX_OUTPUT_FORMAT", kFormat.c_str()));
    }
    if (!indexName) return;
    crai.clear();
    bai.clear();
    if (indexName->empty()) return;
    if (endsWith(*indexName, ".bai"))
        bai = *indexName;
    else if (endsWith(*indexName, ".crai"))
        crai = *indexName;
    else
        throw InvalidArgument(err_msg("Invalid cram index file name %s\n", indexName->c_str()));
}

CramIndexHelper::CramIndexHelper(const std::string& craiPath, const std::string& baiPath, int contigCount)
    : craiPath_(craiPath), baiPath_(baiPath), baiName_(baiPath) {
    queue_.reserve(1024);
    if (!baiPath_.empty()) {
        bai_.reset(new BamIndex(baiPath_, "0"));
        bai_->built = true;
        bai_->resize(contigCount);
        // The builder keeps working on the index behind this raw pointer, so baiHelper_ must be
        // dropped before bai_ wherever both go.
        baiHelper_.reset(new BamIndexHelper(bai_.get(), 0));
    }
}

// Defined here, where the two index classes are complete types; the header only declares them, and
// unique_ptr needs the full type to delete.
CramIndexHelper::~CramIndexHelper() = default;

void CramIndexHelper::add(const CramIndexRecord& r) {
    queue_.push_back(r);
    if (queue_.size() >= 1024) flush();
}

void CramIndexHelper::flush() {
    char line[128];
    for (const CramIndexRecord& r : queue_) {
        if (!craiPath_.empty()) {
            // The start goes out 1-based: a row starting at 99 is written as 100. Five ints and a
            // long with separators need at most 81 characters, so the buffer suffices.
            snprintf(line, sizeof line, "%d\t%d\t%d\t%ld\t%d\t%d\n", r.refid, r.start + 1, r.span,
                     static_cast<long>(r.containerOffset), r.sliceOffset, r.sliceSize);
            text_ += line;
        }
        if (!baiHelper_) continue;
        // Rows of one container with slice offsets 20, 20 and 90 get the numbers 0, 0 and 1: a
        // repeated offset is another contig of the same slice. The state lives in members, so
        // numbering carries on across batches.
        if (r.containerOffset != lastContainer_) {
            lastContainer_ = r.containerOffset;
            lastSliceOffset_ = r.sliceOffset;
            sliceNumber_ = 0;
        } else if (r.sliceOffset != lastSliceOffset_) {
            lastSliceOffset_ = r.sliceOffset;
            ++sliceNumber_;
        }
        const uint64_t v =
            static_cast<uint64_t>(r.containerOffset) << 16 | static_cast<uint64_t>(sliceNumber_);
        const int32_t beg = r.refid >= 0 ? r.start : -1;
        // A span of zero still occupies one position, which keeps the range from being empty.
        const int32_t end = r.refid >= 0 ? r.start + std::max(r.span, 1) : 0;
        // A .bai addresses positions below 2^29 only: a slice reaching past
        // that would be answered wrongly, so the .bai is given up.
        const bool beyond = r.refid >= 0 && static_cast<int64_t>(r.start) + std::max(r.span, 1) >
                                                static_cast<int64_t>(BAM_INDEX_MAX_POS);
        const int rc = beyond ? -2
                              : baiHelper_->add(r.refid, static_cast<uint32_t>(beg),
                                                static_cast<uint32_t>(end), r.refid >= 0 ? 0 : 4, v, nullptr);
        if (rc == -2) {
            fprintf(stderr, "Read alignments are out of range for bam index. Skip generating %s\n",
                    baiName_.c_str());
            // Later rows then stop at the test of baiHelper_, while their .crai lines go on being
            // collected.
            baiHelper_.reset();
            bai_.reset();
            continue;
        }
        lastVoffset_ = v;
    }
    queue_.clear();
}

void CramIndexHelper::finish() {
    // Up to 1023 rows may still be waiting in the queue.
    flush();
    if (!craiPath_.empty()) {
        std::vector<uint8_t> gz;
        if (!cram_gzip_compress(reinterpret_cast<const uint8_t*>(text_.data()), text_.size(), 6, 0, gz))
            throw RuntimeError(err_msg("Failed to write to file %s, %s\n", craiPath_.c_str(), "zlib error"));
        writeFile(craiPath_, gz);
    }
    if (baiHelper_) {
        // The last contig ends one past the last slice's virtual offset, since no later slice is
        // there to bound it.
        baiHelper_->endContig(lastVoffset_ + 1, false);
        baiHelper_->finish();
        baiHelper_.reset();
        bai_->save(baiPath_);
        bai_.reset();
        // Set after save() has returned, so an abandoned or failed .bai leaves it false.
        baiDone_ = true;
    }
}

} // namespace quiravel
