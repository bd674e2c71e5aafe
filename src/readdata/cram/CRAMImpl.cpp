// Reading CRAM files through the alignment-file handle, and the opener that
// the handle factory reaches CRAM inputs through.
#include "readdata/cram/CRAMImpl.h"

#include "readdata/cram/sam_header.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include "base/Exception.h"
#include "base/Logger.h"
#include "base/NumberText.h"
#include "base/StringUtils.h"
#include "base/thread_coop.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/cram/ParallelCramWriter.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

namespace {
Logger logger("cram");

// The structure other readers need of a record's tags: each entry of a known
// type (an array of a known element type) and within the record. Tag names
// are left free: CRAM files of other writers use names such as "A!".
bool decodedTagsParse(const bam1_t* b) {
    const uint8_t* p = bam_rec_aux(b);
    const uint8_t* end = b->data + b->data_len;
    while (p < end) {
        if (end - p < 3 || !strchr("AcCsSiIfZHB", p[2]) || p[2] == 0) return false;
        if (p[2] == 'B' && (end - p < 4 || bam_array_elem_size(p[3]) == 0)) return false;
        const int sz = bam_tag_entry_size(p, end);
        if (sz < 0) return false;
        p += sz;
    }
    return true;
}

} // namespace

bool isCramFile(const char* path) {
    std::unique_ptr<IOHandle> io = IOHandle::open(path, "r");
    if (!io) return false;
    char buf[26];
    size_t got = 0;
    while (got < sizeof buf) {
        ssize_t r = io->read(buf + got, sizeof buf - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got == sizeof buf && memcmp(buf, "CRAM", 4) == 0;
}

CRAMImpl::CRAMImpl(const char* path) : BAMHandle(path, "CRAM") {}

CRAMImpl::~CRAMImpl() {
    close();
}

bool CRAMImpl::fail(int code, const std::string& text) {
    setError(code, text.c_str());
    return false;
}

int CRAMImpl::failed(int code, const std::string& text) {
    setError(code, text.c_str());
    return -1;
}

void CRAMImpl::open(const char* mode) {
    if (!mode || mode[0] != 'r')
        throw RuntimeError(err_msg("Failed to open cram file %s: %s\n", shownPath_.c_str(),
                                   "CRAM output is not supported yet"));
    stream_ = IOHandle::open(path_.c_str(), "r");
    if (!stream_)
        throw RuntimeError(
            err_msg("Failed to open cram file %s: %s\n", shownPath_.c_str(), "corrupted or truncated file"));
    int major = 0, minor = 0;
    std::string err;
    if (!cram_read_file_def(stream_.get(), &major, &minor, err))
        throw RuntimeError(err_msg("Failed to open cram file %s: %s\n", shownPath_.c_str(), err.c_str()));
    version_ = cramVersion(major, minor);
    ctx_.version = version_;
    fileSize_ = stream_->size();
    if (!endsWithEofContainer()) {
        std::string detail =
            err_msg("%s: the file does not end with the CRAM end-of-file container; it is truncated\n",
                    shownPath_.c_str());
        throw RuntimeError(detail + err_msg("Failed to open cram file %s: %s\n", shownPath_.c_str(),
                                            "corrupted or truncated file"));
    }
    const size_t slash = path_.rfind('/');
    ctx_.namePrefix = slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

// A file cut at a container boundary reads as a shorter, sound file; only the
// missing end-of-file container tells, so it is looked for once, when the
// file is opened, whatever region is read. Version 2.0 has none; a stream
// whose size is unknown cannot be checked here.
bool CRAMImpl::endsWithEofContainer() {
    if (version_ < cramVersion(2, 1)) return true;
    // Writers encode the container's fields in more than one way (-1 has two
    // 5-byte forms), so the container header is read rather than compared:
    // it must say end-of-file and its body must run exactly to the file's end.
    std::vector<uint8_t> eof;
    cram_eof_bytes(version_, eof);
    const int64_t size = fileSize_;
    if (size < 0) return true;
    const int64_t at = size - static_cast<int64_t>(eof.size());
    if (at < 0) return false;
    std::unique_ptr<IOHandle> d(stream_->dup());
    if (!d || d->seek(at, SEEK_SET) != at) return true;
    cram_container hdr;
    std::string err;
    if (cram_read_container(d.get(), version_, checkCrc_, hdr, err) <= 0) return false;
    const int64_t bodyAt = d->seek(0, SEEK_CUR);
    return hdr.isEof() && bodyAt >= 0 && bodyAt + hdr.length == size;
}

int CRAMImpl::close() {
    drain();
    dropDuplicates();
    cramRef_ = nullptr;
    if (stream_) {
        if (statParent_) {
            statParent_->statContainers_ += statContainers_.exchange(0);
            statParent_->statSlices_ += statSlices_.exchange(0);
            statParent_->statReads_ += statReads_.exchange(0);
            statParent_->statRewinds_ += statRewinds_.exchange(0);
            statParent_->statDropped_ += statDropped_.exchange(0);
        } else if (CramRef::settings().dumpstat) {
            fprintf(stderr,
                    "cram stat: total %ld/%ld/%ld containers/slices/rewind_slices %ld/%ld/%ld "
                    "reads/skipped/dropped %s\n",
                    static_cast<long>(statContainers_.load()), static_cast<long>(statSlices_.load()),
                    static_cast<long>(statRewinds_.load()), static_cast<long>(statReads_.load()),
                    static_cast<long>(stats.skipped), static_cast<long>(statDropped_.load()), path_.c_str());
        }
    }
    if (ownsHeader_ && header_) {
        bam_header_free(header_);
        free(header_);
    }
    header_ = nullptr;
    ownsHeader_ = false;
    stream_.reset();
    return 0;
}

void CRAMImpl::setReference(FAHandle* ref) {
    drain();
    dropDuplicates();
    reference_ = ref;
    cramRef_ = ref ? CramRef::forReference(ref) : nullptr;
    ctx_.fetchRef = [this](int tid, int64_t s, int64_t e, std::string& out, std::string& err) {
        return fetchRef(tid, s, e, out, err);
    };
}

void CRAMImpl::dropDuplicates() {
    std::lock_guard<std::mutex> lock(refMutex_);
    for (CramRef* d : refFree_) delete d;
    refFree_.clear();
}

bool CRAMImpl::fetchRef(int tid, int64_t start, int64_t end, std::string& out, std::string& err) {
    if (!cramRef_) {
        err = "missing reference";
        return false;
    }
    // Decodings run in parallel: each borrows a duplicate of its own.
    CramRef* ref = nullptr;
    {
        std::lock_guard<std::mutex> lock(refMutex_);
        if (!refFree_.empty()) {
            ref = refFree_.back();
            refFree_.pop_back();
        }
    }
    if (!ref) {
        try {
            ref = cramRef_->duplicate();
        } catch (const std::exception& e) {
            err = e.what();
            return false;
        }
    }
    struct GiveBack {
        CRAMImpl* self;
        CramRef* ref;
        ~GiveBack() {
            std::lock_guard<std::mutex> lock(self->refMutex_);
            self->refFree_.push_back(ref);
        }
    } giveBack{this, ref};
    const std::string& name = ctx_.contigNames[static_cast<size_t>(tid)];
    const int length = get_ref_length(ref, name.c_str());
    if (length < 0) {
        err = cram_printf("reference has no contig %s", name.c_str());
        return false;
    }
    end = std::min<int64_t>(end, length);
    if (start >= end) {
        out.clear();
        return true;
    }
    char* p =
        get_ref(ref, name.c_str(), static_cast<int>(start + 1), static_cast<int>(end), 0, nullptr, &err);
    if (!p) return false;
    out.assign(p, static_cast<size_t>(end - start));
    free_ref(ref, p);
    return true;
}

void CRAMImpl::printReadOptionsHelp() {
    fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n", "read");
    fprintf(stderr, "  decode_md:   1/0 (default: 1)\n");
    fprintf(stderr, "  verbose:     1/0 (default: 0)\n");
    fprintf(stderr, "  ignore_md5:  1/0 (default: 0)\n");
    fprintf(stderr, "  ignore_crc32: 1/0 (default: 0)\n");
}

namespace {

const char* const kReadOptionName = "cram_read_options";
// The switches the reader takes; the BAM keys travel in the same map.
const char* const kReadSwitches[] = {"verbose", "decode_md", "ignore_md5", "ignore_crc32"};

// A switch's value: 1 or 0 and nothing else ("yes" must not read as 0, " 1"
// nor "1 " as 1, and 2 is no setting of a switch); a key without a value is 1.
bool readSwitch(const std::string& key, const std::string& value) {
    const std::string val = value.empty() ? "1" : value;
    long v = 0;
    if (parseWholeLongInRange(val.c_str(), IntDigits::Decimal, 0, 1, v) != 0)
        throw InvalidArgument(
            err_msg("%s: Invalid %s value %s\n", kReadOptionName, key.c_str(), val.c_str()));
    return v != 0;
}

} // namespace

void CRAMImpl::checkReadOptions(const std::map<std::string, std::string>& opts) {
    std::string unknown;
    for (const auto& kv : opts) {
        bool known = kv.first == "bam_compression" || kv.first == "async_pool_mem";
        for (const char* k : kReadSwitches) known = known || kv.first == k;
        if (!known) unknown += (unknown.empty() ? "" : ", ") + kv.first;
    }
    if (!unknown.empty()) {
        printReadOptionsHelp();
        throw InvalidArgument(err_msg("%s: Unknown option keys: %s\n", kReadOptionName, unknown.c_str()));
    }
    for (const char* k : kReadSwitches) {
        auto it = opts.find(k);
        if (it != opts.end()) readSwitch(k, it->second);
    }
}

bool CRAMImpl::setOptions(const std::map<std::string, std::string>& opts) {
    checkReadOptions(opts);
    for (const char* k : kReadSwitches) {
        auto it = opts.find(k);
        if (it == opts.end()) continue;
        const bool on = readSwitch(k, it->second);
        const std::string key(k);
        if (key == "verbose")
            verbose_ = on ? 1 : 0;
        else if (key == "decode_md")
            ctx_.decodeMd = on;
        else if (key == "ignore_md5")
            ctx_.ignoreMd5 = on;
        else
            checkCrc_ = !on;
    }
    return true;
}

BAMHandle* CRAMImpl::dup() {
    auto c = std::make_unique<CRAMImpl>(path_.c_str());
    c->open("r");
    c->ctx_ = ctx_;
    c->checkCrc_ = checkCrc_;
    c->verbose_ = verbose_;
    // The clone reads the reference through a handle of its own.
    c->setReference(reference_);
    c->headerText_ = headerText_;
    c->dataStart_ = dataStart_;
    c->header_ = header_;
    c->ownsHeader_ = false;
    c->index_ = index_;
    c->ownsIndex_ = false;
    c->statsParent_ = &stats;
    c->statParent_ = this;
    c->setAsync(pool_, nullptr, nullptr, nullptr);
    if (c->seek(static_cast<int64_t>(dataStart_) << 16) < 0)
        throw RuntimeError(
            err_msg("Failed to clone cram file %s: %s\n", shownPath_.c_str(), c->getErrorMessage()));
    return c.release();
}

BAMHandle::FetchState* CRAMImpl::createFetchState() {
    return new FetchState(this);
}

int CRAMImpl::readHeader() {
    if (!stream_) return -1;
    std::string err;
    if (headerText_.empty() && dataStart_ == 0) {
        if (!cram_read_sam_header(stream_.get(), version_, checkCrc_, headerText_, err)) {
            fail(BAM_ERR_HEADER, err);
            return -1;
        }
        dataStart_ = stream_->seek(0, SEEK_CUR);
        nextRecord_ = 0;
    }
    // A header the text model cannot parse is refused (the caller names
    // the file).
    if (!sam_header_parse(headerText_.data(), headerText_.size(), &err)) {
        fail(BAM_ERR_HEADER, err);
        return -1;
    }
    bool lastUnknown = false;
    cram_parse_header_text(headerText_, ctx_.contigNames, ctx_.contigLengths, ctx_.readGroups, lastUnknown);
    ctx_.unknownReadGroup = lastUnknown ? static_cast<int>(ctx_.readGroups.size()) - 1 : -1;
    auto* h = static_cast<bam_header_t*>(calloc(1, sizeof(bam_header_t)));
    h->text_len = static_cast<int32_t>(headerText_.size());
    h->text = static_cast<char*>(malloc(headerText_.size() + 1));
    memcpy(h->text, headerText_.c_str(), headerText_.size() + 1);
    const size_t n = ctx_.contigNames.size();
    h->contig_count = static_cast<int32_t>(n);
    if (n) {
        h->contig_names = static_cast<char**>(malloc(sizeof(char*) * n));
        h->contig_lengths = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * n));
        for (size_t i = 0; i < n; ++i) {
            h->contig_names[i] = strdup(ctx_.contigNames[i].c_str());
            h->contig_lengths[i] = static_cast<uint32_t>(ctx_.contigLengths[i]);
        }
    }
    if (ownsHeader_ && header_) {
        bam_header_free(header_);
        free(header_);
    }
    header_ = h;
    ownsHeader_ = true;
    return 0;
}

int CRAMImpl::writeHeader() {
    setError(BAM_ERR_HEADER, "CRAM output is not supported yet");
    return -1;
}

int CRAMImpl::writeRecord(bam1_t*) {
    setError(BAM_ERR_HEADER, "CRAM output is not supported yet");
    return -1;
}

int CRAMImpl::rewind() {
    return seek(static_cast<int64_t>(dataStart_) << 16);
}

void CRAMImpl::setIndex(BamIndexBase* index) {
    if (index && !dynamic_cast<CramIndex*>(index))
        throw RuntimeError(err_msg("Index of %s is not a CRAM index\n", shownPath_.c_str()));
    BAMHandle::setIndex(index);
    // A slice the index places past the file's end was in a longer file:
    // containers at its end are gone, which no seek would notice.
    const auto* crai = dynamic_cast<const CramIndex*>(index);
    if (!crai || crai->bai || fileSize_ < 0) return;
    for (const CramIndex::Entry& e : crai->entries)
        if (e.containerOffset + e.sliceOffset + e.sliceSize > fileSize_) {
            refuseStaleIndex();
            throw RuntimeError(err_msg("Failed to read %s: %s\n", shownPath_.c_str(), getErrorMessage()));
        }
}

void CRAMImpl::setAsync(thread_coop* pool, IOHandle::BlockCallback, void*, IOHandle::MemoryBudgetCallback) {
    // Slices already queued finish on the pool they were given to.
    for (auto& s : ahead_)
        if (s->pending) collect(*s);
    pool_ = pool;
    window_ = 1;
    if (pool)
        window_ = std::min<size_t>(64, std::max<size_t>(2, 2 * static_cast<size_t>(pool->numThreads())));
}

void CRAMImpl::collect(Slice& s) {
    s.pending = false;
    try {
        pool_->get(s.done);
    } catch (const std::exception& e) {
        s.decoded = true;
        s.ok = false;
        s.err = e.what();
    }
}

void CRAMImpl::dropAhead() {
    for (auto& s : ahead_)
        if (s->pending) collect(*s);
    for (auto& s : ahead_) {
        s->pending = false;
        s->c.reset();
        spare_.push_back(std::move(s));
    }
    ahead_.clear();
}

void CRAMImpl::drain() {
    dropAhead();
    if (cur_) {
        cur_->c.reset();
        spare_.push_back(std::move(cur_));
    }
    next_ = 0;
}

std::unique_ptr<CRAMImpl::Slice> CRAMImpl::takeSlice() {
    if (spare_.empty()) return std::make_unique<Slice>();
    std::unique_ptr<Slice> s = std::move(spare_.back());
    spare_.pop_back();
    return s;
}

int CRAMImpl::nextContainer(std::shared_ptr<const Container>& out) {
    std::string err;
    for (;;) {
        auto c = std::make_shared<Container>();
        int r = cram_read_container(stream_.get(), version_, checkCrc_, c->hdr, err);
        if (r == 0) {
            // Files before 2.1 need not end with one.
            if (!eofSeen_ && version_ >= cramVersion(2, 1) && !warnedEof_) {
                warnedEof_ = true;
                logger.warn("CRAM file %s ended without its end-of-file container; the file may be truncated",
                            shownPath_.c_str());
            }
            return 0;
        }
        if (r < 0) return failed(BAM_ERR_TRUNCATED, err);
        eofSeen_ = c->hdr.isEof();
        ++statContainers_;
        if (c->hdr.length > (1 << 30)) return failed(BAM_ERR_TRUNCATED, "corrupted or truncated");
        // The length is untrusted: memory is only taken for bytes the file
        // has. With the file's size known, a body past its end is refused
        // before allocating; otherwise the body grows as its bytes arrive.
        const size_t want = static_cast<size_t>(c->hdr.length);
        if (fileSize_ >= 0) {
            const int64_t here = stream_->seek(0, SEEK_CUR);
            if (here < 0 || static_cast<int64_t>(want) > fileSize_ - here)
                return failed(BAM_ERR_TRUNCATED, "corrupted or truncated");
        }
        size_t got = 0;
        c->body.clear();
        while (got < want) {
            const size_t step =
                fileSize_ >= 0 ? want - got : std::min(want - got, std::max<size_t>(got, 1 << 20));
            c->body.resize(got + step);
            size_t end = got + step;
            while (got < end) {
                ssize_t n = stream_->read(c->body.data() + got, end - got);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            if (got != end) break;
        }
        if (got != want) return failed(BAM_ERR_TRUNCATED, "corrupted or truncated");
        if (c->hdr.num_records == 0 && c->hdr.landmark.empty()) continue;
        CramCursor in(c->body.data(), c->body.size());
        cram_block b;
        if (!cram_read_block(in, version_, checkCrc_, b, err) || !cram_uncompress_block(b, err))
            return failed(BAM_ERR_TRUNCATED, err);
        if (b.content_type != CRAM_COMPRESSION_HEADER)
            return failed(BAM_ERR_TRUNCATED, "corrupted or truncated");
        if (!cram_decode_compression_header(b, version_, c->comp, err)) return failed(BAM_ERR_TRUNCATED, err);
        if (c->hdr.landmark.empty()) continue;
        // A container dropped from a file leaves a sound file behind; only
        // the record counter tells. It may go back (files joined container
        // by container count from 0 again), never forward.
        if (version_ >= cramVersion(2, 0) && nextRecord_ >= 0 && c->hdr.record_counter > nextRecord_) {
            failed(BAM_ERR_TRUNCATED,
                   cram_printf("the container at byte %lld starts at record %lld, but %lld "
                               "records came before it: records are missing",
                               static_cast<long long>(c->hdr.file_offset),
                               static_cast<long long>(c->hdr.record_counter),
                               static_cast<long long>(nextRecord_)));
            return -2;
        }
        nextRecord_ = c->hdr.record_counter + c->hdr.num_records;
        out = std::move(c);
        return 1;
    }
}

void CRAMImpl::decodeSlice(Slice& s) const {
    s.decoded = true;
    s.ok = false;
    s.handedOut = false;
    s.err.clear();
    const Container& c = *s.c;
    std::string err;
    const int64_t off = c.hdr.landmark[static_cast<size_t>(s.k)];
    if (off < 0 || static_cast<uint64_t>(off) >= c.body.size()) {
        s.err = "corrupted or truncated";
        return;
    }
    CramCursor in(c.body.data() + off, c.body.size() - static_cast<size_t>(off));
    cram_block hb;
    if (!cram_read_block(in, version_, checkCrc_, hb, err) || !cram_uncompress_block(hb, err)) {
        s.err = err;
        return;
    }
    if (hb.content_type != CRAM_MAPPED_SLICE && hb.content_type != CRAM_UNMAPPED_SLICE) {
        s.err = cram_printf("Unexpected block of type %d", hb.content_type);
        return;
    }
    cram_slice_header sh;
    if (!cram_decode_slice_header(hb, version_, sh, err)) {
        s.err = err;
        return;
    }
    if (static_cast<size_t>(sh.num_blocks) > in.left()) {
        s.err = "corrupted or truncated";
        return;
    }
    // The blocks uncompress from the container's bytes into the room they
    // had in the slice decoded last.
    s.blocks.resize(static_cast<size_t>(sh.num_blocks));
    for (cram_block& b : s.blocks) {
        const uint8_t* stored = nullptr;
        size_t n = 0;
        if (!cram_read_block_view(in, version_, checkCrc_, b, stored, n, err) ||
            !cram_uncompress_block_from(b, stored, n, err)) {
            s.err = err;
            return;
        }
    }
    if (!s.decoder.decode(ctx_, c.comp, sh, s.blocks, err)) {
        fprintf(stderr, "Failure to decode slice\n");
        s.err = cram_printf("%s (slice %d of the container at byte %lld)", err.c_str(), s.k,
                            static_cast<long long>(c.hdr.file_offset));
        return;
    }
    s.ok = true;
}

void CRAMImpl::schedule(std::unique_ptr<Slice> s) {
    s->pending = false;
    s->decoded = false;
    if (pool_) {
        Slice* p = s.get();
        s->pending = true;
        s->done = pool_->submit([this, p] { decodeSlice(*p); });
    }
    ahead_.push_back(std::move(s));
}

bool CRAMImpl::fillAhead() {
    while (ahead_.size() < window_ && !fileError_) {
        if (sched_ && static_cast<size_t>(schedK_) < sched_->hdr.landmark.size()) {
            std::unique_ptr<Slice> s = takeSlice();
            s->c = sched_;
            s->k = schedK_++;
            schedule(std::move(s));
            continue;
        }
        if (fileDone_) break;
        std::shared_ptr<const Container> c;
        const int r = nextContainer(c);
        if (r < 0) {
            fileError_ = true;
            break;
        }
        if (r == 0) {
            fileDone_ = true;
            sched_.reset();
            break;
        }
        sched_ = std::move(c);
        schedK_ = 0;
    }
    return !fileError_;
}

int CRAMImpl::bam_read1(bam1_t*& b) {
    if (!stream_ || atEnd_) return 0;
    if (!header_ && readHeader() < 0) return -1;
    for (;;) {
        if (cur_ && next_ < cur_->decoder.size()) {
            if (!b) b = bam_record_alloc();
            if (!b) {
                setError(BAM_ERR_TRUNCATED, "out of memory");
                return -1;
            }
            // The record changes hands by exchanging buffers: the decoder
            // keeps the caller's old one to decode into next time.
            std::swap(*b, *cur_->decoder.record(next_++));
            cur_->handedOut = true;
            // Decoded tags must parse as BAM tags (known types, sizes inside
            // the record): a record whose tags another reader could not
            // parse never reaches an output.
            if (!decodedTagsParse(b)) {
                fprintf(stderr, "Corrupt cram: read %s has malformed tags in cram file %s\n", bam_rec_name(b),
                        shownPath_.c_str());
                setError(BAM_ERR_TAG, "malformed tags");
                return -1;
            }
            return b->data_len + 36;
        }
        fillAhead();
        // A failure to read the file surfaces once the slices before it
        // are handed out.
        if (ahead_.empty()) return fileError_ ? -1 : 0;
        if (cur_) {
            cur_->c.reset();
            spare_.push_back(std::move(cur_));
        }
        cur_ = std::move(ahead_.front());
        ahead_.pop_front();
        next_ = 0;
        if (cur_->pending)
            collect(*cur_);
        else if (!cur_->decoded)
            decodeSlice(*cur_);
        if (cur_->ok) {
            ++statSlices_;
            statReads_ += static_cast<int64_t>(cur_->decoder.size());
        } else {
            const std::string err = cur_->err;
            drain();
            return failed(BAM_ERR_TRUNCATED, err);
        }
        // Keep the pool busy while this slice is handed out.
        if (pool_) fillAhead();
    }
}

int64_t CRAMImpl::tell() {
    // Past the unplaced records of a file that has none: no offset of the
    // file, so that the next seek to any of them really happens.
    if (atEnd_) return INT64_MAX;
    if (cur_ && next_ < cur_->decoder.size()) return cur_->c->hdr.file_offset << 16 | cur_->k;
    if (!ahead_.empty()) return ahead_.front()->c->hdr.file_offset << 16 | ahead_.front()->k;
    if (sched_ && static_cast<size_t>(schedK_) < sched_->hdr.landmark.size())
        return sched_->hdr.file_offset << 16 | schedK_;
    if (sched_) return sched_->end() << 16;
    return stream_ ? stream_->seek(0, SEEK_CUR) << 16 : 0;
}

int CRAMImpl::seek(int64_t offset) {
    if (!stream_) return -1;
    if (!header_ && readHeader() < 0) return -1;
    atEnd_ = false;
    const int64_t fileOff = offset >> 16;
    const int k = static_cast<int>(offset & 0xffff);
    // Back to the start of the slice being read: its records stay decoded.
    if (cur_ && cur_->ok && cur_->c->hdr.file_offset == fileOff && cur_->k == k) {
        ++statRewinds_;
        dropAhead();
        // Records handed out are gone from the decoder: decode them again.
        if (cur_->handedOut) {
            decodeSlice(*cur_);
            if (!cur_->ok) {
                const std::string err = cur_->err;
                drain();
                return failed(BAM_ERR_TRUNCATED, err);
            }
        }
        if (stream_->seek(cur_->c->end(), SEEK_SET) != cur_->c->end()) {
            setError(BAM_ERR_TRUNCATED, "corrupted or truncated");
            return -1;
        }
        sched_ = cur_->c;
        nextRecord_ = sched_->hdr.record_counter + sched_->hdr.num_records;
        schedK_ = k + 1;
        fileDone_ = fileError_ = false;
        next_ = 0;
        return 0;
    }
    // The records of the slice being read that were not handed out are
    // dropped.
    if (cur_ && cur_->ok && next_ < cur_->decoder.size())
        statDropped_ += static_cast<int64_t>(cur_->decoder.size() - next_);
    // A container already read need not be read again.
    std::shared_ptr<const Container> keep;
    if (cur_ && cur_->c->hdr.file_offset == fileOff) keep = cur_->c;
    for (auto& s : ahead_)
        if (!keep && s->c->hdr.file_offset == fileOff) keep = s->c;
    if (!keep && sched_ && sched_->hdr.file_offset == fileOff) keep = sched_;
    drain();
    sched_.reset();
    schedK_ = 0;
    fileDone_ = false;
    fileError_ = false;
    // Read from the first container, the count starts at 0.
    nextRecord_ = fileOff == dataStart_ && k == 0 ? 0 : -1;
    if (keep) {
        if (stream_->seek(keep->end(), SEEK_SET) != keep->end()) {
            setError(BAM_ERR_TRUNCATED, "corrupted or truncated");
            return -1;
        }
        sched_ = std::move(keep);
        nextRecord_ = sched_->hdr.record_counter + sched_->hdr.num_records;
    } else {
        const CramIndex::Entry* entry = indexedSlice(fileOff, k);
        if (stream_->seek(fileOff, SEEK_SET) != fileOff) {
            if (entry) return refuseStaleIndex();
            setError(BAM_ERR_TRUNCATED, "corrupted or truncated");
            return -1;
        }
        // Read on from the container's start, unless the index said what is
        // there: then its header is read now to be checked.
        if (k == 0 && !entry) return 0;
        std::shared_ptr<const Container> c;
        const int r = nextContainer(c);
        // Records missing before the container are the file's fault, not the index's.
        if (r <= 0) return entry && r != -2 ? refuseStaleIndex() : -1;
        sched_ = std::move(c);
    }
    if (static_cast<size_t>(k) >= sched_->hdr.landmark.size()) {
        if (indexedSlice(fileOff, k)) return refuseStaleIndex();
        setError(BAM_ERR_TRUNCATED, "corrupted or truncated");
        return -1;
    }
    if (const CramIndex::Entry* entry = indexedSlice(fileOff, k))
        if (!sliceMatches(*sched_, k, *entry)) return refuseStaleIndex();
    schedK_ = k;
    return 0;
}

const CramIndex::Entry* CRAMImpl::indexedSlice(int64_t fileOff, int k) const {
    const auto* crai = dynamic_cast<const CramIndex*>(index_);
    if (!crai || crai->bai) return nullptr;
    const auto& v = crai->entries;
    auto it = std::lower_bound(v.begin(), v.end(), std::make_pair(fileOff, k),
                               [](const CramIndex::Entry& e, const std::pair<int64_t, int>& at) {
                                   return e.containerOffset != at.first ? e.containerOffset < at.first
                                                                        : e.sliceIndex < at.second;
                               });
    if (it == v.end() || it->containerOffset != fileOff || it->sliceIndex != k) return nullptr;
    return &*it;
}

bool CRAMImpl::sliceMatches(const Container& c, int k, const CramIndex::Entry& e) const {
    const int64_t off = c.hdr.landmark[static_cast<size_t>(k)];
    if (off < 0 || static_cast<uint64_t>(off) >= c.body.size()) return false;
    // A container's header already names its reference; the slice header
    // settles the start.
    if (c.hdr.ref_seq_id != -2 && c.hdr.ref_seq_id != e.tid) return false;
    CramCursor in(c.body.data() + off, c.body.size() - static_cast<size_t>(off));
    cram_block hb;
    cram_slice_header sh;
    std::string err;
    if (!cram_read_block(in, version_, checkCrc_, hb, err) || !cram_uncompress_block(hb, err) ||
        (hb.content_type != CRAM_MAPPED_SLICE && hb.content_type != CRAM_UNMAPPED_SLICE) ||
        !cram_decode_slice_header(hb, version_, sh, err))
        return false;
    // A slice over several references has one entry per reference, none of
    // which names the slice's own fields.
    if (sh.ref_seq_id == -2) return true;
    if (sh.ref_seq_id != e.tid) return false;
    return e.tid < 0 || sh.ref_seq_start == e.start;
}

int CRAMImpl::refuseStaleIndex() {
    const std::string idx = index_ ? index_->path : std::string();
    struct stat is, ds;
    // A time stamp alone never refuses (copies change them); it only helps
    // to tell what happened.
    const bool older =
        stat(idx.c_str(), &is) == 0 && stat(path_.c_str(), &ds) == 0 && is.st_mtime < ds.st_mtime;
    drain();
    sched_.reset();
    const std::string text = "index " + redactCommandWord(idx) + " does not match " + shownPath_ +
                             (older ? " (the index is older than its data)" : "");
    return failed(BAM_ERR_TRUNCATED, text);
}

int CRAMImpl::seekToUnmapped() {
    std::vector<BamChunk> chunks;
    if (!index_ || index_->query(-1, 0, 0, &chunks) != 0 || chunks.empty()) {
        atEnd_ = true;
        return 0;
    }
    ++stats.seeks;
    ++stats.fseeks;
    if (seek(static_cast<int64_t>(chunks[0].first)) < 0) return -1;
    for (;;) {
        bam1_t* b = nullptr;
        BamRecordPtr hold;
        int r = bam_read1(b);
        hold.reset(b);
        if (r < 0) return -1;
        if (r == 0) return 0;
        if (b->core.tid < 0) {
            // Handed back: the next read gives it again.
            std::swap(*b, *cur_->decoder.record(--next_));
            return 0;
        }
    }
}

// ---------------------------------------------------------------------------
// The factory's way in

namespace {

std::unique_ptr<BAMHandle> openCram(const char* path, FAHandle* ref, bool withIndex) {
    if (!isCramFile(path)) return nullptr;
    if (!ref && withIndex) throw InvalidArgument(err_fmt("cram input needs reference"));
    auto h = std::make_unique<CRAMImpl>(path);
    h->open("r");
    h->setReference(ref);
    RunInputs::add(path);
    if (!withIndex) return h;
    auto index = std::make_unique<CramIndex>(path);
    try {
        index->load(path);
    } catch (const InvalidArgument& e) {
        if (index->missingNames.empty()) throw;
        throw InvalidArgument(BAMHandle::explainMissingIndex(e.what(), *h, index->missingNames));
    }
    h->setIndex(index.release());
    return h;
}

std::unique_ptr<ReadWriter> makeCramWriter(const std::string& name, FAHandle* ref,
                                           const ReadWriterOptions& o) {
    return std::make_unique<CramWriter>(name, ref, o);
}

std::unique_ptr<ParallelReadWriter> makeParallelCramWriter(const std::string& name, FAHandle* ref,
                                                           const ReadWriterOptions& o) {
    return std::make_unique<ParallelCramWriter>(name, ref, o);
}

// Reading and writing register together: whatever links the reader gets the
// writers too.
const bool kRegistered = [] {
    BAMHandle::registerCramOpener(openCram);
    BAMHandle::registerReferenceReleaser(CramRef::release);
    registerCramReadWriterFactory(makeCramWriter);
    registerCramParallelWriterFactory(makeParallelCramWriter);
    return true;
}();

} // namespace

} // namespace quiravel

// Referenced from the link line so that the registering unit is always linked.
extern "C" {
int quiravel_cram_linked = 0;
}
