/*
 * Opens a FASTA file, settles the reference build from its first header or file name, and finds
 * and parses the matching .fai index. The index is filled once in the constructor and then shared
 * read-only, so copies need no locking on it. Each fetch turns contig positions into byte
 * positions through the index entry, reads that byte span and drops line terminators by column.
 * The stream position and the remembered last contig change with every fetch, so one handle must
 * not serve two threads at once.
 */
#include "readdata/genome/FAHandle.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Exception.h"
#include "base/StringUtils.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/LineReader.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

namespace {

// Upper-cases letters and leaves every other byte as it is, so that gap or
// stop symbols in a sequence are not turned into control characters.
struct UpperTable {
    char map[256];
    // Starts as the identity and then overwrites only a to z, so the result does not depend on the
    // locale: 'n' becomes 'N', while '*' and '-' stay.
    UpperTable() {
        for (int i = 0; i < 256; ++i) map[i] = (char)i;
        for (int c = 'a'; c <= 'z'; ++c) map[c] = (char)(c - 'a' + 'A');
    }
};
const UpperTable kUpper;

// Reads an unsigned decimal number after optional white space; false when
// there is none or it exceeds max.
bool readNumber(const char*& p, uint64_t max, uint64_t& out) {
    while (*p && isspace((unsigned char)*p)) ++p;
    if (!isdigit((unsigned char)*p)) return false;
    uint64_t v = 0;
    while (isdigit((unsigned char)*p)) {
        uint64_t d = (uint64_t)(*p - '0');
        // Tests before multiplying, so v never wraps even when max is UINT64_MAX. With max
        // 4294967295 and v 429496729, a next digit 5 passes, as (max - 5) / 10 is 429496729, but 6
        // gives 429496728 and is refused.
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
        ++p;
    }
    out = v;
    return true;
}

// Whether an index candidate exists: a local test for plain and "mmap://"
// paths, an open in query mode for the remote schemes.
bool fileExists(const std::string& name) {
    static const char kMmap[] = "mmap://";
    if (name.compare(0, sizeof(kMmap) - 1, kMmap) == 0)
        return access(name.c_str() + sizeof(kMmap) - 1, F_OK) == 0;
    if (name.find("://") != std::string::npos) {
        std::unique_ptr<IOHandle> h(IOHandle::open(name.c_str(), "q"));
        return h != nullptr;
    }
    return access(name.c_str(), F_OK) == 0;
}

// The callers print the line and the cause to standard error first; the exception itself carries
// only the general text.
[[noreturn]] void invalidInput() {
    throw InvalidArgument(err_fmt("Invalid input file"));
}

} // namespace

const char* guessReferenceBuild(const char* text) {
    static const struct {
        const char* word;
        const char* build;
    } kWords[] = {
        {"hg38", "hg38"}, {"h38", "hg38"},  {"hs38", "hg38"}, {"grch38", "hg38"},
        {"b37", "b37"},   {"v37", "b37"},   {"hs37", "b37"},  {"grch37", "b37"},
        {"b36", "b36"},   {"hg19", "hg19"}, {"hg18", "hg18"},
    };
    std::string lower(text ? text : "");
    for (char& c : lower) c = (char)tolower((unsigned char)c);
    // The first word in table order wins, not the first in the text: a header naming both b37 and
    // hg19 yields "b37". The result is a string literal, so callers may keep the pointer.
    for (const auto& w : kWords)
        if (lower.find(w.word) != std::string::npos) return w.build;
    return "unknown";
}

FAHandle::FAHandle(const char* fastaPath) : path(fastaPath) {
    // Messages show a URL without its credentials.
    const std::string shown = redactCommandWord(fastaPath);
    handle_ = IOHandle::open(fastaPath, "r");
    RunInputs::add(fastaPath);
    if (!handle_)
        throw InvalidArgument(err_msg("Failed to open FASTA file %s: %s\n", shown.c_str(), strerror(errno)));

    // Only blank lines and ';' comments may come before the first header.
    char buf[1024];
    int line = 0;
    for (;;) {
        ssize_t r = handle_->read_until(buf, sizeof(buf) - 1, '\n');
        if (r < 0)
            throw InvalidArgument(
                err_msg("Failed to read FASTA file %s: %s\n", shown.c_str(), handle_->strerror()));
        if (r == 0) break; // no header at all: an empty reference
        ++line;
        buf[r] = '\0';
        char c = buf[0];
        if (c == '>') {
            // Only the part of the header that fits in buf is searched for a build name. The
            // stream may stop in mid-line here, which does no harm because fetch positions it by
            // absolute offset.
            size_t n = (size_t)r;
            while (n > 1 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
            buf[std::min<size_t>(n, 1023)] = '\0';
            const char* build = guessReferenceBuild(buf + 1);
            if (strcmp(build, "unknown") != 0) buildName = build;
            break;
        }
        // Blank means nothing but the line terminator; a line holding spaces falls through to the
        // invalid header error.
        if ((r == 1 && c == '\n') || (r == 2 && c == '\r' && buf[1] == '\n')) continue;
        if (c == ';') {
            bool ended = buf[r - 1] == '\n';
            // A comment longer than buf arrives in pieces. They must be consumed here, or the next
            // piece would be taken for a new line and refused as a header. Ten more pieces are
            // allowed, and line is not advanced for them, so messages keep counting real lines.
            for (int more = 0; !ended && more < 10; ++more) {
                ssize_t m = handle_->read_until(buf, sizeof(buf) - 1, '\n');
                if (m <= 0) break;
                ended = buf[m - 1] == '\n';
            }
            if (!ended) {
                fprintf(stderr, err_fmt("FASTA: Comment too long at line %d in %s\n"), line, shown.c_str());
                invalidInput();
            }
            continue;
        }
        fprintf(stderr, err_fmt("FASTA: Invalid header at line %d in %s\n"), line, shown.c_str());
        invalidInput();
    }

    if (buildName.empty()) {
        // Only the last path component is searched, so a directory called hg19 does not decide the
        // build. The result may be "unknown", but buildName is never left empty.
        const char* slash = strrchr(fastaPath, '/');
        buildName = guessReferenceBuild(slash ? slash + 1 : fastaPath);
    }

    // ref.fa.fai, else ref.fai in place of the last extension of the file
    // name (a '.' in a directory name is no extension).
    std::string fai = path + ".fai";
    if (!fileExists(fai)) {
        const char* slash = strrchr(fastaPath, '/');
        const char* base = slash ? slash + 1 : fastaPath;
        const char* dot = strrchr(base, '.');
        if (dot && strcmp(dot, ".fai") == 0)
            throw InvalidArgument(err_msg("FASTA input %s is an index file\n", shown.c_str()));
        // For dir.v1/ref.fa this gives dir.v1/ref.fai; for dir.v1/ref there is no extension, alt
        // stays empty and the search fails.
        std::string alt = dot ? std::string(fastaPath, dot) + ".fai" : std::string();
        if (alt.empty() || !fileExists(alt))
            throw InvalidArgument(err_msg("Failed to find FASTA index file %s for %s\n",
                                          redactCommandWord(fai).c_str(), shown.c_str()));
        fai = alt;
    }

    // Filled while still private to this constructor, then stored as pointer to const. Entry
    // pointers and contig names handed out later rely on the index not changing after this.
    auto index = std::make_shared<Index>();
    if (loadIndex(fai.c_str(), *index) < 0)
        throw InvalidArgument(err_msg("Invalid input file %s", fai.c_str()));
    index_ = std::move(index);
}

// The remembered last contig is not copied; the new handle starts without one and sets it at its
// first fetch.
FAHandle::FAHandle(const FAHandle& other)
    : path(other.path), buildName(other.buildName), index_(other.index_), isCopy_(true) {
    // A stream of its own rather than a duplicate of the other's descriptor,
    // so that a copy never depends on the lifetime of the handle it came
    // from.
    handle_ = IOHandle::open(path.c_str(), "r");
    if (!handle_) handle_.reset(other.handle_->dup());
    if (!handle_)
        throw InvalidArgument(err_msg("Failed to open FASTA file %s: %s\n", path.c_str(), strerror(errno)));
}

// Defined here because the header only forward-declares IOHandle, and destroying the unique_ptr
// needs the complete type.
FAHandle::~FAHandle() = default;

int FAHandle::loadIndex(const char* faiPath, Index& index) {
    std::unique_ptr<IOHandle> h(IOHandle::open(faiPath, "r"));
    RunInputs::add(faiPath);
    if (!h) {
        fprintf(stderr, err_fmt("Failed to open FASTA index file %s: %s\n"), faiPath, strerror(errno));
        return -1;
    }
    LineReader lr(h.get());
    int result = 0;
    while (result == 0 && lr.next()) {
        char* line = lr.line();
        char* tab = strchr(line, '\t');
        // In file order: length, offset, bases per line, bytes per line. Only the offset may
        // exceed 32 bits. Further columns are ignored, while a blank line has no tab and counts as
        // malformed.
        uint64_t v[4];
        bool ok = tab != nullptr;
        if (ok) {
            *tab = '\0';
            const char* p = tab + 1;
            ok = readNumber(p, 4294967295u, v[0]) && readNumber(p, UINT64_MAX, v[1]) &&
                 readNumber(p, 4294967295u, v[2]) && readNumber(p, 4294967295u, v[3]);
        }
        if (ok) {
            // The name ends at its first blank or unprintable byte, so "c1 first" and "c1 second"
            // are both c1 and the later one is refused as a duplicate.
            char* q = line;
            while (*q && isgraph((unsigned char)*q)) ++q;
            *q = '\0';
            // A contig with bases needs a line layout that can be walked: at
            // least one base per line, and line terminators after them.
            ok = line[0] != '\0' && (v[0] == 0 || (v[2] > 0 && v[3] >= v[2]));
        }
        if (!ok) {
            fprintf(stderr, err_fmt("FASTA: Malformed index entry at line %d\n"), lr.lineNo());
            result = -1;
            break;
        }
        if (index.entries.count(line)) {
            fprintf(stderr, err_fmt("FASTA: Duplicate index entry at line %d\n"), lr.lineNo());
            result = -1;
            break;
        }
        // The offset is the second number in the file but the last member of the struct, hence
        // v[1] at the end.
        IndexEntry e{(int32_t)index.names.size(), (uint32_t)v[0], (uint32_t)v[2], (uint32_t)v[3], v[1]};
        index.names.emplace_back(line);
        index.entries.emplace(index.names.back(), e);
    }
    // next() also ends the loop on a read error; without this test a partly read index would pass
    // as complete.
    if (lr.failed()) {
        fprintf(stderr, err_fmt("Failed to read FASTA index file %s: %s\n"), faiPath, h->strerror());
        result = -1;
    }
    if (h->close() < 0) {
        fprintf(stderr, err_fmt("Failed to close file %s: %s\n"), faiPath, h->strerror());
        result = -1;
    }
    return result;
}

// Leaves the entry remembered by fetch untouched. The pointer stays valid while some handle holds
// the index.
const FAHandle::IndexEntry* FAHandle::getEntry(const char* contig) const {
    auto it = index_->entries.find(contig);
    return it == index_->entries.end() ? nullptr : &it->second;
}

int FAHandle::fetch(const char* contig, Locus start, Locus end, char* out) {
    const IndexEntry* e;
    // Compares the text, not the address, since a caller may reuse one buffer for different names.
    // The kept pointers refer to map nodes of the constant index and so do not move.
    if (lastName_ && *lastName_ == contig) {
        e = lastEntry_;
    } else {
        auto it = index_->entries.find(contig);
        if (it == index_->entries.end()) return -1;
        e = &it->second;
        lastName_ = &it->first;
        lastEntry_ = e;
    }
    // Also keeps the divisions below from dividing by zero: an entry may have lineBases 0 only if
    // its length is 0, and then every start returns here.
    if (start >= end || start >= e->length) return 0;
    const Locus stop = std::min(end, e->length);
    const uint32_t want = stop - start;
    // With offset 6, 60 bases and 61 bytes per line, position 130 lies two full lines and 10 bases
    // in: 6 + 2 * 61 + 10 = 138.
    auto filePos = [e](uint64_t p) {
        return e->offset + (p / e->lineBases) * e->lineBytes + p % e->lineBases;
    };
    const uint64_t a = filePos(start);
    // When stop falls on a line boundary, b is the start of the next line, so the span takes in
    // the terminator. In the same layout [50, 60) gives bytes 56 to 67, 11 bytes for 10 bases.
    const uint64_t b = filePos(stop);

    // The current position is asked first, so a fetch that continues where the previous one ended
    // does no real seek.
    if (handle_->seek(0, SEEK_CUR) != (int64_t)a && handle_->seek((int64_t)a, SEEK_SET) != (int64_t)a) {
        fprintf(stderr, err_fmt("Failed to seek to contig %s:%u in FASTA file %s: %s\n"), contig, start,
                path.c_str(), handle_->strerror());
        return -1;
    }

    char buf[4096];
    // The byte column within the line, carried across buffer refills. Columns from lineBases up to
    // lineBytes are terminators, so "\n" and "\r\n" files both work without looking at the byte
    // values.
    uint64_t col = (a - e->offset) % e->lineBytes;
    const uint64_t lineBases = e->lineBases, lineBytes = e->lineBytes;
    uint32_t got = 0;
    uint64_t p = a;
    // Stopping at got == want lets a last line without a terminator succeed, though b then lies
    // beyond the end of the file.
    while (got < want && p < b) {
        size_t n = (size_t)std::min<uint64_t>(sizeof(buf), b - p);
        ssize_t r = handle_->read(buf, n);
        if (r < 0) {
            fprintf(stderr, err_fmt("Failed to read FASTA file %s: %s\n"), path.c_str(), handle_->strerror());
            return -1;
        }
        if (r == 0) break;
        for (ssize_t i = 0; i < r; ++i) {
            if (col < lineBases) out[got++] = kUpper.map[(unsigned char)buf[i]];
            if (++col == lineBytes) col = 0;
        }
        p += (uint64_t)r;
    }
    // The file ended before the index said it would. Bases already written to out stay there, but
    // the caller gets -1 rather than a short count.
    if (got < want) {
        fprintf(stderr, err_fmt("Truncated contig %s in FASTA file %s\n"), contig, path.c_str());
        return -1;
    }
    return (int)want;
}

void FAHandle::getContigs(std::vector<Contig>& contigs, std::map<std::string, int>& nameMap) const {
    for (const std::string& name : index_->names) {
        auto it = index_->entries.find(name);
        if (it == index_->entries.end() || nameMap.count(name)) continue;
        // The size is taken before the push, so it is the index the new contig gets: with two
        // contigs present, the next is entered as 2.
        nameMap.emplace(name, (int)contigs.size());
        contigs.push_back(Contig{name.c_str(), 0, it->second.length});
    }
}

} // namespace quiravel
