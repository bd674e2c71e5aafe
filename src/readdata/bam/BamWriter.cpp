// BamWriter: BAM output through a BGZF stream, with the .bai built while the
// records are written.
#include "readdata/bam/BamWriter.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/Exception.h"
#include "base/NumberText.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/io/AbandonableIOHandle.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/OutputFile.h"

namespace quiravel {

namespace {

// Entries are fed to the index builder in batches of this many.
constexpr size_t kIndexBatch = 1024;
// Provisional entries already resolved are compacted away past this many.
constexpr size_t kAsyncCompact = 65536;

// True only when the path can be examined and is a regular file; a missing path, a pipe or a
// device gives false. The writer asks this before it removes anything by name.
bool isRegularFile(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// ---------------------------------------------------------------------------
// ReadWriter

// ---------------------------------------------------------------------------
// BamWriter: static helpers

int BamWriter::levelFromOptions(const ReadWriterOptions& options) {
    auto it = options.find("bam_compression");
    // -1 stands for "not given": modeForLevel turns it into a plain "w" with no level digit.
    if (it == options.end()) return -1;
    const char* text = it->second.c_str();
    long level = 0;
    if (parseWholeLongInRange(text, IntDigits::Decimal, 0, 9, level) != 0)
        throw InvalidArgument(err_msg("Invalid bam_compression %s: a level from 0 to 9 expected\n", text));
    return static_cast<int>(level);
}

int64_t BamWriter::poolMemFromOptions(const ReadWriterOptions& options) {
    auto it = options.find("async_pool_mem");
    if (it == options.end()) return 0;
    const char* text = it->second.c_str();
    long bytes = 0;
    // The bounds span the whole of long, so ERANGE can only mean a number too large to hold.
    // Negative values pass through unchanged.
    const int rc = parseWholeLongInRange(text, IntDigits::Decimal, LONG_MIN, LONG_MAX, bytes);
    if (rc == EINVAL)
        throw InvalidArgument(err_msg("Invalid value %s for option async_pool_mem: %s\n", text,
                                      "not a whole decimal number of bytes"));
    if (rc == ERANGE)
        throw InvalidArgument(err_msg("Value %s of option async_pool_mem is out of range: %s\n", text,
                                      "beyond what 64 bits hold"));
    return bytes;
}

// Level 6 gives "w6", level 0 gives "w0" and -1 gives "w".
std::string BamWriter::modeForLevel(int lvl) {
    if (lvl < 0) return "w";
    char mode[16];
    snprintf(mode, sizeof mode, "w%d", lvl);
    return mode;
}

// Takes over `io` on every path, failures included, so a caller must not delete it after a throw.
// bamIndex and indexHelper are set only when a header is written and an index is wanted. Without
// the header the handle is returned early and both stay as they were, even if idx is set.
std::unique_ptr<BAMImpl> BamWriter::openOutput(IOHandle* io, const std::string& p, bam_header_t* header,
                                               int writeHeader, int lvl, const std::string& indexName,
                                               int idx, std::unique_ptr<BamIndex>& bamIndex,
                                               std::unique_ptr<BamIndexHelper>& indexHelper) {
    const bool withHeader = writeHeader && header;
    // A .bai cannot address longer contigs: refuse before anything exists on
    // disk rather than leave a header-only file behind.
    if (withHeader && idx && !checkContigLengths(header)) {
        // No BAMImpl owns the stream yet, so it has to be deleted here; from the construction
        // below on, the handle takes care of it.
        delete io;
        throw RuntimeError(err_msg("Failed to create bam index, contig length out of range\n"));
    }
    if (!io && p == "-") {
        // A duplicate of standard output, so that closing the writer leaves
        // the process's own descriptor alone.
        int fd = dup(STDOUT_FILENO);
        if (fd < 0) throw RuntimeError(err_msg("Failed to open %s: %s\n", p.c_str(), strerror(errno)));
        io = POSIXIOHandle::fromFd(fd, IOHandle::rw_mode).release();
    }
    std::unique_ptr<BAMImpl> h(io ? new BAMImpl(io, p.c_str()) : new BAMImpl(p.c_str()));
    h->open(modeForLevel(lvl).c_str());
    if (!withHeader) return h;

    // The header is lent for this one call and detached before the result is checked, so neither
    // the error path nor the returned handle still refers to the caller's header.
    h->setHeader(header);
    int r = h->writeHeader();
    h->setHeader(nullptr);
    if (r < 0) throw RuntimeError(err_msg("Failed to write to %s: %s\n", p.c_str(), h->getErrorMessage()));
    if (!idx) return h;

    bamIndex.reset(new BamIndex(indexName, "0"));
    bamIndex->built = true;
    bamIndex->resize(header->contig_count);
    // tell() now gives the virtual offset just after the header, where the first record will
    // start. The builder keeps a plain pointer to the index, which bamIndex owns.
    indexHelper.reset(new BamIndexHelper(bamIndex.get(), static_cast<uint64_t>(h->tell())));
    return h;
}

// The part's data come either as a finished builder, merged in one go, or as plain entries added
// one by one; when a builder is present the entries are not looked at. A virtual offset holds the
// block's file position above 16 bits of offset within the block, so `shift` is a byte position
// shifted left by 16. For a part placed at byte 1000, (200 << 16) | 50 becomes (1200 << 16) | 50.
void BamWriter::mergeIndexData(BamIndexHelper* helper, BamIndexData* data, uint64_t shift) {
    if (!helper || !data) return;
    if (data->helper) {
        helper->merge_one(data->helper.get(), data->helper->tidBase, shift, true);
        return;
    }
    for (const BIEntry& e : data->entries) {
        int r = helper->add(e.tid, static_cast<uint32_t>(e.beg), static_cast<uint32_t>(e.end), e.flag,
                            e.offset + shift, nullptr);
        if (r == -2) throw RuntimeError(err_msg("Failed to add read to bam index\n"));
    }
}

// ---------------------------------------------------------------------------
// BamWriter

BamWriter::BamWriter(const std::string& n, const ReadWriterOptions& opts) : ReadWriter(n, opts) {
    entries_.reserve(kIndexBatch + 1);
}

BamWriter::~BamWriter() {
    // bam_ is null after doneBam(), whether it succeeded or failed, so a finished output is left
    // alone here.
    if (bam_) abandon();
}

// Forgets the order check, both entry queues and the part's own builder. indexHelper_ and
// bamIndex_ are not touched; callers reset those themselves.
void BamWriter::clearIndexState() {
    lastTid_ = -1;
    lastPos_ = -1;
    entries_.clear();
    asyncEntries_.clear();
    asyncHead_ = 0;
    biData_.entries.clear();
    biData_.helper.reset();
}

// With wh set this is a standalone output, written under a working name; without it, a part
// written directly at its path. State left from an earlier output is cleared first, so one writer
// can be opened again after doneBam().
void BamWriter::open(const char* p, bam_header_t* header, int wh, int idx) {
    if (bam_)
        throw RuntimeError(
            err_msg("Failed to open %s: %s is still open\n", p ? p : name.c_str(), path.c_str()));
    // A standalone output needs the header: without its contig list neither
    // the file nor its index could be read.
    if (wh && !header)
        throw InvalidArgument(err_msg("Failed to open %s: no header given\n", p ? p : name.c_str()));
    ReadWriter::open(p, header, wh, idx);
    header_ = header;
    writeHeader = wh;
    path = p ? p : name;
    errorCode = 0;
    errorMessage.clear();
    indexData.reset();
    clearIndexState();
    bamIndex_.reset();
    indexHelper_.reset();
    removable_ = false;

    indexName_.clear();
    if (wh && idx) {
        auto it = options.find("output_index_file");
        indexName_ = it != options.end() ? it->second : path + ".bai";
    }

    // A standalone output is written under a working name and published by
    // doneBam; a part belongs to its owner, who made it.
    output_.reset();
    std::string target = path;
    // Standard output has no OutputFile, so there the index is written straight under its final
    // name. doneBam() has to remove it itself if saving fails.
    indexWorking_ = indexName_;
    if (wh && path != "-") {
        output_ = std::make_unique<OutputFile>(path);
        target = output_->workingPath();
        if (!indexName_.empty()) indexWorking_ = output_->addCompanion(indexName_);
    }
    std::unique_ptr<IOHandle> raw;
    if (path == "-") {
        int fd = dup(STDOUT_FILENO);
        if (fd >= 0) raw = POSIXIOHandle::fromFd(fd, IOHandle::rw_mode);
    } else {
        raw = IOHandle::open(target.c_str(), "w");
    }
    if (!raw) {
        // errno is saved first because dropping output_ may change it before the message is built.
        const int e = errno;
        output_.reset();
        throw RuntimeError(err_msg("Failed to open %s: %s\n", path.c_str(), strerror(e)));
    }
    // Only a part in a regular file may be unlinked on failure: an OutputFile looks after its own
    // files, and a device or pipe given as the path must stay.
    removable_ = !output_ && path != "-" && isRegularFile(path);
    // guard_ is only a borrowed pointer. openOutput takes the stream over, and it then lives and
    // dies with bam_.
    guard_ = new AbandonableIOHandle(raw.release());
    try {
        bam_ = openOutput(guard_, path, header, wh, level, indexWorking_, idx, bamIndex_, indexHelper_);
    } catch (...) {
        // The stream is already gone with the failed openOutput, so the pointer is just forgotten,
        // not deleted.
        guard_ = nullptr;
        bamIndex_.reset();
        indexHelper_.reset();
        output_.reset();
        if (removable_) unlink(path.c_str());
        removable_ = false;
        throw;
    }
    // Asynchronous mode starts only after openOutput has written the header and taken the index's
    // start offset, so that offset is a final one.
    if (coop_) applyThreadPool();
}

void BamWriter::setThreadPool(thread_coop* coop) {
    // Parsed before coop_ changes, so a bad option value throws and leaves the earlier pool in
    // place. A pool set before open() is applied by open(), one set later takes effect at once.
    if (coop) asyncPoolMem_ = poolMemFromOptions(options);
    coop_ = coop;
    if (bam_) applyThreadPool();
}

void BamWriter::applyThreadPool() {
    bam_->setAsync(coop_, &BamWriter::blockCallback, this, &BamWriter::asyncMemoryBudget);
}

int64_t BamWriter::asyncMemoryBudget(void* data, int flag) {
    if (flag) return 0;
    return static_cast<BamWriter*>(data)->asyncPoolMem_;
}

// provisionalEnd and realEnd name the same point in the output, first in the offsets handed out
// while blocks were pending, then in final ones. Without an index no entries were queued, so there
// is nothing to resolve.
void BamWriter::blockCallback(void* data, int64_t provisionalEnd, int64_t realEnd) {
    auto* w = static_cast<BamWriter*>(data);
    if (w->index) w->resolveAsyncEntries(provisionalEnd, realEnd);
}

// Runs inside the BGZF layer, so it never throws: resolved entries only move
// to the batch that write() and doneBam() feed to the builder.
void BamWriter::resolveAsyncEntries(int64_t provisionalEnd, int64_t realEnd) {
    const size_t n = asyncEntries_.size();
    // Entries are queued in write order, so their offsets rise and the scan can stop at the first
    // one past this end.
    while (asyncHead_ < n && static_cast<int64_t>(asyncEntries_[asyncHead_].offset) <= provisionalEnd) {
        BIEntry e = asyncEntries_[asyncHead_++];
        // The distance to the end is the same in both numberings. With provisionalEnd 5000 and
        // realEnd 3000, an entry at 4990 becomes 2990, and one exactly at 5000 becomes 3000.
        e.offset = static_cast<uint64_t>(realEnd - (provisionalEnd - static_cast<int64_t>(e.offset)));
        entries_.push_back(e);
    }
    // Resolved entries are skipped by moving asyncHead_ rather than erased one at a time, which
    // would shift the rest on each call. The storage is emptied when all are resolved, or trimmed
    // once the resolved front reaches kAsyncCompact.
    if (asyncHead_ == n) {
        asyncEntries_.clear();
        asyncHead_ = 0;
    } else if (asyncHead_ >= kAsyncCompact) {
        asyncEntries_.erase(asyncEntries_.begin(),
                            asyncEntries_.begin() + static_cast<std::ptrdiff_t>(asyncHead_));
        asyncHead_ = 0;
    }
}

// Must run before the record is written, since it takes the current position as the record's
// start. In asynchronous mode it uses the provisional vtell(), because tell() would wait for every
// pending block at each record.
void BamWriter::addIndexEntry(int tid, int beg, int end, int flag) {
    BGZFHandle* s = bam_->getStream();
    if (s->isAsync()) {
        asyncEntries_.push_back(BIEntry{tid, beg, end, flag, static_cast<uint64_t>(s->vtell())});
    } else {
        entries_.push_back(BIEntry{tid, beg, end, flag, static_cast<uint64_t>(bam_->tell())});
    }
}

// write() passes -1 while more records may follow; doneBam() passes the end of the data, which
// closes the contig of a part. A standalone output's last contig is closed by doneBam() itself. A
// part without reads never gets a builder, and merging its data later adds nothing.
void BamWriter::flushIndexEntries(int64_t endOffset) {
    if (!index) return;
    BamIndexHelper* target = indexHelper_ ? indexHelper_.get() : biData_.helper.get();
    if (!target) {
        if (entries_.empty()) return;
        // A part's first batch: a builder of its own for the part's one
        // contig, its linear index counted from the 16 KiB window of the
        // part's first read.
        const BIEntry& first = entries_.front();
        biData_.helper.reset(new BamIndexHelper(first.tid, 1, first.offset));
        // Clearing the low 14 bits rounds down to the window start: a first read at 40000 gives
        // 32768. Unplaced reads have no window and use 0.
        biData_.helper->posBase = first.tid >= 0 ? first.beg & ~0x3fff : 0;
        target = biData_.helper.get();
    }
    const bool part = target == biData_.helper.get();
    for (const BIEntry& e : entries_) {
        // The part's builder covers one contig and is merged by its tidBase, so a read of another
        // contig cannot be taken in.
        if (part && e.tid != target->tidBase)
            throw RuntimeError(
                err_msg("Failed to add read to bam index of part %s: it holds reads of contig %d and %d\n",
                        path.c_str(), target->tidBase, e.tid));
        int r = target->add(e.tid, static_cast<uint32_t>(e.beg), static_cast<uint32_t>(e.end), e.flag,
                            e.offset, nullptr);
        if (r == -2) throw RuntimeError(err_msg("Failed to add read to bam index\n"));
    }
    entries_.clear();
    if (endOffset > 0 && part) target->endContig(static_cast<uint64_t>(endOffset), true);
}

// Returns -1 with errorCode and errorMessage set when the output is closed, the record is refused
// or the write fails. A record out of order, or one the index cannot hold, throws instead.
int BamWriter::write(bam1_t* b) {
    if (!bam_) {
        errorCode = EBADF;
        errorMessage = "output is not open";
        return -1;
    }
    const bam1_core_t& c = b->core;
    // Checked before anything is reserved or queued, so a refused record leaves output and index
    // unchanged and the caller may go on with the next.
    if (!writable(b)) return -1;
    // A record that fits in a block never straddles two, and its offset is
    // taken where it will start.
    bam_->reserve(b->data_len + 36);
    if (index) {
        checkOrder(b);
        addIndexEntry(c.tid, c.pos, bam_record_end(b), c.flag);
    }
    if (bam_->writeRecord(b) < 0) return fail();
    // Only entries with final offsets count here. In asynchronous mode one callback can resolve
    // many at once, so a batch may be larger than kIndexBatch.
    if (entries_.size() >= kIndexBatch) flushIndexEntries(-1);
    return 0;
}

bool BamWriter::writable(const bam1_t* b) {
    const bam1_core_t& c = b->core;
    // Records that other tools could not read past: a mapped read without a
    // position, and a CIGAR whose query length differs from the sequence.
    const char* problem = nullptr;
    // Declared at function level because `problem` may point into it until the message is built.
    char detail[96] = "";
    if (!(c.flag & BAM_FLAG_UNMAPPED) && c.pos < 0) {
        problem = "is mapped but has no position";
    } else if (c.cigar_ops > 0 && c.seq_len > 0) {
        // Compared only when both a CIGAR and a sequence are present, as either may be absent. A
        // 50M CIGAR on 48 bases is refused; 5S45M on 50 bases passes, since soft clips count as
        // query bases.
        const int32_t q = bam_cigar2qlen(&c, bam_rec_cigar(b));
        if (q != c.seq_len) {
            snprintf(detail, sizeof detail, "has a CIGAR of %d query bases for %d bases of sequence", q,
                     c.seq_len);
            problem = detail;
        }
    }
    if (!problem) return true;
    errorCode = EINVAL;
    errorMessage = std::string("Read ") + bam_rec_name(b) + " " + problem + ", refusing to write it";
    return false;
}

void BamWriter::checkOrder(const bam1_t* b) {
    const bam1_core_t& c = b->core;
    // Unplaced reads are neither checked nor remembered.
    if (c.tid < 0) return;
    if (c.tid < lastTid_)
        throw RuntimeError(
            err_msg("Read %s is not sorted: refID %d > refID %d\n", bam_rec_name(b), lastTid_, c.tid));
    // Positions are compared only within one contig, and equal ones pass. After contig 0 at 500,
    // contig 1 at 10 is accepted; contig 1 at 5 or contig 0 at 600 would then throw.
    if (c.tid == lastTid_ && c.pos < lastPos_)
        throw RuntimeError(err_msg("Read %s is not sorted: %u > %u on refID %d\n", bam_rec_name(b),
                                   static_cast<unsigned>(lastPos_), static_cast<unsigned>(c.pos), c.tid));
    lastTid_ = c.tid;
    lastPos_ = c.pos;
}

// Prefers the handle's own error, then the stream's, and falls back to EIO so that a failure never
// reports code 0. It reads from bam_, so it must be called before abandon().
int BamWriter::fail() {
    int code = bam_ ? bam_->getError() : 0;
    std::string text = bam_ ? bam_->getErrorMessage() : "";
    BGZFHandle* s = bam_ ? bam_->getStream() : nullptr;
    if (code == 0 && s && s->error()) {
        code = s->error();
        text = s->strerror();
    }
    errorCode = code ? code : EIO;
    errorMessage = text.empty() ? strerror(errorCode) : text;
    return -1;
}

void BamWriter::abandon() {
    if (bam_) {
        // Has to come before bam_ is destroyed: the stream must already be told to give up when
        // the handle closes it, or the unfinished output could be ended like a complete one.
        if (guard_) guard_->abandon();
        bam_.reset();
    }
    guard_ = nullptr;
    clearIndexState();
    indexHelper_.reset();
    bamIndex_.reset();
    output_.reset();
    if (removable_) unlink(path.c_str());
    removable_ = false;
}

// Returns 0 when nothing is open, so a repeated call does nothing. Failures of the BAM stream
// return -1 with the error set; failures while finishing the index or publishing are thrown.
// Either way the output is dropped.
int BamWriter::doneBam() {
    if (!bam_) return 0;
    if (bam_->flush() < 0) {
        fail();
        abandon();
        return -1;
    }
    // The end of the data; in asynchronous mode this waits for every block,
    // so every provisional entry is resolved after it.
    int64_t dataEnd = bam_->tell();
    if (dataEnd < 0 || bam_->getStream()->error()) {
        fail();
        abandon();
        return -1;
    }
    if (bam_->close() < 0) {
        fail();
        abandon();
        return -1;
    }
    // From here the data file is closed and abandon() will not run from the destructor, so the
    // handler below does its own cleanup.
    bam_.reset();
    guard_ = nullptr;

    bool savingIndex = false;
    try {
        // Needs the tell() above to have resolved every provisional entry; one still waiting in
        // asyncEntries_ would be missing from the index.
        flushIndexEntries(dataEnd);
        if (index) {
            if (!writeHeader) {
                std::unique_ptr<BamIndexData> data(new BamIndexData);
                // A part saves no .bai. Its builder passes to the owner through indexData, for
                // mergeIndexData to shift to the part's place in the final file.
                data->helper = std::move(biData_.helper);
                data->entries.swap(biData_.entries);
                indexData = std::move(data);
            } else if (indexHelper_) {
                mergeIndexData(indexHelper_.get(), &biData_, 0);
                indexHelper_->endContig(static_cast<uint64_t>(dataEnd), false);
                indexHelper_->finish();
                // Destroying the builder stores the count of unplaced reads in the index, so it
                // has to happen before bamIndex_->finish().
                indexHelper_.reset();
                // Set only when the index file is about to be written. An earlier failure must not
                // remove a file that already stood under that name.
                savingIndex = true;
                bamIndex_->finish();
                bamIndex_.reset();
            }
        }
        // Comes last, so the final names appear only once both the data and the index are
        // complete.
        if (output_) output_->publish();
    } catch (...) {
        // The data are complete but their index is not: neither stays.
        clearIndexState();
        indexHelper_.reset();
        bamIndex_.reset();
        if (savingIndex && !output_ && isRegularFile(indexWorking_)) unlink(indexWorking_.c_str());
        output_.reset();
        if (removable_) unlink(path.c_str());
        removable_ = false;
        throw;
    }
    output_.reset();
    clearIndexState();
    removable_ = false;
    return 0;
}

} // namespace quiravel
