// Reading CRAM files through the alignment-file handle, and the opener that
// the handle factory reaches CRAM inputs through.
#include "readdata/cram/CRAMImpl.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/Logger.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramWriter.h"
#include "readdata/cram/ParallelCramWriter.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

namespace {
Logger logger("cram");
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
    const size_t slash = path_.rfind('/');
    ctx_.namePrefix = slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

int CRAMImpl::close() {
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
    reference_ = ref;
    ref_.reset(ref ? new FAHandle(*ref) : nullptr);
    ctx_.fetchRef = [this](int tid, int64_t s, int64_t e, std::string& out, std::string& err) {
        return fetchRef(tid, s, e, out, err);
    };
}

bool CRAMImpl::fetchRef(int tid, int64_t start, int64_t end, std::string& out, std::string& err) {
    if (!ref_) {
        err = "missing reference";
        return false;
    }
    const std::string& name = ctx_.contigNames[static_cast<size_t>(tid)];
    const FAHandle::IndexEntry* e = ref_->getEntry(name.c_str());
    if (!e) {
        err = cram_printf("reference has no contig %s", name.c_str());
        return false;
    }
    end = std::min<int64_t>(end, e->length);
    if (start >= end) {
        out.clear();
        return true;
    }
    out.resize(static_cast<size_t>(end - start));
    int n = ref_->fetch(name.c_str(), static_cast<Locus>(start), static_cast<Locus>(end), &out[0]);
    if (n < 0) {
        err = cram_printf("failed to read reference contig %s", name.c_str());
        return false;
    }
    out.resize(static_cast<size_t>(n));
    return true;
}

void CRAMImpl::printReadOptionsHelp() {
    fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n", "read");
    fprintf(stderr, "  decode_md:   1/0 (default: 1)\n");
    fprintf(stderr, "  verbose:     1/0 (default: 0)\n");
    fprintf(stderr, "  ignore_md5:  1/0 (default: 0)\n");
    fprintf(stderr, "  ignore_crc32: 1/0 (default: 0)\n");
}

bool CRAMImpl::setOptions(const std::map<std::string, std::string>& opts) {
    static const char* const kName = "cram_read_options";
    static const char* const kKeys[] = {"verbose", "decode_md", "ignore_md5", "ignore_crc32"};
    std::string unknown;
    for (const auto& kv : opts) {
        bool known = kv.first == "bam_compression" || kv.first == "async_pool_mem";
        for (const char* k : kKeys) known = known || kv.first == k;
        if (!known) unknown += (unknown.empty() ? "" : ", ") + kv.first;
    }
    if (!unknown.empty()) {
        printReadOptionsHelp();
        throw InvalidArgument(err_msg("%s: Unknown option keys: %s\n", kName, unknown.c_str()));
    }
    for (const char* k : kKeys) {
        auto it = opts.find(k);
        if (it == opts.end()) continue;
        const std::string val = it->second.empty() ? "1" : it->second;
        // Only a whole decimal number: "yes" must not read as 0.
        char* end = nullptr;
        errno = 0;
        const long v = strtol(val.c_str(), &end, 10);
        if (end == val.c_str() || *end != 0 || errno != 0 || v < INT32_MIN || v > INT32_MAX)
            throw InvalidArgument(err_msg("%s: Invalid %s value %s\n", kName, k, val.c_str()));
        const std::string key(k);
        if (key == "verbose")
            verbose_ = static_cast<int>(v);
        else if (key == "decode_md")
            ctx_.decodeMd = v != 0;
        else if (key == "ignore_md5")
            ctx_.ignoreMd5 = v != 0;
        else
            checkCrc_ = v == 0;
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
    if (c->seek(static_cast<int64_t>(dataStart_) << 16) < 0)
        throw RuntimeError(
            err_msg("Failed to clone cram file %s: %s\n", shownPath_.c_str(), getErrorMessage()));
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
}

int CRAMImpl::nextContainer() {
    std::string err;
    for (;;) {
        haveContainer_ = false;
        slice_ = -1;
        next_ = 0;
        int r = cram_read_container(stream_.get(), version_, checkCrc_, container_, err);
        if (r == 0) {
            if (!eofSeen_ && version_ != cramVersion(2, 0) && !warnedEof_) {
                warnedEof_ = true;
                logger.warn("CRAM file %s ended without its end-of-file container; the file may be truncated",
                            shownPath_.c_str());
            }
            return 0;
        }
        if (r < 0) return failed(BAM_ERR_TRUNCATED, err);
        eofSeen_ = container_.isEof();
        if (container_.length > (1 << 30)) return failed(BAM_ERR_TRUNCATED, "corrupted or truncated");
        body_.resize(static_cast<size_t>(container_.length));
        size_t got = 0;
        while (got < body_.size()) {
            ssize_t n = stream_->read(body_.data() + got, body_.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got != body_.size()) return failed(BAM_ERR_TRUNCATED, "corrupted or truncated");
        if (container_.num_records == 0 && container_.landmark.empty()) continue;
        CramCursor in(body_.data(), body_.size());
        cram_block b;
        if (!cram_read_block(in, version_, checkCrc_, b, err) || !cram_uncompress_block(b, err))
            return failed(BAM_ERR_TRUNCATED, err);
        if (b.content_type != CRAM_COMPRESSION_HEADER)
            return failed(BAM_ERR_TRUNCATED, "corrupted or truncated");
        comp_ = std::make_unique<cram_compression_header>();
        if (!cram_decode_compression_header(b, version_, *comp_, err)) return failed(BAM_ERR_TRUNCATED, err);
        haveContainer_ = true;
        if (container_.landmark.empty()) continue;
        return 1;
    }
}

bool CRAMImpl::loadSlice(int k) {
    std::string err;
    if (k < 0 || static_cast<size_t>(k) >= container_.landmark.size())
        return fail(BAM_ERR_TRUNCATED, "corrupted or truncated");
    const int64_t off = container_.landmark[static_cast<size_t>(k)];
    if (off < 0 || static_cast<uint64_t>(off) >= body_.size())
        return fail(BAM_ERR_TRUNCATED, "corrupted or truncated");
    CramCursor in(body_.data() + off, body_.size() - static_cast<size_t>(off));
    cram_block hb;
    if (!cram_read_block(in, version_, checkCrc_, hb, err) || !cram_uncompress_block(hb, err))
        return fail(BAM_ERR_TRUNCATED, err);
    if (hb.content_type != CRAM_MAPPED_SLICE && hb.content_type != CRAM_UNMAPPED_SLICE)
        return fail(BAM_ERR_TRUNCATED, cram_printf("Unexpected block of type %d", hb.content_type));
    cram_slice_header sh;
    if (!cram_decode_slice_header(hb, version_, sh, err)) return fail(BAM_ERR_TRUNCATED, err);
    if (static_cast<size_t>(sh.num_blocks) > in.left())
        return fail(BAM_ERR_TRUNCATED, "corrupted or truncated");
    blocks_.resize(static_cast<size_t>(sh.num_blocks));
    for (cram_block& b : blocks_)
        if (!cram_read_block(in, version_, checkCrc_, b, err) || !cram_uncompress_block(b, err))
            return fail(BAM_ERR_TRUNCATED, err);
    if (!decoder_.decode(ctx_, *comp_, sh, blocks_, err)) {
        fprintf(stderr, "Failure to decode slice\n");
        return fail(BAM_ERR_TRUNCATED, cram_printf("%s (slice %d of the container at byte %lld)", err.c_str(),
                                                   k, static_cast<long long>(container_.file_offset)));
    }
    slice_ = k;
    next_ = 0;
    return true;
}

int CRAMImpl::bam_read1(bam1_t*& b) {
    if (!stream_ || atEnd_) return 0;
    if (!header_ && readHeader() < 0) return -1;
    for (;;) {
        if (slice_ >= 0 && next_ < decoder_.size()) {
            if (!b) b = bam_record_alloc();
            const bam1_t* src = decoder_.record(next_++);
            if (!bam_record_copy(b, src)) {
                setError(BAM_ERR_TRUNCATED, "out of memory");
                return -1;
            }
            return b->data_len + 36;
        }
        if (haveContainer_ && static_cast<size_t>(slice_ + 1) < container_.landmark.size()) {
            if (!loadSlice(slice_ + 1)) return -1;
            continue;
        }
        int r = nextContainer();
        if (r < 0) return -1;
        if (r == 0) return 0;
        if (!loadSlice(0)) return -1;
    }
}

int64_t CRAMImpl::tell() {
    // Past the unplaced records of a file that has none: no offset of the
    // file, so that the next seek to any of them really happens.
    if (atEnd_) return INT64_MAX;
    if (!haveContainer_) return stream_ ? stream_->seek(0, SEEK_CUR) << 16 : 0;
    const int64_t base = container_.file_offset << 16;
    if (slice_ >= 0 && next_ < decoder_.size()) return base | slice_;
    if (static_cast<size_t>(slice_ + 1) < container_.landmark.size()) return base | (slice_ + 1);
    return (container_.file_offset + container_.header_size + container_.length) << 16;
}

int CRAMImpl::seek(int64_t offset) {
    if (!stream_) return -1;
    if (!header_ && readHeader() < 0) return -1;
    atEnd_ = false;
    const int64_t fileOff = offset >> 16;
    const int k = static_cast<int>(offset & 0xffff);
    if (!(haveContainer_ && container_.file_offset == fileOff)) {
        if (stream_->seek(fileOff, SEEK_SET) != fileOff) {
            setError(BAM_ERR_TRUNCATED, "corrupted or truncated");
            return -1;
        }
        haveContainer_ = false;
        slice_ = -1;
        next_ = 0;
        if (k == 0) return 0; // read on from the container's start
        int r = nextContainer();
        if (r <= 0) return -1;
    }
    if (static_cast<size_t>(k) >= container_.landmark.size()) {
        setError(BAM_ERR_TRUNCATED, "corrupted or truncated");
        return -1;
    }
    if (slice_ == k) {
        next_ = 0;
        return 0;
    }
    return loadSlice(k) ? 0 : -1;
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
            --next_;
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
    index->load(path);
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
