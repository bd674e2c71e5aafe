/*
 * Turns lists of chunk offsets into text lines and reads such text back into the same kind of
 * list. The writer fills the working path of an OutputFile and publishes it only after the stream
 * closed without error. The reader splits each line into tokens, extends one open entry while the
 * name repeats, and moves that entry to a local list when another name or a whole-file line
 * arrives. The caller's list is replaced only after the last line was accepted.
 */
#include "readdata/reads/ChunkIndex.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "readdata/io/OutputFile.h"

namespace quiravel {

namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Whitespace-separated tokens of a line.
std::vector<std::string> tokens(const char* line, size_t len) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < len) {
        while (i < len && isspace(static_cast<unsigned char>(line[i]))) ++i;
        const size_t from = i;
        while (i < len && !isspace(static_cast<unsigned char>(line[i]))) ++i;
        // Trailing white space, such as the newline getline keeps, leaves i equal to from, so no
        // empty token is added.
        if (i > from) out.emplace_back(line + from, i - from);
    }
    return out;
}

// A non-negative signed 64-bit decimal number filling the whole token.
bool parseOffset(const std::string& s, uint64_t& out) {
    if (s.empty()) return false;
    // strtoll reports overflow only through errno, so it is zeroed first. A token such as "12x" is
    // refused because end then stops at the x instead of the terminator.
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(s.c_str(), &end, 10);
    if (errno || *end || v < 0) return false;
    out = static_cast<uint64_t>(v);
    return true;
}

bool badLine(const std::string& path, long lineNo, const char* why) {
    fprintf(stderr, "Invalid chunk index %s line %ld: %s\n", path.c_str(), lineNo, why);
    return false;
}

} // namespace

bool writeChunkIndex(const std::vector<MultiChunkFileInfo>& files, const std::string& path) {
    std::unique_ptr<OutputFile> out;
    try {
        out = OutputFile::open(path);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s", e.what());
        return false;
    }
    if (!out) {
        fprintf(stderr, "Failed to open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    FilePtr f(fopen(out->workingPath().c_str(), "w"));
    if (!f) {
        fprintf(stderr, "Failed to open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    for (const MultiChunkFileInfo& e : files) {
        const std::vector<uint64_t>& o = e.second;
        // Neighbouring offsets share a boundary: {100, 250, 400} gives "[0] 100 250" and "[1] 250
        // 400". Comparing i + 1 with the size, rather than i with size - 1, keeps an empty vector
        // from wrapping around.
        for (size_t i = 0; i + 1 < o.size(); ++i)
            fprintf(f.get(), "%s[%zu] %" PRId64 " %" PRId64 "\n", e.first.c_str(), i,
                    static_cast<int64_t>(o[i]), static_cast<int64_t>(o[i + 1]));
    }
    // The error flag must be read before fclose, which ends the stream. release() keeps FilePtr
    // from closing it a second time, and the result of fclose counts because buffered text may
    // reach the disk only then.
    const bool writeFailed = ferror(f.get()) != 0;
    const int closed = fclose(f.release());
    if (writeFailed || closed != 0) {
        fprintf(stderr, "Failed to write to %s: %s\n", path.c_str(), strerror(errno ? errno : EIO));
        return false;
    }
    try {
        out->publish();
    } catch (const std::exception& e) {
        fprintf(stderr, "%s", e.what());
        return false;
    }
    return true;
}

bool readChunkIndex(std::vector<MultiChunkFileInfo>& files, const std::string& path) {
    FilePtr f(fopen(path.c_str(), "r"));
    if (!f) {
        fprintf(stderr, "Failed to open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    std::vector<MultiChunkFileInfo> list;
    MultiChunkFileInfo current;
    // getline allocates and grows this buffer and reuses it from line to line; the destructor
    // frees it on every return path.
    struct LineBuffer {
        char* text = nullptr;
        size_t cap = 0;
        ~LineBuffer() { free(text); }
    } buf;
    long lineNo = 0;
    ssize_t n;
    while ((n = getline(&buf.text, &buf.cap, f.get())) >= 0) {
        const char* line = buf.text;
        ++lineNo;
        const std::vector<std::string> t = tokens(line, static_cast<size_t>(n));
        if (t.empty()) continue;
        if (t.size() == 3) {
            uint64_t start, end;
            if (!parseOffset(t[1], start) || !parseOffset(t[2], end))
                return badLine(path, lineNo, "start and end must be non-negative numbers");
            // "a.bam[2]" gives "a.bam". A token that starts with the bracket gives an empty name,
            // which is refused because an empty current.first means that no entry is open.
            const std::string name = t[0].substr(0, t[0].find('['));
            if (name.empty()) return badLine(path, lineNo, "no file name");
            if (!current.first.empty() && name == current.first) {
                // Chunks of one file follow each other: a gap or an overlap
                // would lose or repeat records.
                if (start != current.second.back())
                    return badLine(path, lineNo, "the chunk does not start where the previous one ends");
                // Only the end is added, as the start is already the last offset: 100 250 followed
                // by 250 400 makes {100, 250, 400}.
                current.second.push_back(end);
                continue;
            }
            if (!current.first.empty()) list.push_back(std::move(current));
            current = MultiChunkFileInfo(name, {start, end});
            continue;
        }
        if (t.size() == 1) {
            if (!current.first.empty()) list.push_back(std::move(current));
            // Resetting the open entry makes later chunk lines start a new one, even if they carry
            // the name seen before this line.
            current = MultiChunkFileInfo();
            try {
                std::unique_ptr<BamChunkImpl> h = BamChunkImpl::open(t[0]);
                const int64_t start = h->tell();
                if (start < 0)
                    throw RuntimeError(
                        err_msg("Failed to read %s: %s\n", t[0].c_str(), h->getErrorMessage()));
                // INT64_MAX stands for "to the end of the file". It still fits the signed number
                // that the writer prints and parseOffset accepts.
                list.emplace_back(t[0], std::vector<uint64_t>{static_cast<uint64_t>(start),
                                                              static_cast<uint64_t>(INT64_MAX)});
            } catch (const std::exception& e) {
                fprintf(stderr, "%s", e.what());
                return badLine(path, lineNo, "the file does not open as BAM");
            }
            continue;
        }
        return badLine(path, lineNo, "expected \"NAME\" or \"NAME[INDEX] START END\"");
    }
    // getline returns -1 both at the end of the file and on a read error; only ferror tells them
    // apart.
    if (ferror(f.get())) {
        fprintf(stderr, "Failed to read %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    if (!current.first.empty()) list.push_back(std::move(current));
    files = std::move(list);
    return true;
}

} // namespace quiravel
