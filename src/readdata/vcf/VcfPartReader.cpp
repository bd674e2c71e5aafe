#include "readdata/vcf/VcfPartReader.h"

#include <climits>

#include "base/Exception.h"
#include "base/NumberText.h"
#include "readdata/io/BGZFHandle.h"

namespace quiravel {

namespace {

// The most of a line a message quotes.
constexpr size_t kQuoted = 60;

// A line as a message quotes it: its start, tabs shown as blanks.
std::string quoted(const std::string& line) {
    std::string q = line.size() <= kQuoted ? line : line.substr(0, kQuoted) + "...";
    for (char& c : q)
        if ((unsigned char)c < ' ') c = ' ';
    return "\"" + q + "\"";
}

const char* errorText(const IOHandle& h) {
    return h.error() ? h.strerror() : "end of the data";
}

} // namespace

VcfPartReader::VcfPartReader(const std::string& who, const std::string& path, IOHandle& in,
                             const GenomeIndex& index)
    : who_(who), path_(path), indexName_(index.indexFileName(path.c_str())), in_(in) {}

void VcfPartReader::refuseDamaged(const std::string& who, const std::string& path, const IOHandle& in) {
    const auto* b = dynamic_cast<const BGZFHandle*>(&in);
    if (!b || b->damagedBlock() < 0) return;
    const char* how = (b->error() & BGZFHandle::ErrChecksum) && !(b->error() & BGZFHandle::ErrZlib)
                          ? "inflates to data that does not match the CRC32 of its trailer"
                          : "does not inflate to the data its trailer describes";
    throw RuntimeError(err_msg("%s: the part %s holds damaged data: its BGZF block at offset %lld %s; write "
                               "the part again\n",
                               who.c_str(), path.c_str(), (long long)b->damagedBlock(), how));
}

void VcfPartReader::mismatch(const std::string& what) const {
    // A read that failed on a damaged block fails for that reason, wherever
    // the index placed it.
    refuseDamaged(who_, path_, in_);
    throw RuntimeError(err_msg("%s: Failed to read file %s by its index %s: %s; the index does not describe "
                               "the file (another file's index, or one older than the file): write or "
                               "index the file again\n",
                               who_.c_str(), path_.c_str(), indexName_.c_str(), what.c_str()));
}

bool VcfPartReader::readLine(std::string& line) {
    line.clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = in_.read_until(buf, sizeof buf, '\n');
        if (n < 0) mismatch(std::string("cannot read at the offsets it gives (") + errorText(in_) + ")");
        if (n == 0) return !line.empty();
        line.append(buf, (size_t)n);
        if (line.back() == '\n') {
            line.pop_back();
            return true;
        }
    }
}

void VcfPartReader::seekTo(int64_t offset, const std::string& what) {
    if (in_.seek(offset, SEEK_SET) < 0)
        mismatch("cannot read at the offset it gives for " + what + " (" + errorText(in_) + ")");
}

int64_t VcfPartReader::position() {
    const int64_t at = in_.seek(0, SEEK_CUR);
    if (at < 0) mismatch(std::string("cannot read at the offsets it gives (") + errorText(in_) + ")");
    return at;
}

VcfPartReader::Record VcfPartReader::record(const std::string& line, const std::string& contig,
                                            const char* where) const {
    // CHROM, POS, ID, REF and ALT, those the line has (the sorter's files
    // may stop after POS).
    std::string f[5];
    size_t at = 0, n = 0;
    while (n < 5) {
        const size_t tab = line.find('\t', at);
        f[n++] = line.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    if (n < 2 || f[0] != contig)
        mismatch("where it places " + std::string(where) + " of " + contig + " the file holds " +
                 quoted(line) + ", no record of " + contig);
    // A record whose POS is no position is damage, whatever the index says.
    uint64_t pos = 0;
    if (parseDataUnsigned(f[1].c_str(), UINT32_MAX, pos) != 0 || pos == 0)
        throw RuntimeError(
            err_msg("%s: Failed to read file %s: the record %s has POS %s, which is no position\n",
                    who_.c_str(), path_.c_str(), quoted(line).c_str(), f[1].c_str()));
    Record r;
    r.contig = std::move(f[0]);
    r.pos = (uint32_t)pos;
    r.ref = std::move(f[3]);
    r.alt = std::move(f[4]);
    return r;
}

uint32_t VcfPartReader::startOf(const std::string& line, const std::string& contig) const {
    const size_t n = contig.size();
    uint32_t pos = 0;
    size_t i = n + 1;
    if (line.size() > i && line.compare(0, n, contig) == 0 && line[n] == '\t') {
        // Digits up to the next tab, below 2^32, not 0.
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && pos <= (UINT32_MAX - 9) / 10; ++i)
            pos = pos * 10 + (uint32_t)(line[i] - '0');
        if (i > n + 1 && pos > 0 && (i == line.size() || line[i] == '\t')) return pos;
    }
    // Not a record of the contig: record() says what it is.
    return record(line, contig, "a record").pos;
}

int64_t VcfPartReader::lastStretch(const GenomeIndex::ContigIndex& ci, uint32_t firstPos) const {
    // The offsets are set from the first record's stretch up to the last
    // one's and are none beyond.
    uint32_t lo = firstPos - 1;
    if (ci.firstOffsetAt(lo) == 0) return ci.startOffset;
    uint32_t hi = (uint32_t)INT32_MAX;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        (ci.firstOffsetAt(mid) != 0 ? lo : hi) = mid;
    }
    return ci.firstOffsetAt(lo);
}

bool VcfPartReader::sameByte(int64_t end, int64_t after) {
    if (!dynamic_cast<BGZFHandle*>(&in_)) return false;
    if ((after & 0xffff) != 0 || (end & 0xffff) == 0 || (after >> 16) <= (end >> 16)) return false;
    // From the end of a block the next line is read; from inside a line,
    // the rest of it, which ends where the line did.
    if (in_.seek(end, SEEK_SET) < 0) return false;
    std::string rest;
    char buf[4096];
    for (;;) {
        const ssize_t n = in_.read_until(buf, sizeof buf, '\n');
        if (n < 0) return false;
        if (n == 0 || buf[n - 1] == '\n') break;
    }
    const int64_t at = in_.seek(0, SEEK_CUR);
    return at >= 0 && at != after;
}

VcfPartReader::Span VcfPartReader::span(const GenomeIndex::ContigIndex& ci) {
    const std::string& contig = ci.name;
    const int64_t end = ci.endOffset;
    Span s;
    // The range's first lines: boundary lines, then the first record.
    seekTo(ci.startOffset, "the records of " + contig);
    int64_t at = ci.startOffset;
    for (;;) {
        if (at >= end || !readLine(line_)) mismatch("the range it gives for " + contig + " holds no record");
        const int64_t next = position();
        if (!line_.empty() && line_[0] == '#') {
            at = next;
            continue;
        }
        s.begin = at;
        s.first.push_back(record(line_, contig, "the first record"));
        at = next;
        break;
    }
    // Every record at the first position.
    while (at < end && readLine(line_) && !line_.empty() && line_[0] != '#') {
        Record r = record(line_, contig, "a record");
        if (r.pos != s.first.front().pos) break;
        s.first.push_back(std::move(r));
        at = position();
    }
    // The last stretch, up to the end of the range: its records, then
    // perhaps boundary lines.
    at = std::max(lastStretch(ci, s.first.front().pos), s.begin);
    seekTo(at, "the last records of " + contig);
    // The stretch may hold thousands of block records: each line is only
    // looked at (its CHROM and POS), and the lines at the last position
    // kept, in buffers that are reused.
    size_t kept = 0;
    uint32_t lastPos = 0;
    while (at < end && readLine(line_)) {
        const int64_t next = position();
        if (next > end && !sameByte(end, next))
            mismatch("the line " + quoted(line_) + " runs past the end it gives for " + contig);
        if (line_.empty() || line_[0] != '#') {
            const uint32_t pos = startOf(line_, contig);
            if (kept == 0 || pos != lastPos) kept = 0;
            if (kept == lastLines_.size()) lastLines_.emplace_back();
            lastLines_[kept++].assign(line_);
            lastPos = pos;
            s.end = next;
        }
        if (next > end) break;
        at = next;
    }
    if (kept == 0) mismatch("no record of " + contig + " ends where it places the last ones");
    for (size_t i = 0; i < kept; ++i) s.last.push_back(record(lastLines_[i], contig, "a record"));
    return s;
}

VcfPartReader::Span VcfPartReader::fit(GenomeIndex::ContigIndex& ci) {
    Span s = span(ci);
    if (s.end < ci.endOffset) ci.clipEnd(s.end);
    if (s.begin > ci.startOffset) ci.trim(0, s.begin);
    return s;
}

} // namespace quiravel
