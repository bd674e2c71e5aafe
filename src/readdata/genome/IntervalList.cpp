#include "readdata/genome/IntervalList.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "base/ParseUtils.h"
#include "readdata/io/GzipHandle.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineReader.h"
#include "readdata/io/RewindOnceHandle.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

namespace {

bool targetLess(const IntervalList::Target& a, const IntervalList::Target& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
}

// Opens an interval file for reading; ".gz" names are inflated. A gzip
// reader takes BGZF files too (they are concatenated gzip members), so a
// plain gzip file is read as well as a bgzip one.
std::unique_ptr<IOHandle> openIntervalFile(const char* path) {
    std::unique_ptr<IOHandle> h = IOHandle::open(path, "r");
    if (!h || !hasGzSuffix(path)) return h;
    auto gz = std::make_unique<GzipHandle>(h.release(), -1);
    if (gz->error()) {
        errno = gz->error();
        return nullptr;
    }
    return gz;
}

} // namespace

void IntervalList::Target::mergeName(const Target& other) {
    if (other.name.empty()) return;
    if (name.empty()) {
        name = other.name;
    } else {
        name += '|';
        name += other.name;
    }
}

int IntervalList::addContig(const char* name, Locus length) {
    auto found = contigIndex_.find(name);
    if (found != contigIndex_.end()) return found->second;
    int pos = (int)contigs_.size();
    auto it = contigIndex_.emplace(name, pos).first;
    contigs_.push_back(Contig{it->first.c_str(), 0, length});
    if (targets_.size() < contigs_.size()) targets_.resize(contigs_.size());
    return pos;
}

void IntervalList::addTarget(int contig, Locus start, Locus end, uint8_t strand, const char* name) {
    if (targets_.size() <= (size_t)contig) targets_.resize((size_t)contig + 1);
    targets_[(size_t)contig].push_back(
        Target{contigs_[(size_t)contig].name, start, end, strand, name ? std::string(name) : std::string()});
}

uint64_t IntervalList::size() const {
    uint64_t n = 0;
    for (const auto& v : targets_) n += v.size();
    return n;
}

bool IntervalList::isKnownName(const char* text) const {
    return (dict_ && dict_->count(text)) || contigIndex_.count(text);
}

bool IntervalList::parseString(Interval& iv, char* text) const {
    if (isKnownName(text)) {
        iv.name = text;
        iv.start = 0;
        iv.end = kLocusMax;
        return true;
    }
    return Interval::parse(iv, text, nullptr);
}

bool IntervalList::load(const char* path) {
    std::unique_ptr<IOHandle> source(openIntervalFile(path));
    RunInputs::add(path);
    if (!source) {
        fprintf(stderr, "Failed to open file %s: %s\n", path, strerror(errno));
        return false;
    }
    // The format is told from the first lines, which the reader then reads
    // again from what was kept of them: the file is opened once, so a pipe
    // or standard input serves as a file does.
    std::unique_ptr<IOHandle> h = std::make_unique<RewindOnceHandle>(std::move(source));
    const bool bedName = endsWith(path, ".bed", true) || endsWith(path, ".bed.gz", true);
    int code = detect(h.get(), bedName, this);
    if (code == IntervalFormat::Unknown) {
        h->close();
        return false;
    }
    if (code == IntervalFormat::Empty) {
        h->close();
        total_ = size();
        return true;
    }
    h->seek(0, SEEK_SET);
    bool ok;
    switch (code) {
        case IntervalFormat::Picard:
            ok = loadPicard(h.get());
            if (!ok) fprintf(stderr, "Failed to load Picard style interval list %s\n", path);
            break;
        case IntervalFormat::Bed:
            ok = loadBED(h.get(), path, !bedName);
            if (!ok) fprintf(stderr, "Failed to load BED file %s\n", path);
            break;
        case IntervalFormat::Vcf:
            ok = loadVCF(h.get());
            if (!ok) fprintf(stderr, "Failed to load VCF file %s as interval list\n", path);
            break;
        default:
            ok = loadStrings(h.get(), path, bedName);
            if (!ok) fprintf(stderr, "Failed to load intervals from file %s\n", path);
            break;
    }
    h->close();
    if (!ok) return false;
    formats_ |= code;
    total_ = size();
    return true;
}

namespace {

// A field that begins as a number does (a sign, then a digit) is a position,
// so that a mistyped one ("+5", "0x10", "12abc") is refused as a BED
// position rather than passed over as a word.
bool beginsAsNumber(const char* s) {
    if (*s == '+' || *s == '-') ++s;
    return isdigit((unsigned char)*s) != 0;
}

// "Failed to parse line N of FILE", or without the file when none is named.
void printLineFault(int lineNo, const char* path) {
    if (path)
        fprintf(stderr, "Failed to parse line %d of %s", lineNo, path);
    else
        fprintf(stderr, "Failed to parse line %d", lineNo);
}

// A line cut short by an empty field whose words before it do not make the
// region (`C<TAB><TAB>30000`, `C<TAB>10000<TAB><TAB>30000`) has lost a field
// of the region; read as its first words it would select the whole contig.
// False, after the message, for such a line.
bool regionWhole(bool regionCut, int lineNo, const char* path) {
    if (!regionCut) return true;
    printLineFault(lineNo, path);
    fprintf(stderr, ": it has an empty field (two tabs, or a tab beside a space, between two words)\n");
    return false;
}

// The shape of a BED line: a first field, one that begins as a number and a
// further field. As a file's first data line it makes the file a BED,
// whatever the first field holds: a sub-reference's contig is named
// `C:40001-60000`, and reading that as a region would select other bases.
bool bedShape(const std::vector<char*>& fields) {
    return fields.size() > 2 && beginsAsNumber(fields[1]);
}

} // namespace

bool IntervalList::hasRange(const char* field, const IntervalList* names) {
    if (names && names->isKnownName(field)) return false;
    const char* colon = strrchr(field, ':');
    return colon && strpbrk(colon + 1, "-+") != nullptr;
}

bool IntervalList::isBedLine(const std::vector<char*>& fields, bool bedName, const IntervalList* names) {
    if (fields.size() < 2 || hasRange(fields[0], names) || !beginsAsNumber(fields[1])) return false;
    return fields.size() > 2 || bedName;
}

int IntervalList::detectFormat(IOHandle* h, bool bedName) {
    return detect(h, bedName, nullptr);
}

int IntervalList::detect(IOHandle* h, bool bedName, const IntervalList* names) {
    LineReader lr(h);
    std::vector<char*> fields;
    bool words = false; // region strings met in a file named as BED
    while (lr.next()) {
        const char* line = lr.line();
        if (strncmp(line, "##fileformat=VCF", 16) == 0) return IntervalFormat::Vcf;
        if (strncmp(line, "@HD\t", 4) == 0) return IntervalFormat::Picard;
        if (strncmp(line, "browser", 7) == 0 || strncmp(line, "track", 5) == 0) return IntervalFormat::Bed;
        if (line[0] == '#' || line[0] == '@') continue;
        // A line cut short by an empty field is judged on its first words;
        // the reader refuses it when they do not make the region.
        size_t n = splitWords(lr.line(), fields);
        if (n == 0) continue;
        const bool bed = (!words && bedShape(fields)) || isBedLine(fields, bedName, names);
        if (bedName) {
            if (bed) return IntervalFormat::Bed;
            words = true;
            continue;
        }
        return bed ? IntervalFormat::Bed : IntervalFormat::Strings;
    }
    if (lr.failed()) {
        lr.reportFailure("header");
        return IntervalFormat::Unknown;
    }
    return words ? IntervalFormat::Strings : IntervalFormat::Empty;
}

namespace {

// The kind of an interval file's data lines: region strings or BED lines. A
// line of the other kind than the first data line is a fault of the file (a
// field left out, or lines of two files joined), which reading it as the
// first line's kind would turn into intervals the user never meant.
class LineShape {
public:
    explicit LineShape(const char* path) : path_(path) {}

    // False, after the message, when the line's kind differs from the first
    // data line's.
    bool fits(bool bedLine, int lineNo) {
        if (!path_) return true;
        if (firstLine_ == 0) {
            firstLine_ = lineNo;
            firstBed_ = bedLine;
            return true;
        }
        if (bedLine == firstBed_) return true;
        printLineFault(lineNo, path_);
        fprintf(stderr,
                ": it is %s where the first data line, line %d, is %s: an interval file holds region "
                "strings (a region, then any words) or BED lines (a contig, its start and its end), not "
                "both\n",
                kindName(bedLine), firstLine_, kindName(firstBed_));
        return false;
    }

private:
    static const char* kindName(bool bed) { return bed ? "a BED line" : "a region string"; }

    const char* path_;
    int firstLine_ = 0;
    bool firstBed_ = false;
};

} // namespace

bool IntervalList::loadStrings(IOHandle* h, const char* path, bool bedName) {
    LineReader lr(h);
    std::vector<char*> fields;
    LineShape shape(path);
    bool cutShort = false;
    while (lr.next()) {
        if (lr.line()[0] == '#') continue;
        const size_t n = splitWords(lr.line(), fields, &cutShort);
        if (n == 0) continue;
        // A region is whole in its first field; a bare contig, or a contig
        // and one number, before an empty field is a BED line with a field
        // left out.
        const bool bareContig = !hasRange(fields[0], this);
        if (!regionWhole(cutShort && bareContig && (n == 1 || (n == 2 && beginsAsNumber(fields[1]))),
                         lr.lineNo(), path))
            return false;
        if (!shape.fits(isBedLine(fields, bedName, this), lr.lineNo())) return false;
        Interval iv;
        if (!parseString(iv, fields[0])) {
            fprintf(stderr, "Failed to parse interval string %s at line %d\n", fields[0], lr.lineNo());
            return false;
        }
        if (iv.name[0] == '\0') continue;
        addTarget(addContig(iv.name), iv.start, iv.end, 0, nullptr);
    }
    if (lr.failed()) {
        lr.reportFailure("file");
        return false;
    }
    return true;
}

bool IntervalList::addIntervals(const char* text) {
    if (!text) return true;
    std::vector<char> copy(text, text + strlen(text) + 1);
    char* item = copy.data();
    for (;;) {
        char* comma = strchr(item, ',');
        if (comma) *comma = '\0';
        Interval iv;
        if (!parseString(iv, item)) {
            fprintf(stderr, "Failed to parse interval string %s\n", item);
            return false;
        }
        if (iv.name[0] != '\0') addTarget(addContig(iv.name), iv.start, iv.end, 0, nullptr);
        if (!comma) break;
        item = comma + 1;
    }
    return true;
}

void IntervalList::pad(int32_t n) {
    if (n == 0) return;
    // In 64 bits so that the most negative padding has a magnitude.
    int64_t amount = n;
    for (auto& v : targets_) {
        for (Target& t : v) {
            if (t.start >= t.end) continue;
            int64_t s = (int64_t)t.start - amount;
            int64_t e = (int64_t)t.end + amount;
            t.start = (Locus)std::min<int64_t>(std::max<int64_t>(s, 0), kLocusMax);
            // An open end (to the contig's end) stays open: narrowing it would
            // make it a length of about 2^32 that split would cut into pieces.
            if (t.end != kLocusMax) t.end = (Locus)std::min<int64_t>(std::max<int64_t>(e, 0), kLocusMax);
        }
    }
}

void IntervalList::merge() {
    for (auto& v : targets_) {
        if (v.empty()) continue;
        // Stable, so that equal ranges join their names in the order added.
        std::stable_sort(v.begin(), v.end(), targetLess);
        std::vector<Target> out;
        out.reserve(v.size());
        for (Target& t : v) {
            if (t.start >= t.end) continue;
            if (out.empty() || out.back().end < t.start) {
                out.push_back(std::move(t));
            } else {
                Target& last = out.back();
                if (t.end > last.end) last.end = t.end;
                last.mergeName(t);
            }
        }
        v.swap(out);
    }
}

void IntervalList::split(uint64_t maxLen) {
    if (maxLen == 0) return;
    for (auto& v : targets_) {
        std::vector<Target> out;
        out.reserve(v.size());
        for (Target& t : v) {
            uint64_t len = t.start < t.end ? (uint64_t)(t.end - t.start) : 0;
            // An open end is not a length; the consumer clips it first.
            if (len < 2 * maxLen || t.end == kLocusMax) {
                out.push_back(std::move(t));
                continue;
            }
            uint64_t k = len / maxLen;
            uint64_t step = len / k;
            uint64_t cur = t.start;
            const uint64_t end = t.end;
            for (int i = 0; cur < end; ++i) {
                // The last piece takes the rest once another step would leave
                // less than maxLen behind, so no base is left uncovered and
                // no piece is shorter than maxLen.
                uint64_t pieceEnd = (end - cur < step + maxLen) ? end : cur + step;
                Target p{t.contig, (Locus)cur, (Locus)pieceEnd, t.strand, std::string()};
                if (!t.name.empty()) p.name = t.name + "_" + std::to_string(i);
                out.push_back(std::move(p));
                cur = pieceEnd;
            }
        }
        v.swap(out);
    }
}

void IntervalList::splitOverlaps() {
    for (auto& v : targets_) {
        for (size_t i = 0; i + 1 < v.size(); ++i) {
            if (v[i].end > v[i + 1].start) {
                Locus mid = (Locus)(((uint64_t)v[i].end + v[i + 1].start + 1) / 2);
                v[i].end = mid;
                v[i + 1].start = mid;
            }
        }
    }
}

int IntervalList::checkContigs(const std::vector<Contig>& reference) const {
    std::vector<bool> seen(contigs_.size(), false);
    int mismatches = 0;
    for (const Contig& rc : reference) {
        auto it = contigIndex_.find(rc.name);
        if (it == contigIndex_.end()) continue;
        const Contig& lc = contigs_[(size_t)it->second];
        seen[(size_t)it->second] = true;
        if (lc.end != kLocusMax && lc.end != rc.end) {
            fprintf(stderr, "Contig %s from the interval list has an unexpected size %u != %u\n", rc.name,
                    lc.end, rc.end);
            ++mismatches;
        }
    }
    if (mismatches) return -1;
    for (bool s : seen)
        if (!s) return 0;
    return 1;
}

void IntervalList::getIntervals(IntervalMap& map) const {
    for (size_t c = 0; c < targets_.size(); ++c) {
        if (targets_[c].empty()) continue;
        std::vector<Interval>& dst = map[contigs_[c].name];
        for (const Target& t : targets_[c]) dst.push_back(Interval{t.contig, t.start, t.end});
    }
}

bool IntervalList::exportRecords(TargetMap& out) const {
    if (!(formats_ & (IntervalFormat::Picard | IntervalFormat::Bed))) return false;
    for (size_t c = 0; c < targets_.size(); ++c) {
        if (targets_[c].empty()) continue;
        auto ins = out.emplace(contigs_[c].name, targets_[c]);
        std::stable_sort(ins.first->second.begin(), ins.first->second.end(), targetLess);
    }
    return true;
}

// Loaders of the three interval-file formats.

namespace {

bool isBlank(const char* s) {
    for (; *s; ++s)
        if (!isspace((unsigned char)*s)) return false;
    return true;
}

// A position of an interval file, base-10 digits and nothing else, that
// fits 32 bits: 0, EINVAL for any other text (a sign, "0x", text after the
// digits), ERANGE when it does not fit.
int parseUInt32(const char* text, uint32_t& out) {
    uint64_t v = 0;
    const int rc = parseDataUnsigned(text, 4294967295u, v);
    out = static_cast<uint32_t>(v);
    return rc;
}

// The INFO value of END, searched at the start of INFO or right after a ';'.
const char* findEnd(const char* info) {
    for (const char* p = info; (p = strstr(p, "END=")) != nullptr; ++p) {
        if (p == info || p[-1] == ';') return p + 4;
    }
    return nullptr;
}

// What a reader's header step made of one line.
enum class HeaderLine {
    Body,   // not a header line: the body starts with it
    Taken,  // a header line, read
    Faulty, // a header line with a fault (message printed): the load fails
            // when the header ends, so that one run tells every header fault
    Fatal,  // a fault that ends the load at once (message printed)
};

// The walk of the readers whose header lines come first and whose records
// are tab-separated (Picard lists, VCF). Each line goes to header(line,
// lineNo) until the first one it leaves to the body; from there on every line
// that is neither a comment nor blank is split at tabs and its fields go to
// body(fields, lineNo), which returns false to end the load (message
// printed).
template <class Header, class Body>
bool readHeaderThenBody(IOHandle* h, Header header, Body body) {
    LineReader lr(h);
    std::vector<char*> fields;
    int headerErrors = 0;
    bool inBody = false;
    while (lr.next()) {
        char* line = lr.line();
        int ln = lr.lineNo();
        if (!inBody) {
            HeaderLine kind = header(line, ln);
            if (kind == HeaderLine::Fatal) return false;
            if (kind == HeaderLine::Faulty) ++headerErrors;
            if (kind != HeaderLine::Body) continue;
            inBody = true;
            if (headerErrors) return false;
        }
        if (line[0] == '#' || isBlank(line)) continue;
        splitTabs(line, fields);
        if (!body(fields, ln)) return false;
    }
    if (lr.failed()) {
        lr.reportFailure(inBody ? "file" : "header");
        return false;
    }
    return headerErrors == 0;
}

} // namespace

bool IntervalList::loadBED(IOHandle* h, const char* path, bool oneKind) {
    static const int kMaxErrors = 10;
    LineReader lr(h);
    std::vector<char*> f;
    int errors = 0;
    LineShape shape(oneKind ? path : nullptr);
    bool cutShort = false;
    while (errors < kMaxErrors && lr.next()) {
        const char* line = lr.line();
        if (line[0] == '#' || startsWith(line, "browser") || startsWith(line, "track")) continue;
        size_t n = splitWords(lr.line(), f, &cutShort);
        if (n == 0) continue;
        int ln = lr.lineNo();
        // A BED line is whole in its first three fields; fewer before an
        // empty field have lost one.
        if (!regionWhole(cutShort && n < 3, ln, path)) {
            ++errors;
            continue;
        }
        // The first field of a BED line is a contig name whatever it holds,
        // so three words or more are a BED line: a bad position is refused
        // naming it.
        if (!shape.fits(n > 2, ln)) {
            ++errors;
            continue;
        }
        if (n < 3) {
            fprintf(stderr, "Failed to parse line %d\n", ln);
            ++errors;
            continue;
        }
        int contig = addContig(f[0]);
        uint32_t start = 0, end = 0;
        bool ok = true;
        if (parseUInt32(f[1], start) != 0) {
            fprintf(stderr, "Invalid chromStart value %s at line %d\n", f[1], ln);
            ++errors;
            ok = false;
        }
        if (parseUInt32(f[2], end) != 0) {
            fprintf(stderr, "Invalid chromEnd value %s at line %d\n", f[2], ln);
            ++errors;
            ok = false;
        }
        if (ok && start > end) {
            fprintf(stderr, "chromStart > chromEnd at line %d\n", ln);
            ++errors;
            ok = false;
        }
        // From the first error on, lines are only checked, so that one run
        // reports several faults but a damaged file adds nothing after them.
        if (ok && errors == 0) addTarget(contig, start, end, 0, n >= 4 ? f[3] : nullptr);
    }
    if (lr.failed()) {
        lr.reportFailure("file");
        return false;
    }
    return errors == 0;
}

bool IntervalList::declareContig(const std::string& name, Locus length) {
    auto known = contigIndex_.find(name);
    if (known == contigIndex_.end()) {
        addContig(name.c_str(), length);
        return true;
    }
    Contig& c = contigs_[(size_t)known->second];
    if (c.end == kLocusMax) c.end = length;
    return c.end == length;
}

bool IntervalList::loadPicard(IOHandle* h) {
    std::vector<char*> tags;
    auto header = [&](char* line, int ln) {
        if (line[0] == '#') return HeaderLine::Taken;
        if (line[0] != '@') return HeaderLine::Body;
        char* tab = strchr(line + 1, '\t');
        if (!tab) return HeaderLine::Taken;
        *tab = '\0';
        const char* tag = line + 1;
        if (strcmp(tag, "SQ") != 0) return HeaderLine::Taken;
        std::map<std::string, std::string> kv;
        splitTabs(tab + 1, tags);
        for (char* field : tags) {
            char* colon = strchr(field, ':');
            if (colon) {
                *colon = '\0';
                kv[field] = colon + 1;
            } else {
                kv[field] = std::string();
            }
        }
        auto sn = kv.find("SN");
        auto lnv = kv.find("LN");
        if (sn == kv.end()) {
            fprintf(stderr, "Missing SN in @SQ header at line %d\n", ln);
            return HeaderLine::Faulty;
        }
        if (lnv == kv.end()) {
            fprintf(stderr, "Missing LN in @SQ header at line %d\n", ln);
            return HeaderLine::Faulty;
        }
        Locus len = 0;
        if (parseUInt32(lnv->second.c_str(), len) != 0) {
            fprintf(stderr, "Invalid LN value %s in @SQ header at line %d\n", lnv->second.c_str(), ln);
            return HeaderLine::Faulty;
        }
        if (!declareContig(sn->second, len)) {
            fprintf(stderr, "Inconsistent LN in @SQ header at line %d\n", ln);
            return HeaderLine::Faulty;
        }
        return HeaderLine::Taken;
    };
    auto body = [&](const std::vector<char*>& f, int ln) {
        size_t n = f.size();
        if (n != 5) {
            fprintf(stderr, "5 tab separated columns expected, got %zu at line %d\n", n, ln);
            return false;
        }
        auto known = contigIndex_.find(f[0]);
        if (known == contigIndex_.end()) {
            fprintf(stderr, "Cannot find contig %s at line %d\n", f[0], ln);
            return false;
        }
        Locus first = 0, end = 0;
        if (parseUInt32(f[1], first) != 0) {
            fprintf(stderr, "Invalid start value %s at line %d\n", f[1], ln);
            return false;
        }
        if (parseUInt32(f[2], end) != 0) {
            fprintf(stderr, "Invalid end value %s at line %d\n", f[2], ln);
            return false;
        }
        Locus start = first - 1;
        if (end <= start) {
            fprintf(stderr, "Invalid interval [%s,%s] at line %d\n", f[1], f[2], ln);
            return false;
        }
        uint8_t strand;
        if (strcmp(f[3], "+") == 0) {
            strand = 0;
        } else if (strcmp(f[3], "-") == 0) {
            strand = 1;
        } else {
            fprintf(stderr, "Invalid strand flag %s at line %d\n", f[3], ln);
            return false;
        }
        int contig = known->second;
        if (end > contigs_[(size_t)contig].end)
            fprintf(stderr, "Warning: target out of bound at line %d\n", ln);
        addTarget(contig, start, end, strand, f[4]);
        return true;
    };
    return readHeaderThenBody(h, header, body);
}

bool IntervalList::loadVCF(IOHandle* h) {
    auto header = [&](char* line, int ln) {
        if (line[0] != '#') return HeaderLine::Body;
        if (!startsWith(line, "##contig=<")) return HeaderLine::Taken;
        char* close = strrchr(line, '>');
        if (!close) return HeaderLine::Taken;
        *close = '\0';
        std::map<std::string, std::string> kv;
        parseKeyValueMap(line + 10, ",", "=", kv);
        auto id = kv.find("ID");
        if (id == kv.end()) {
            fprintf(stderr, "Missing ID in contig header at line %d\n", ln);
            return HeaderLine::Fatal;
        }
        auto lenv = kv.find("length");
        // Without a length the contig is only entered; a known one keeps what
        // it has.
        if (lenv == kv.end()) {
            addContig(id->second.c_str());
            return HeaderLine::Taken;
        }
        Locus len = 0;
        if (parseUInt32(lenv->second.c_str(), len) != 0) {
            fprintf(stderr, "Invalid length value %s in contig header at line %d\n", lenv->second.c_str(),
                    ln);
            return HeaderLine::Faulty;
        }
        if (!declareContig(id->second, len)) {
            fprintf(stderr, "Inconsistent length in contig header at line %d\n", ln);
            return HeaderLine::Faulty;
        }
        return HeaderLine::Taken;
    };
    auto body = [&](const std::vector<char*>& f, int ln) {
        size_t n = f.size();
        if (n < 4) {
            fprintf(stderr, "Too few columns at line %d\n", ln);
            return false;
        }
        int contig = addContig(f[0]);
        Locus pos = 0;
        if (parseUInt32(f[1], pos) != 0) {
            fprintf(stderr, "Invalid POS value %s at line %d\n", f[1], ln);
            return false;
        }
        Locus start = pos - 1;
        Locus end = start + (Locus)strlen(f[3]);
        if (n >= 8) {
            const char* e = findEnd(f[7]);
            if (e) {
                const std::string text(e, strcspn(e, ";"));
                Locus endValue = 0;
                if (parseUInt32(text.c_str(), endValue) != 0) {
                    fprintf(stderr, "Invalid END value %s at line %d\n", text.c_str(), ln);
                    return false;
                }
                if (endValue <= start) {
                    fprintf(stderr, "Invalid END value %u < %u at line %d\n", endValue, pos, ln);
                    return false;
                }
                end = endValue;
            }
        }
        addTarget(contig, start, end, 0, nullptr);
        return true;
    };
    return readHeaderThenBody(h, header, body);
}

} // namespace quiravel
