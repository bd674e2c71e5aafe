// BAMHandle: the shared part of the alignment-file handles, the input
// factory, and the region cursors.
#include "readdata/bam/BAMHandle.h"
#include "base/Env.h"
#include "base/StringUtils.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/Exception.h"

namespace quiravel {

namespace {

// BAMCACHE_DUMPSTAT, read once per process when the first handle is made.
int dumpStat() {
    static const int v = [] { return static_cast<int>(Env::getInt("BAMCACHE_DUMPSTAT", 0)); }();
    return v;
}

// Lets handles that share a parent be destroyed on different threads without losing additions to
// its counters.
std::mutex& statsMutex() {
    static std::mutex m;
    return m;
}

// As a chunk's end this is an offset tell() does not reach, so fill() stays in that chunk until a
// record past the region, the end of the file or an error stops it.
constexpr uint64_t kUnlimited = ~0ull;

} // namespace

// ---------------------------------------------------------------------------
// BAMHandle

BAMHandle::BAMHandle(const char* path, const char* format)
    : path_(path ? path : ""), shownPath_(redactCommandWord(path_)), format_(format ? format : "") {
    dumpStat();
}

BAMHandle::BAMHandle(IOHandle* io, const char* path, const char* format)
    : path_(path ? path : ""), shownPath_(redactCommandWord(path_)), format_(format ? format : ""), io_(io) {
    dumpStat();
}

// With the dump switched on, a handle that has a parent adds its counts there and prints nothing,
// so the parent must outlive it. One without a parent prints its totals if it served at least one
// query.
BAMHandle::~BAMHandle() {
    if (ownsIndex_) delete index_;
    index_ = nullptr;
    if (dumpStat() != 0) {
        if (statsParent_) {
            std::lock_guard<std::mutex> lock(statsMutex());
            statsParent_->fills += stats.fills;
            statsParent_->seeks += stats.seeks;
            statsParent_->fseeks += stats.fseeks;
            statsParent_->records += stats.records;
            statsParent_->skipped += stats.skipped;
            statsParent_->dropped += stats.dropped;
            statsParent_->fetched += stats.fetched;
        } else if (stats.fills >= 1) {
            fprintf(stderr,
                    "stat: total %ld/%ld/%ld fills/seeks/fseeks %ld/%ld/%ld/%ld "
                    "records/skipped/dropped/fetched %s\n",
                    static_cast<long>(stats.fills), static_cast<long>(stats.seeks),
                    static_cast<long>(stats.fseeks), static_cast<long>(stats.records),
                    static_cast<long>(stats.skipped), static_cast<long>(stats.dropped),
                    static_cast<long>(stats.fetched), path_.c_str());
        }
    }
}

// Takes ownership of the index. Setting the pointer already held does not delete it.
void BAMHandle::setIndex(BamIndexBase* index) {
    if (ownsIndex_ && index_ != index) delete index_;
    index_ = index;
    ownsIndex_ = true;
}

void BAMHandle::copyStreamError(IOHandle* s) {
    if (!s) return;
    errorCode_ = s->error();
    errorText_ = s->strerror();
}

// The header is read on first demand. A failed read gives null and is tried again on the next call
// while header_ is still null.
bam_header_t* BAMHandle::getHeader() {
    if (!header_ && readHeader() < 0) return nullptr;
    return header_;
}

// ---------------------------------------------------------------------------
// Region cursors

BAMHandle::FetchState::FetchState(BAMHandle* h) : handle(h) {}

BAMHandle::FetchState::~FetchState() {
    bam_record_free(current);
    // Both pointers can name the same record, which must be freed once.
    if (last != current) bam_record_free(last);
}

void BAMHandle::FetchState::throwReadError() {
    throw RuntimeError(
        err_msg("Failed to read %s: %s\n", handle->shownPath().c_str(), handle->getErrorMessage()));
}

// Ends the iteration: callers see a null current, while the record that ended the region stays in
// last, where the next query can pick it up.
void BAMHandle::FetchState::clear() {
    // A record still held as `last` has not been handed back by a query; its
    // buffer is released rather than leaked.
    if (last && last != current) bam_record_free(last);
    last = current;
    current = nullptr;
}

// Places a record against the region: -1 to skip it and read on, 0 to return it, 1 when it lies
// past the region and reading can stop. For start 100 and end 200, a record at 200 gives 1 and one
// ending at 95 gives -1. Records without a contig sort after every contig. One that starts before
// fetchedTo is skipped even if it overlaps.
int BAMHandle::FetchState::regionTest(const bam1_t* b) const {
    const bam1_core_t& c = b->core;
    if (c.tid < 0) return tid >= 0 ? 1 : 0;
    if (tid < 0) return -1;
    if (c.tid != tid) return c.tid < tid ? -1 : 1;
    int32_t e = b->end;
    // A zero end means it has not been worked out yet, so it comes from the CIGAR, or from the
    // position alone when there is none.
    if (e == 0) e = c.cigar_ops ? bam_ref_end(&c, bam_rec_cigar(b)) : bam_pos_after(c.pos);
    if (c.pos >= end) return 1;
    if (start > e) return -1;
    if (c.pos < fetchedTo) return -1;
    return 0;
}

void BAMHandle::FetchState::query(int qtid, uint32_t qstart, uint32_t qend, uint32_t qfetchedTo) {
    if (!handle) return;
    ++handle->stats.fills;
    if (qtid < 0) {
        if (last) std::swap(current, last);
        if (tid >= 0) {
            if (handle->seekToUnmapped() < 0)
                throw RuntimeError(err_msg("Failed to read %s: %s\n", handle->shownPath().c_str(),
                                           "corrupted or truncated"));
            if (!fillUnplaced()) clear();
        }
        tid = -1;
        start = end = fetchedTo = 0;
        chunk = -1;
        return;
    }
    // Positions are kept as signed values; "to the end" asked as ~0u stays
    // the largest one rather than turning negative.
    auto toInt = [](uint32_t v) {
        return v > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(v);
    };
    const int s = toInt(qstart), e = toInt(qend), f = toInt(qfetchedTo);
    // For example, 100-200 followed by 200-300 with fetchedTo 200 reads on without asking the
    // index.
    if (qtid == tid && f == end && f == s && openEnded) {
        // The previous region ended where this one begins and the file is
        // positioned after it: read on.
        chunks.assign(1, BamChunk(static_cast<uint64_t>(handle->tell()), kUnlimited));
    } else {
        chunks.clear();
        BamIndexBase* index = handle->getIndex();
        if (!index)
            throw RuntimeError(err_msg("Index not loaded for BAM file %s\n", handle->shownPath().c_str()));
        index->query(qtid, qstart, qend, &chunks);
        openEnded = false;
    }
    // The region must be set before regionTest() below, which compares against these fields.
    tid = qtid;
    start = s;
    end = e;
    fetchedTo = f;
    chunk = -1;
    bool broughtBack = false;
    if (last) {
        std::swap(current, last);
        broughtBack = current != nullptr;
    }
    // When reading on, the record that ended the previous region has already been consumed from
    // the file, so it is tested here. After 100-200, one at 250 is the first result of 200-300;
    // one at 350 goes back to last and the region is empty. After an index lookup the old record
    // serves only as a buffer.
    if (broughtBack && openEnded) {
        int t = regionTest(current);
        if (t == 0) {
            chunk = 0;
            return;
        }
        if (t > 0) {
            clear();
            return;
        }
    }
    chunk = 0;
    if (chunks.empty()) {
        clear();
        return;
    }
    seek(chunks[0].first);
    if (!fill()) clear();
}

// Reads until a record falls in the region. On false, current is either null at the end of the
// file or holds a leftover record, and the caller must call clear().
bool BAMHandle::FetchState::fill() {
    if (chunk < 0 || static_cast<size_t>(chunk) >= chunks.size()) return false;
    for (;;) {
        if (current) current->core.tid = -1; // a stale record never passes for the next one
        bool nextChunk = static_cast<uint64_t>(handle->tell()) >= chunks[static_cast<size_t>(chunk)].second;
        if (!nextChunk) {
            int r = handle->bam_read1(current);
            if (handle->getError() || r < 0) throwReadError();
            if (r == 0) {
                bam_record_free(current);
                current = nullptr;
                return false;
            }
            // Stopping at the first record past the region is right only if the file is sorted, so
            // order is checked before the region test.
            checkOrder(current);
            if (static_cast<uint64_t>(handle->tell()) > chunks[static_cast<size_t>(chunk)].second) {
                nextChunk = true;
            } else {
                ++handle->stats.records;
                int t = regionTest(current);
                if (t < 0) {
                    ++handle->stats.skipped;
                    continue;
                }
                if (t > 0) {
                    ++handle->stats.dropped;
                    return false;
                }
                // For a region starting at 100, an overlapping record at 80 is returned and the
                // chunks stay in use; one at 120 switches to sequential reading.
                if (openEnded || current->core.pos < start) return true;
                // The first record at or after the start: from here the region
                // is read sequentially until the first record past it.
                chunks.resize(static_cast<size_t>(chunk) + 1);
                chunks.back().second = kUnlimited;
                openEnded = true;
                return true;
            }
        }
        // Next chunk.
        if (current && current->core.tid == tid && current->core.pos >= end) {
            ++handle->stats.dropped;
            return false;
        }
        ++chunk;
        if (static_cast<size_t>(chunk) >= chunks.size()) return false;
        seek(chunks[static_cast<size_t>(chunk)].first);
    }
}

bool BAMHandle::FetchState::fillUnplaced() {
    int r = handle->bam_read1(current);
    if (r > 0) {
        ++handle->stats.records;
        return true;
    }
    if (handle->getError() || r < 0) throwReadError();
    bam_record_free(current);
    current = nullptr;
    return false;
}

// Once current is null, a further call would read on and replace the record kept in last, which a
// following region may need.
void BAMHandle::FetchState::next() {
    if (!handle) return;
    bool found = tid < 0 ? fillUnplaced() : fill();
    if (!found) clear();
}

// Equal positions are in order, and records without a contig are not checked. Positions are
// printed counting from 1.
void BAMHandle::FetchState::checkOrder(const bam1_t* b) {
    const bam1_core_t& c = b->core;
    if (c.tid < 0) return;
    if (seqTid_ >= 0 && (c.tid < seqTid_ || (c.tid == seqTid_ && c.pos < seqPos_))) {
        const bam_header_t* h = handle->getHeader();
        auto name = [h](int t) { return h && t < h->contig_count ? h->contig_names[t] : "?"; };
        throw RuntimeError(err_msg("BAM file %s is not sorted: read %s at %s:%d comes after %s:%d\n",
                                   handle->shownPath().c_str(), bam_rec_name(b), name(c.tid), c.pos + 1,
                                   name(seqTid_), seqPos_ + 1));
    }
    seqTid_ = c.tid;
    seqPos_ = c.pos;
}

int BAMHandle::FetchState::seek(uint64_t offset) {
    uint64_t here = static_cast<uint64_t>(handle->tell());
    if (here == offset) return 0;
    // After a jump, an earlier position is no sign of disorder, so the order check starts afresh.
    seqTid_ = -1;
    ++handle->stats.seeks;
    if (handle->seek(static_cast<int64_t>(offset)) < 0) {
        // The handle's own reason when it gave one (a stale index, say).
        const char* why = handle->getErrorMessage();
        throw RuntimeError(err_msg("Failed to read %s: %s\n", handle->shownPath().c_str(),
                                   why && *why ? why : "corrupted or truncated"));
    }
    // The upper bits of a BGZF virtual offset locate the compressed block, the lower 16 a byte
    // within it. Going from 0x50010 to 0x50200 stays in one block and counts as a seek but not an
    // fseek.
    if ((here >> 16) != (offset >> 16)) ++handle->stats.fseeks;
    return 0;
}

} // namespace quiravel
