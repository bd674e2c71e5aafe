/*
 * Reads sorted VCF text as keyed line records and merges several such sources into one ordered
 * sequence. A handle supplies an open file and a byte range; its fetch state fills a batch,
 * parsing each line's key with the shared contig index and keeping the text in a fixed store. The
 * aggregate stream queues fetch states by their current record, copies out the smallest, advances
 * that state and queues it again while it has a record. A refill overwrites the store that current
 * records point into, so a record must be copied before its state advances.
 */
#include "readdata/vcf/VcfRecordStream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/Env.h"
#include "base/Exception.h"

namespace quiravel {

namespace {

constexpr int32_t kDefaultMaxLen = 1048576;

// Reads a decimal number at p (no sign) up to `stop`; false unless it has
// digits, ends exactly at stop and fits in int64.
bool readNumber(const char* p, const char* stop, int64_t& v) {
    if (p >= stop) return false;
    v = 0;
    for (; p < stop; ++p) {
        if (*p < '0' || *p > '9') return false;
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (*p - '0');
    }
    return true;
}

} // namespace

// CHROM is ranked by its index in the contig list, not by name: with a list of chr2, chr10 the
// chr2 lines come first, although "chr10" is smaller as text. Only the sign of the result has a
// meaning.
int compareVcfLineRecords(const VcfLineRecord& a, const VcfLineRecord& b) {
    if (a.contig != b.contig) return a.contig < b.contig ? -1 : 1;
    if (a.pos != b.pos) return a.pos < b.pos ? -1 : 1;
    // Byte order of the whole lines; each line has its one newline last, so
    // one line can be a prefix of another only when both are equal.
    const int c = memcmp(a.text, b.text, (size_t)std::min(a.len, b.len));
    if (c != 0) return c;
    return a.len == b.len ? 0 : a.len < b.len ? -1 : 1;
}

// src.text must have a readable byte after its len bytes, because the copy takes the NUL too. When
// dst only borrows its text (cap 0), realloc gets a null pointer and allocates afresh, so the
// borrowed text is neither resized nor freed.
void copyVcfLineRecord(VcfLineRecord& dst, const VcfLineRecord& src) {
    if (dst.cap < src.len + 1) {
        char* grown = static_cast<char*>(realloc(dst.cap > 0 ? dst.text : nullptr, (size_t)src.len + 1));
        if (!grown) throw std::bad_alloc();
        dst.text = grown;
        dst.cap = src.len + 1;
    }
    memcpy(dst.text, src.text, (size_t)src.len + 1);
    dst.contig = src.contig;
    dst.pos = src.pos;
    dst.len = src.len;
    dst.span = src.span;
}

void freeText(VcfLineRecord& rec) {
    if (rec.cap > 0) free(rec.text);
    rec.text = nullptr;
    rec.cap = 0;
}

int32_t parseVcfMaxLen(const char* value) {
    if (!value) return kDefaultMaxLen;
    char* end;
    errno = 0;
    const long long n = strtoll(value, &end, 10);
    if (n <= 0 || errno == ERANGE) return kDefaultMaxLen;
    long long scale = 1;
    if (*end == 'K' || *end == 'k')
        scale = 1024;
    else if (*end == 'M' || *end == 'm')
        scale = 1048576;
    else if (*end == 'G' || *end == 'g')
        scale = 1073741824;
    else if (*end != '\0')
        return kDefaultMaxLen;
    // Dividing the limit keeps the test itself from overflowing: 64K passes and gives 65536, while
    // 2G falls back because INT32_MAX / 1073741824 is 1.
    if (n > INT32_MAX / scale) return kDefaultMaxLen;
    return static_cast<int32_t>(n * scale);
}

int32_t vcfMaxLen() {
    static const int32_t v = parseVcfMaxLen(Env::get("VCF_MAX_LEN"));
    return v;
}

// The keys are views of the names, so the list must outlive this index and its names must not
// change.
VcfContigNames::VcfContigNames(const std::vector<Contig>* contigs) : contigs_(contigs) {
    for (size_t i = 0; i < contigs->size(); ++i) index_[(*contigs)[i].name] = (int32_t)i;
}

VcfLineKind parseVcfLine(const char* line, int32_t len, const VcfContigNames& names, VcfLineRecord& rec) {
    const char* end = line + len;
    if (end > line && end[-1] == '\n') --end;
    const char* tab1 = static_cast<const char*>(memchr(line, '\t', end - line));
    if (!tab1) return VcfLineKind::Corrupted;
    const int32_t contig = names.find(std::string_view(line, tab1 - line));
    if (contig < 0) return VcfLineKind::UnknownContig;
    const char* tab2 = static_cast<const char*>(memchr(tab1 + 1, '\t', end - tab1 - 1));
    if (!tab2) return VcfLineKind::Corrupted;
    int64_t pos;
    if (!readNumber(tab1 + 1, tab2, pos) || pos < 1 || pos > INT32_MAX) return VcfLineKind::Corrupted;
    const char* tab3 = static_cast<const char*>(memchr(tab2 + 1, '\t', end - tab2 - 1));
    if (!tab3) return VcfLineKind::Corrupted;
    // REF, then INFO (the eighth column) for END.
    const char* ref = tab3 + 1;
    const char* refEnd = static_cast<const char*>(memchr(ref, '\t', end - ref));
    if (!refEnd) refEnd = end;
    int64_t span = (refEnd - ref == 1 && *ref == '*') ? 1 : refEnd - ref;
    const char* col = refEnd;
    // refEnd is the tab after column 4; three more steps reach the tab after column 7, so INFO
    // starts one byte later. A line that ends sooner leaves col at end and keeps the REF length.
    for (int k = 4; k < 7 && col < end; ++k) {
        col = static_cast<const char*>(memchr(col + 1, '\t', end - col - 1));
        if (!col) col = end;
    }
    if (col < end) {
        const char* info = col + 1;
        const char* infoEnd = static_cast<const char*>(memchr(info, '\t', end - info));
        if (!infoEnd) infoEnd = end;
        for (const char* at = info; at < infoEnd;) {
            const char* semi = static_cast<const char*>(memchr(at, ';', infoEnd - at));
            if (!semi) semi = infoEnd;
            int64_t v;
            // Matching at the start of a field keeps out keys such as CIEND=. An END that is not a
            // plain number is passed over. With POS 101, END=150 gives 150 - 101 + 1 = 50 bases.
            if (semi - at > 4 && memcmp(at, "END=", 4) == 0 && readNumber(at + 4, semi, v)) {
                span = v - pos + 1;
                break;
            }
            at = semi + 1;
        }
    }
    // rec is written only from here on, so a refused line leaves it as it was.
    rec.contig = contig;
    rec.pos = (int32_t)pos;
    rec.len = len;
    rec.span = (int32_t)(span < 1 ? 1 : span > INT32_MAX ? INT32_MAX : span);
    return VcfLineKind::Record;
}

// ---------------------------------------------------------------------------
// VcfHandle

VcfHandle::VcfHandle(const std::string& name, const std::vector<Contig>* contigs, const char* path)
    : name(name), names(std::make_shared<VcfContigNames>(contigs)), path(path) {
    io = IOHandle::openGz(path, "r");
    if (!io) {
        const int e = errno;
        throw RuntimeError(err_msg("%s: Cannot not open file %s, %s", name.c_str(), path, strerror(e)));
    }
}

VcfHandle::~VcfHandle() = default;

// The contig index is shared, but the range and the count of unknown lines start afresh, so a
// clone needs its own setRange.
std::unique_ptr<VcfHandle> VcfHandle::clone() const {
    std::unique_ptr<VcfHandle> h(new VcfHandle());
    h->name = name;
    h->names = names;
    h->path = path;
    h->io.reset(io->dup());
    if (!h->io) {
        const int e = io->error() ? io->error() : errno;
        throw RuntimeError(
            err_msg("%s: Cannot not open file %s, %s", name.c_str(), path.c_str(), strerror(e)));
    }
    return h;
}

// s must be the first byte of a line, as nothing skips ahead to the next one. A fetch state that
// has already read keeps its batch and pending line, so set the range before its first fill.
void VcfHandle::setRange(int64_t s, int64_t e) {
    start = s;
    end = e;
    if (io->seek(s, SEEK_SET) < 0) throw RuntimeError(err_msg("%s: %s", name.c_str(), io->strerror()));
}

// Tested before each line, so a line that begins before end is read whole: with end 1000, a
// 40-byte line at 990 is still taken and reading stops at 1030.
bool VcfHandle::atEnd() {
    return end > 0 && io->seek(0, SEEK_CUR) >= end;
}

// ---------------------------------------------------------------------------
// VcfHandle::FetchState

VcfHandle::FetchState::FetchState(VcfHandle* h) : handle(h) {}

VcfHandle::FetchState::~FetchState() = default;

int32_t VcfHandle::FetchState::readLine() {
    const ssize_t n = handle->io->read_until(lineBuf.data(), lineBuf.size() - 2, '\n');
    if (n <= 0) return 0;
    if (lineBuf[n - 1] != '\n') {
        // Either the file's last line without its newline, or a line that
        // does not fit: a line may take VCF_MAX_LEN - 1 bytes with its
        // newline.
        if ((size_t)n >= lineBuf.size() - 2)
            throw RuntimeError(err_msg("%s: %s is corrupted", handle->name.c_str(), handle->path.c_str()));
        lineBuf[n] = '\n';
        lineBuf[n + 1] = '\0';
        return (int32_t)n + 2;
    }
    lineBuf[n] = '\0';
    return (int32_t)n + 1;
}

// The caller must have made sure that len bytes fit after used; the store does not grow here, so
// texts of earlier records stay in place.
bool VcfHandle::FetchState::parse(char* line, int32_t len, VcfLineRecord& rec) {
    switch (parseVcfLine(line, len - 1, *handle->names, rec)) {
        case VcfLineKind::UnknownContig: ++handle->unknownContigLines; return false;
        case VcfLineKind::Corrupted:
            throw RuntimeError(err_msg("%s: %s is corrupted", handle->name.c_str(), handle->path.c_str()));
        case VcfLineKind::Record: break;
    }
    memcpy(textStore.data() + used, line, (size_t)len);
    rec.text = textStore.data() + used;
    rec.cap = 0;
    used += len;
    return true;
}

bool VcfHandle::FetchState::fill() {
    const int32_t maxLen = vcfMaxLen();
    if (textStore.empty()) textStore.resize((size_t)maxLen);
    // Two bytes beyond the limit: the NUL, and a newline added to a last
    // line that lacks one.
    if (lineBuf.empty()) lineBuf.resize((size_t)maxLen + 1);
    used = 0;
    cursor = 0;
    batch.clear();
    current = nullptr;
    if (pending) {
        pending = false;
        VcfLineRecord rec;
        if (parse(lineBuf.data(), lineLen, rec)) batch.push_back(rec);
    }
    while (!handle->atEnd()) {
        lineLen = readLine();
        if (lineLen == 0) break;
        if (lineBuf[0] == '#') continue;
        // The line waits in lineBuf for the next fill. This happens only when the store already
        // holds text, because readLine returns at most maxLen; an empty batch therefore means the
        // end of the range.
        if (used + lineLen > maxLen) {
            pending = true;
            break;
        }
        VcfLineRecord rec;
        if (parse(lineBuf.data(), lineLen, rec)) batch.push_back(rec);
    }
    // readLine gives 0 both at the end and on a read error; this check keeps a failed read from
    // passing as the end.
    if (handle->io->error())
        throw RuntimeError(err_msg("%s: %s", handle->name.c_str(), handle->io->strerror()));
    if (batch.empty()) return false;
    return next();
}

bool VcfHandle::FetchState::next() {
    if (!handle) return false;
    if (cursor >= batch.size()) return fill();
    current = &batch[cursor++];
    return true;
}

void VcfHandle::FetchState::advance() {
    if (next()) return;
    std::vector<char>().swap(lineBuf);
    std::vector<char>().swap(textStore);
    std::vector<VcfLineRecord>().swap(batch);
    handle = nullptr;
    current = nullptr;
}

// ---------------------------------------------------------------------------
// Record streams

VcfRecordStream::~VcfRecordStream() = default;

VcfRecordStream::FetchState::~FetchState() {
    freeText(current);
}

void VcfRecordStream::FetchState::clear() {
    freeText(current);
    current = VcfLineRecord();
    stream = nullptr;
}

bool VcfRecordStream::FetchState::next() {
    return stream && stream->next(current);
}

void VcfRecordStream::FetchState::advance() {
    if (!next()) clear();
}

// Two cursors without a stream compare false both ways, as a strict ordering needs. has() looks at
// the stream alone, so a cursor must be advanced once before its record means anything here.
bool vcf_record_stream_iterator_cmp(const VcfRecordStream::iterator& a, const VcfRecordStream::iterator& b) {
    if (!b->has()) return false;
    return !a->has() || b->current < a->current;
}

void AggregateVcfRecordStream::add(VcfHandle::iterator state) {
    if (state->fill()) queue.push(std::move(state));
}

bool AggregateVcfRecordStream::next(VcfLineRecord& rec) {
    if (queue.empty()) return false;
    VcfHandle::iterator top = queue.top();
    // The state leaves the queue before it advances, because the queue orders by current and would
    // not notice the change.
    queue.pop();
    copyVcfLineRecord(rec, *top->current);
    top->advance();
    if (top->current) queue.push(std::move(top));
    return true;
}

} // namespace quiravel
