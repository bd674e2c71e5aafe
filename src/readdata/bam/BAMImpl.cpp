// BAMImpl: the BAM binary layout over a BGZF stream.
#include "readdata/bam/detail/BAMImpl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Exception.h"
#include "readdata/io/BGZFHandle.h"

namespace quiravel {

namespace {

// Record and header fields are little-endian in the file and need not lie on a 4-byte boundary, so
// the bytes are copied rather than read through a cast pointer. The copy keeps the host's byte
// order, so the value is right on little-endian machines.
inline int32_t le32(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline uint32_t leu32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void put32(uint8_t* p, uint32_t v) {
    memcpy(p, &v, 4);
}

// Lengths read from a file are trusted only as far as the file backs them:
// large buffers grow in steps while the data arrives.
constexpr int64_t kGrowStep = 16 << 20;

const char* kTruncated = "corrupted or truncated";

} // namespace

BAMImpl::BAMImpl(const char* path, const char* format) : BAMHandle(path, format) {}

BAMImpl::BAMImpl(IOHandle* io, const char* path, const char* format) : BAMHandle(io, path, format) {}

// The header is freed only when this handle read it itself: one borrowed through dup() or stored
// by setHeader() belongs to someone else.
BAMImpl::~BAMImpl() {
    if (ownsHeader_ && header_) {
        bam_header_free(header_);
        free(header_);
    }
    header_ = nullptr;
    if (bgzf_) {
        if (bgzf_->close() < 0) copyStreamError(bgzf_);
        delete bgzf_;
        bgzf_ = nullptr;
    }
    // A stream given to the constructor and never opened is still ours.
    delete io_;
    io_ = nullptr;
}

// A stream handed to the constructor is used as it is and `mode` then only sets the compression
// level; otherwise the path is opened. Opening again replaces the previous stream.
void BAMImpl::open(const char* mode) {
    IOHandle* s = io_ ? io_ : IOHandle::open(path_.c_str(), mode).release();
    if (!s) throw RuntimeError(err_msg("Failed to open %s: %s\n", shownPath_.c_str(), strerror(errno)));
    io_ = nullptr; // the BGZF stream owns it from here
    delete bgzf_;
    bgzf_ = new BGZFHandle(s, compressLevelFromMode(mode));
    // Usage errors are masked out here and in the other checks of this class, so only the
    // remaining error bits count as a failure of the stream.
    if (bgzf_->error() & ~BGZFHandle::ErrUsage)
        throw RuntimeError(err_msg("Failed to open %s: %s\n", shownPath_.c_str(), bgzf_->strerror()));
}

// Closing a handle that is not open succeeds. When the stream fails to close it is kept, so a
// later close() or the destructor still finds it and deletes it.
int BAMImpl::close() {
    if (!bgzf_) return 0;
    if (bgzf_->close() < 0) {
        copyStreamError(bgzf_);
        return -1;
    }
    delete bgzf_;
    bgzf_ = nullptr;
    return 0;
}

// Returns null when this handle is not open and throws when the stream cannot be duplicated. The
// copy has a stream, and so a reading position, of its own, but borrows header and index; that is
// why it must not outlive this handle.
BAMHandle* BAMImpl::dup() {
    if (!bgzf_) return nullptr;
    IOHandle* d = bgzf_->dup();
    auto* bd = dynamic_cast<BGZFHandle*>(d);
    if (!bd || (bd->error() & ~BGZFHandle::ErrUsage)) {
        // The text is copied into a string before the failed stream is deleted, because the
        // stream's own message may go with it.
        std::string why = bd ? bd->strerror() : bgzf_->strerror();
        delete d;
        throw RuntimeError(err_msg("Failed to re-open %s: %s\n", shownPath_.c_str(), why.c_str()));
    }
    auto* h = new BAMImpl(path_.c_str(), "BAM");
    // The copy checks its records against the same header.
    h->header_ = header_;
    h->ownsHeader_ = false;
    h->bgzf_ = bd;
    h->index_ = index_;
    h->ownsIndex_ = false;
    // Lets the copy find the counters of the handle it came from.
    h->statsParent_ = &stats;
    return h;
}

// Has no effect before open(), since the settings go straight to the stream and are not remembered
// here.
void BAMImpl::setAsync(thread_coop* pool, IOHandle::BlockCallback cb, void* cbData,
                       IOHandle::MemoryBudgetCallback budget) {
    if (bgzf_) bgzf_->setAsync(pool, cb, cbData, budget);
}

int BAMImpl::setReadAhead(thread_coop* pool, int blocks) {
    return bgzf_ ? bgzf_->setReadAhead(pool, blocks) : -1;
}

BAMHandle::FetchState* BAMImpl::createFetchState() {
    return new BAMImpl::FetchState(this);
}

// Repeats short reads until all n bytes are there. False means the data ended or the stream
// failed; the caller tells the two apart by the stream's error bits, as fail() in readHeader()
// does.
bool BAMImpl::readFully(void* dst, size_t n) {
    size_t got = 0;
    auto* p = static_cast<uint8_t*>(dst);
    while (got < n) {
        ssize_t r = bgzf_->read(p + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Reads `n` bytes into a malloc'd, NUL-terminated buffer grown as the data
// arrives, so that a corrupt length costs no more memory than the file holds.
static char* readText(BGZFHandle* s, int64_t n) {
    char* buf = nullptr;
    int64_t have = 0;
    while (true) {
        // The target doubles from one step up to n: for 40 MiB the buffer is 16, then 32, then 40
        // MiB, and each stage must be filled before the next is allocated. With n = 0 nothing is
        // read and the result is an empty string, not null, so an empty header text is no failure.
        int64_t want = std::min(n, std::max<int64_t>(have * 2, kGrowStep));
        if (want < have) want = have;
        char* nb = static_cast<char*>(realloc(buf, static_cast<size_t>(want) + 1));
        if (!nb) {
            free(buf);
            return nullptr;
        }
        buf = nb;
        while (have < want) {
            ssize_t r = s->read(buf + have, static_cast<size_t>(want - have));
            if (r <= 0) {
                free(buf);
                return nullptr;
            }
            have += r;
        }
        if (have >= n) break;
    }
    buf[n] = 0;
    return buf;
}

// Reads magic, text and contig table from the start of the file and leaves the stream at the first
// record. A failure up to the end-of-file check keeps the header held before; a failure while
// parsing leaves none. A late stream error or an index mismatch returns -1 with the new header in
// place.
int BAMImpl::readHeader() {
    if (!bgzf_) {
        setError(EBADF, "file not open");
        return -1;
    }
    if (bgzf_->seek(0, SEEK_SET) < 0) {
        copyStreamError(bgzf_);
        return -1;
    }
    uint8_t magic[4];
    ssize_t n = bgzf_->read(magic, 4);
    if (n < 0) {
        copyStreamError(bgzf_);
        return -1;
    }
    if (n < 4 || memcmp(magic, "BAM\1", 4) != 0) {
        setError(BAM_ERR_HEADER, "Invalid BAM header");
        return -1;
    }
    // A file cut at a block boundary reads as a shorter, sound file: only its
    // missing end-of-file block tells, so it is looked for here, before any
    // region is read.
    if (bgzf_->hasEofBlock() == 0) {
        setError(BAM_ERR_TRUNCATED, "the file does not end with the BGZF end-of-file block; it is truncated");
        return -1;
    }
    // A borrowed header is not freed, only replaced by one this handle owns.
    if (ownsHeader_ && header_) {
        bam_header_free(header_);
        free(header_);
    }
    // Zeroed, so that fail() can release a header that is only partly filled.
    auto* h = static_cast<bam_header_t*>(calloc(1, sizeof(bam_header_t)));
    header_ = h;
    ownsHeader_ = true;
    // Reports the stream's own error if it has one and truncation otherwise, then drops the
    // half-read header so that no caller sees it.
    auto fail = [&]() {
        if (bgzf_->error() & ~BGZFHandle::ErrUsage)
            copyStreamError(bgzf_);
        else
            setError(BAM_ERR_TRUNCATED, kTruncated);
        bam_header_free(h);
        free(h);
        header_ = nullptr;
        ownsHeader_ = false;
        return -1;
    };
    uint8_t w[4];
    if (!readFully(w, 4)) return fail();
    int32_t lText = le32(w);
    if (lText < 0) return fail();
    h->text = readText(bgzf_, lText);
    if (!h->text) return fail();
    h->text_len = lText;
    if (!readFully(w, 4)) return fail();
    int32_t nRef = le32(w);
    if (nRef < 0) return fail();
    // Grown as the contigs are read: the count alone is not trusted.
    std::vector<char*> names;
    std::vector<uint32_t> lengths;
    // Until the table is copied into the header the names belong to this vector alone, so each
    // failure inside the loop must free them here before fail() releases the header.
    auto dropNames = [&]() {
        for (char* s : names) free(s);
        names.clear();
    };
    for (int32_t i = 0; i < nRef; ++i) {
        if (!readFully(w, 4)) {
            dropNames();
            return fail();
        }
        int32_t lName = le32(w);
        // The stored length counts the closing NUL, so "chr1" has length 5 and even an empty name
        // has 1. The check below needs it positive to look at the last byte.
        if (lName <= 0) {
            dropNames();
            return fail();
        }
        char* name = readText(bgzf_, lName);
        if (!name || name[lName - 1] != 0) {
            free(name);
            dropNames();
            return fail();
        }
        names.push_back(name);
        if (!readFully(w, 4)) {
            dropNames();
            return fail();
        }
        lengths.push_back(leu32(w));
    }
    h->contig_count = nRef;
    if (nRef > 0) {
        // Copies the pointers, not the strings: from here the header owns the names and they must
        // not be freed through the vector. Without contigs both arrays stay null, which
        // writeHeader() accepts.
        h->contig_names = static_cast<char**>(malloc(sizeof(char*) * static_cast<size_t>(nRef)));
        h->contig_lengths = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * static_cast<size_t>(nRef)));
        memcpy(h->contig_names, names.data(), sizeof(char*) * static_cast<size_t>(nRef));
        memcpy(h->contig_lengths, lengths.data(), sizeof(uint32_t) * static_cast<size_t>(nRef));
    }
    if (bgzf_->error() & ~BGZFHandle::ErrUsage) {
        copyStreamError(bgzf_);
        return -1;
    }
    // An index made for another file would send region queries astray.
    if (auto* bi = dynamic_cast<BamIndex*>(index_)) {
        if (bi->nRef != nRef) {
            char text[160];
            snprintf(text, sizeof text, "index has %d contigs but the header has %d", bi->nRef, nRef);
            setError(BAM_ERR_INDEX, text);
            return -1;
        }
    }
    return 0;
}

// Writes the layout that readHeader() parses. The single writes are not checked; the flush and the
// error bits at the end decide the result.
int BAMImpl::writeHeader() {
    if (!bgzf_ || !header_) {
        setError(EBADF, "file not open");
        return -1;
    }
    const bam_header_t* h = header_;
    if (h->contig_count < 0 || (h->contig_count > 0 && (!h->contig_names || !h->contig_lengths))) {
        setError(EINVAL, "incomplete header");
        return -1;
    }
    const int32_t textLen = h->text && h->text_len > 0 ? h->text_len : 0;
    uint8_t w[4];
    bgzf_->write("BAM\1", 4);
    put32(w, static_cast<uint32_t>(textLen));
    bgzf_->write(w, 4);
    if (textLen > 0) bgzf_->write(h->text, static_cast<size_t>(textLen));
    put32(w, static_cast<uint32_t>(h->contig_count));
    bgzf_->write(w, 4);
    for (int i = 0; i < h->contig_count; ++i) {
        // Counts the NUL, which is written along with the name.
        size_t l = strlen(h->contig_names[i]) + 1;
        put32(w, static_cast<uint32_t>(l));
        bgzf_->write(w, 4);
        bgzf_->write(h->contig_names[i], l);
        put32(w, h->contig_lengths[i]);
        bgzf_->write(w, 4);
    }
    if (bgzf_->flush() < 0 || (bgzf_->error() & ~BGZFHandle::ErrUsage)) {
        copyStreamError(bgzf_);
        return -1;
    }
    return 0;
}

// Goes back to the first record by reading the header again, then throws the new copy away. The
// held header is set aside first, since readHeader() would free or replace it while callers and
// dup() copies still point to it. It is restored on failure too.
int BAMImpl::rewind() {
    bam_header_t* saved = header_;
    bool savedOwn = ownsHeader_;
    header_ = nullptr;
    ownsHeader_ = false;
    int r = readHeader();
    if (header_ && ownsHeader_) {
        bam_header_free(header_);
        free(header_);
    }
    header_ = saved;
    ownsHeader_ = savedOwn;
    return r;
}

// Places the stream at the first unplaced record. The index gives an offset and whether it is
// exact; an inexact one is only a point from which to scan. Needs a BamIndex and an open stream.
int BAMImpl::seekToUnmapped() {
    auto* bi = dynamic_cast<BamIndex*>(index_);
    if (!bi || !bgzf_) return -1;
    std::pair<uint64_t, bool> where = bi->getContigOffset(0);
    // An exact answer of all ones is no file offset; reading then starts at the first record after
    // the header.
    if (where.second && where.first == ~0ull) return rewind();
    if (bgzf_->seek(static_cast<int64_t>(where.first), SEEK_SET) < 0) {
        copyStreamError(bgzf_);
        return -1;
    }
    if (where.second) return 0;
    // Not exact: scan forward to the first unplaced record.
    int64_t after = static_cast<int64_t>(where.first);
    BamRecordPtr scratch(bam_record_alloc());
    bam1_t* b = scratch.get();
    int r;
    while ((r = bam_read1(b)) > 0) {
        if (b->core.tid < 0) break;
        // Remembers the position behind the last placed record. Finding the first unplaced record
        // has already consumed it, so the stream is moved back here for the next read to return
        // it.
        after = tell();
    }
    if (errorCode_ != 0) return -1;
    if (bgzf_->seek(after, SEEK_SET) < 0) {
        copyStreamError(bgzf_);
        return -1;
    }
    return 0;
}

// Reads one record and checks it before the caller sees it. On -1 the contents of b are not to be
// used, as its fields may be partly overwritten; b itself remains allocated.
int BAMImpl::bam_read1(bam1_t*& b) {
    if (!b) {
        b = bam_record_alloc();
        if (!b) {
            setError(ENOMEM, "out of memory");
            return -1;
        }
    }
    // The 4-byte block size and the 32 bytes of fixed fields it counts. Reading nothing at all is
    // the normal end of the file, while 1 to 35 bytes mean a cut record.
    uint8_t buf[36];
    ssize_t n = bgzf_->read(buf, 36);
    if (n == 0) return 0;
    if (n != 36) {
        if (n < 0 && (bgzf_->error() & ~BGZFHandle::ErrUsage))
            copyStreamError(bgzf_);
        else
            setError(BAM_ERR_TRUNCATED, kTruncated);
        return -1;
    }
    uint32_t blockSize = leu32(buf);
    // The size must leave data after the 32 fixed bytes and must fit the signed lengths used
    // below.
    if (blockSize <= 32 || blockSize > static_cast<uint32_t>(INT32_MAX)) {
        setError(BAM_ERR_TRUNCATED, kTruncated);
        return -1;
    }
    bam1_core_t& c = b->core;
    c.tid = le32(buf + 4);
    c.pos = le32(buf + 8);
    uint32_t binMqNl = leu32(buf + 12);
    uint32_t flagNc = leu32(buf + 16);
    // One word holds bin, mapping quality and name length from the top down: 0x12493C05 gives bin
    // 4681, quality 60 and name length 5. The next word holds the flag above the number of CIGAR
    // operations.
    c.bin = static_cast<uint16_t>(binMqNl >> 16);
    c.qual = static_cast<uint8_t>(binMqNl >> 8);
    c.name_len = static_cast<uint8_t>(binMqNl);
    c.flag = static_cast<uint16_t>(flagNc >> 16);
    c.cigar_ops = static_cast<uint16_t>(flagNc);
    c.seq_len = le32(buf + 20);
    c.mtid = le32(buf + 24);
    c.mpos = le32(buf + 28);
    c.isize = le32(buf + 32);
    // The name length includes its NUL, so the shortest real name has 2.
    if (c.name_len < 2) {
        setError(BAM_ERR_EMPTY_NAME, "empty query name");
        return -1;
    }
    const int32_t dataLen = static_cast<int32_t>(blockSize - 32);
    // Emptied before reading, so that a failed read does not pair the new fixed fields with the
    // lengths of the record b held before.
    b->data_len = 0;
    b->aux_len = 0;
    // A record that fits the present buffer or one step is read in one go. A larger one grows the
    // buffer as its data arrives: 50 MiB is read up to 16, 32 and then 50 MiB.
    if (dataLen <= b->m_data || dataLen <= kGrowStep) {
        if (bam_record_reserve(b, dataLen) < 0) {
            setError(ENOMEM, "out of memory");
            return -1;
        }
        ssize_t r = bgzf_->read(b->data, static_cast<size_t>(dataLen));
        if (r != dataLen) {
            if (r < 0 && (bgzf_->error() & ~BGZFHandle::ErrUsage))
                copyStreamError(bgzf_);
            else
                setError(BAM_ERR_TRUNCATED, kTruncated);
            return -1;
        }
    } else {
        int64_t have = 0;
        while (have < dataLen) {
            int64_t want = std::min<int64_t>(dataLen, std::max<int64_t>(have * 2, kGrowStep));
            if (bam_record_reserve(b, want) < 0) {
                setError(ENOMEM, "out of memory");
                return -1;
            }
            ssize_t r = bgzf_->read(b->data + have, static_cast<size_t>(want - have));
            if (r != want - have) {
                if (r < 0 && (bgzf_->error() & ~BGZFHandle::ErrUsage))
                    copyStreamError(bgzf_);
                else
                    setError(BAM_ERR_TRUNCATED, kTruncated);
                return -1;
            }
            have = want;
        }
    }
    // The parts must add up inside the block: a name ending in its NUL, no
    // negative lengths, and room left for the aux data.
    int64_t fixed = static_cast<int64_t>(c.name_len) + 4 * static_cast<int64_t>(c.cigar_ops) +
                    (static_cast<int64_t>(c.seq_len) + 1) / 2 + c.seq_len;
    // The order matters: once the parts fit the block, the name's last byte is known to lie inside
    // the data. The CIGAR, name and tag accesses below rely on this check as well.
    if (c.seq_len < 0 || fixed > dataLen || b->data[c.name_len - 1] != 0) {
        setError(BAM_ERR_TRUNCATED, kTruncated);
        return -1;
    }
    b->data_len = dataLen;
    b->aux_len = static_cast<int32_t>(dataLen - fixed);
    b->end = c.cigar_ops ? bam_ref_end(&c, bam_rec_cigar(b)) : bam_pos_after(c.pos);
    // A tid of -1 marks an unplaced record. Without a header only values below -1 can be refused.
    // This check comes before the position check, which uses tid as an index into the contig
    // lengths.
    if (c.tid < -1 || (header_ && c.tid >= header_->contig_count)) {
        fprintf(stderr, "Corrupt bam: read %s has out of bound tid %d in bam file %s\n", bam_rec_name(b),
                c.tid, shownPath_.c_str());
        setError(BAM_ERR_TID, "out of bound tid");
        return -1;
    }
    // Positions are 0-based and -1 means none: on a contig of 1000 bases 999 passes and 1000 is
    // refused. The message shows the position 1-based.
    if (header_ && c.tid >= 0 &&
        (c.pos < -1 || (c.pos >= 0 && static_cast<uint32_t>(c.pos) >= header_->contig_lengths[c.tid]))) {
        fprintf(stderr, "Corrupt bam: read %s at %s:%d is outside its contig (%u bases) in bam file %s\n",
                bam_rec_name(b), header_->contig_names[c.tid], c.pos + 1, header_->contig_lengths[c.tid],
                shownPath_.c_str());
        setError(BAM_ERR_POS, "position out of range");
        return -1;
    }
    if (!bam_tags_valid(b)) {
        fprintf(stderr, "Corrupt bam: read %s has malformed tags in bam file %s\n", bam_rec_name(b),
                shownPath_.c_str());
        setError(BAM_ERR_TAG, "malformed tags");
        return -1;
    }
    // Counts the size word too: a block size of 33 gives 37, which leaves 0 free to mean the end
    // of the file.
    return static_cast<int>(blockSize + 4);
}

int BAMImpl::writeRecord(bam1_t* b) {
    int r = writeRawRecord(b, b->data_len, b->data);
    if (r < 0 && bgzf_ && (bgzf_->error() & ~BGZFHandle::ErrUsage)) copyStreamError(bgzf_);
    return r;
}

// Takes the fixed fields from `core` but the variable data from the caller, so the data may differ
// from what `core` holds. The lengths in `core` are written unchanged and must describe that data.
// Returns the bytes written, as bam_read1() returns the bytes read.
int BAMImpl::writeRawRecord(const bam1_t* core, int dataLen, const uint8_t* data) {
    const bam1_core_t& c = core->core;
    if (c.name_len < 2) {
        setError(BAM_ERR_EMPTY_NAME, "output empty query name");
        return -1;
    }
    uint8_t p[36];
    put32(p, static_cast<uint32_t>(dataLen + 32));
    put32(p + 4, static_cast<uint32_t>(c.tid));
    put32(p + 8, static_cast<uint32_t>(c.pos));
    // Packs the fields the way bam_read1() unpacks them.
    put32(p + 12, static_cast<uint32_t>(c.bin) << 16 | static_cast<uint32_t>(c.qual) << 8 | c.name_len);
    put32(p + 16, static_cast<uint32_t>(c.flag) << 16 | c.cigar_ops);
    put32(p + 20, static_cast<uint32_t>(c.seq_len));
    put32(p + 24, static_cast<uint32_t>(c.mtid));
    put32(p + 28, static_cast<uint32_t>(c.mpos));
    put32(p + 32, static_cast<uint32_t>(c.isize));
    // Asked for the whole record, size word included, so a failure here returns before any byte of
    // it is written.
    if (bgzf_->reserve(dataLen + 36) < 0) return -1;
    bgzf_->write(p, 36);
    if (dataLen > 0) bgzf_->write(data, static_cast<size_t>(dataLen));
    if (bgzf_->error() & ~BGZFHandle::ErrUsage) return -1;
    return dataLen + 36;
}

// The offset is one that seek() takes back; 0 when the handle is not open.
int64_t BAMImpl::tell() {
    return bgzf_ ? bgzf_->seek(0, SEEK_CUR) : 0;
}

int BAMImpl::seek(int64_t offset) {
    if (!bgzf_) return -1;
    return bgzf_->seek(offset, SEEK_SET) < 0 ? -1 : 0;
}

int BAMImpl::flush() {
    if (!bgzf_) return 0;
    if (bgzf_->flush() < 0) {
        copyStreamError(bgzf_);
        return -1;
    }
    return 0;
}

// The index is attached before it is checked, so the handle owns it even when this throws. With no
// header yet, as in BAMHandle::open(), the checks here are passed over and readHeader() compares
// the contig counts later.
void BAMImpl::setIndex(BamIndexBase* index) {
    BAMHandle::setIndex(index);
    if (!header_) return;
    if (!checkContigLengths(header_))
        throw RuntimeError(err_msg("Failed to create bam index for BAM file %s, contig length out of range\n",
                                   shownPath_.c_str()));
    if (auto* bi = dynamic_cast<BamIndex*>(index)) {
        if (bi->nRef != header_->contig_count)
            throw RuntimeError(err_msg(
                "Index of BAM file %s does not match the file: %d contigs in the index, %d in the header\n",
                shownPath_.c_str(), bi->nRef, header_->contig_count));
    }
}

// 0 stands for no index as well as for an index of another kind.
int64_t BAMImpl::indexedRecordCount() const {
    auto* bi = dynamic_cast<const BamIndex*>(index_);
    return bi ? static_cast<int64_t>(bi->recordCount()) : 0;
}

// Throws on failure, where writeRawRecord() returns -1 for the same call.
void BAMImpl::reserve(int n) {
    if (bgzf_->reserve(n) < 0)
        throw RuntimeError(err_msg("Failed to write to %s: %s\n", shownPath_.c_str(), bgzf_->strerror()));
}

} // namespace quiravel
