// The readers of interval files: BED, Picard interval lists and VCF records
// taken as intervals, with the line reader and field splitters they share.
#include "readdata/IntervalFile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "readdata/IntervalList.h"
#include "readdata/iohandle.h"

bool LineReader::next()
{
    if (failed_) return false;
    len_ = 0;
    for (;;) {
        if (buf_.size() - len_ < 2) buf_.resize(buf_.size() * 2);
        ssize_t r = h_->read_until(buf_.data() + len_, buf_.size() - len_ - 1, '\n');
        if (r < 0) {
            failed_ = true;
            return false;
        }
        if (r == 0) break;
        len_ += (size_t)r;
        if (buf_[len_ - 1] == '\n') {
            buf_[--len_] = '\0';
            ++lineNo_;
            return true;
        }
    }
    if (len_ == 0) return false;  // the end of the stream
    buf_[len_] = '\0';            // a last line without its newline
    ++lineNo_;
    return true;
}

void LineReader::reportFailure(const char* part) const
{
    fprintf(stderr, "Failed to read %s at line %d: %s\n", part, lineNo_, h_->strerror());
}

namespace {

char* trim(char* line)
{
    char* p = line;
    while (*p && isspace((unsigned char)*p)) ++p;
    char* e = p + strlen(p);
    while (e > p && isspace((unsigned char)e[-1])) *--e = '\0';
    return p;
}

bool startsWith(const char* s, const char* prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

bool isBlank(const char* s)
{
    for (; *s; ++s)
        if (!isspace((unsigned char)*s)) return false;
    return true;
}

// An unsigned 32-bit number as strtoul reads it in base 0 (0x hexadecimal,
// leading 0 octal, text after the digits ignored): 0, EINVAL when there is no
// number, ERANGE when it does not fit (a negative text included).
int parseUInt32(const char* text, uint32_t& out)
{
    char* endp = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &endp, 0);
    if (endp == text) return EINVAL;
    if (errno == ERANGE || v > 4294967295ul) {
        out = 4294967295u;
        return ERANGE;
    }
    out = (uint32_t)v;
    return 0;
}

// key=value pairs separated by ',' without quoting; a piece without '=' is a
// key with an empty value; the first value of a repeated key is kept.
void parseKeyValues(const char* text, std::map<std::string, std::string>& out)
{
    const char* p = text;
    for (;;) {
        const char* comma = strchr(p, ',');
        std::string piece = comma ? std::string(p, comma) : std::string(p);
        size_t eq = piece.find('=');
        if (eq == std::string::npos)
            out.emplace(piece, std::string());
        else
            out.emplace(piece.substr(0, eq), piece.substr(eq + 1));
        if (!comma) break;
        p = comma + 1;
    }
}

// The INFO value of END, searched at the start of INFO or right after a ';'.
const char* findEnd(const char* info)
{
    for (const char* p = info; (p = strstr(p, "END=")) != nullptr; ++p) {
        if (p == info || p[-1] == ';') return p + 4;
    }
    return nullptr;
}

// What a reader's header step made of one line.
enum class HeaderLine {
    Body,    // not a header line: the body starts with it
    Taken,   // a header line, read
    Faulty,  // a header line with a fault (message printed): the load fails
             // when the header ends, so that one run tells every header fault
    Fatal,   // a fault that ends the load at once (message printed)
};

// The walk of the readers whose header lines come first and whose records
// are tab-separated (Picard lists, VCF). Each line goes to header(line,
// lineNo) until the first one it leaves to the body; from there on every line
// that is neither a comment nor blank is split at tabs and its fields go to
// body(fields, lineNo), which returns false to end the load (message
// printed).
template <class Header, class Body>
bool readHeaderThenBody(IOHandle* h, Header header, Body body)
{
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

}  // namespace

size_t splitWords(char* line, std::vector<char*>& fields)
{
    fields.clear();
    char* p = trim(line);
    while (*p) {
        char* f = p;
        while (*p && *p != '\t' && *p != ' ') ++p;
        if (p == f) break;  // an empty field ends the list
        fields.push_back(f);
        if (!*p) break;
        char sep = *p;
        *p++ = '\0';
        if (sep == ' ')
            while (*p == ' ') ++p;
    }
    return fields.size();
}

size_t splitTabs(char* line, std::vector<char*>& fields)
{
    fields.clear();
    char* p = trim(line);
    fields.push_back(p);
    for (; *p; ++p) {
        if (*p == '\t') {
            *p = '\0';
            fields.push_back(p + 1);
        }
    }
    return fields.size();
}

bool IntervalList::loadBED(IOHandle* h)
{
    static const int kMaxErrors = 10;
    LineReader lr(h);
    std::vector<char*> f;
    int errors = 0;
    while (errors < kMaxErrors && lr.next()) {
        const char* line = lr.line();
        if (line[0] == '#' || startsWith(line, "browser") || startsWith(line, "track")) continue;
        size_t n = splitWords(lr.line(), f);
        if (n == 0) continue;
        int ln = lr.lineNo();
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

bool IntervalList::declareContig(const std::string& name, Locus length)
{
    auto known = contigIndex_.find(name);
    if (known == contigIndex_.end()) {
        addContig(name.c_str(), length);
        return true;
    }
    Contig& c = contigs_[(size_t)known->second];
    if (c.end == kLocusMax) c.end = length;
    return c.end == length;
}

bool IntervalList::loadPicard(IOHandle* h)
{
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
        Locus len = (Locus)strtol(lnv->second.c_str(), nullptr, 10);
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
        Locus start = (Locus)strtol(f[1], nullptr, 10) - 1;
        Locus end = (Locus)strtol(f[2], nullptr, 10);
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

bool IntervalList::loadVCF(IOHandle* h)
{
    auto header = [&](char* line, int ln) {
        if (line[0] != '#') return HeaderLine::Body;
        if (!startsWith(line, "##contig=<")) return HeaderLine::Taken;
        char* close = strrchr(line, '>');
        if (!close) return HeaderLine::Taken;
        *close = '\0';
        std::map<std::string, std::string> kv;
        parseKeyValues(line + 10, kv);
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
        Locus len = (Locus)strtol(lenv->second.c_str(), nullptr, 10);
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
        Locus pos = (Locus)strtol(f[1], nullptr, 10);
        Locus start = pos - 1;
        Locus end = start + (Locus)strlen(f[3]);
        if (n >= 8) {
            const char* e = findEnd(f[7]);
            if (e) {
                Locus endValue = (Locus)strtol(e, nullptr, 10);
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
