#include "readdata/io/LastLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

bool readAt(int fd, void* buf, size_t n, off_t at) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, static_cast<char*>(buf) + got, n - got, at + (off_t)got);
        if (r <= 0) return false;
        got += (size_t)r;
    }
    return true;
}

// The last line of `text`, which ends the file; false when the line may
// begin before `text` (it holds no line feed but its last byte's) unless
// `fromStart`, where it begins at the start.
bool lastLineOf(const std::string& text, bool fromStart, std::string& line) {
    size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n') --end;
    const size_t feed = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    if (feed == std::string::npos && !fromStart) return false;
    const size_t begin = feed == std::string::npos ? 0 : feed + 1;
    line.assign(text, begin, end - begin);
    return true;
}

bool blockHeader(const unsigned char* h) {
    return h[0] == 31 && h[1] == 139 && h[2] == 8 && (h[3] & 4) != 0 && h[10] == 6 && h[11] == 0 &&
           h[12] == 'B' && h[13] == 'C' && h[14] == 2 && h[15] == 0;
}

// The offset of the BGZF block that ends at `end`: the first place within
// one block's reach before it where a block header announces a block
// ending exactly there. -1 when there is none.
off_t blockEndingAt(int fd, off_t end) {
    const off_t from = end > BGZFHandle::kBlockSize ? end - BGZFHandle::kBlockSize : 0;
    std::vector<unsigned char> raw((size_t)(end - from));
    if (raw.empty() || !readAt(fd, raw.data(), raw.size(), from)) return -1;
    const size_t least = BGZFHandle::kHeaderSize + BGZFHandle::kFooterSize;
    for (size_t o = 0; o + least <= raw.size(); ++o) {
        const unsigned char* h = raw.data() + o;
        if (blockHeader(h) && (size_t)(h[16] | h[17] << 8) + 1 == raw.size() - o) return from + (off_t)o;
    }
    return -1;
}

bool plainLastLine(int fd, off_t size, std::string& line) {
    constexpr off_t kStep = 1 << 16;
    std::string text;
    for (off_t from = size; from > 0;) {
        const off_t at = from > kStep ? from - kStep : 0;
        std::string piece((size_t)(from - at), '\0');
        if (!readAt(fd, &piece[0], piece.size(), at)) return false;
        text.insert(0, piece);
        from = at;
        if (lastLineOf(text, from == 0, line)) return true;
    }
    return false;
}

bool bgzfLastLine(const std::string& path, int fd, off_t size, std::string& line) {
    unsigned char eof[BGZFHandle::kEofSize];
    if (size < BGZFHandle::kEofSize || !readAt(fd, eof, sizeof eof, size - BGZFHandle::kEofSize) ||
        memcmp(eof, BGZFHandle::kEofBlock, sizeof eof) != 0)
        return false;
    std::unique_ptr<IOHandle> file = IOHandle::open(path.c_str(), "r");
    if (!file) return false;
    BGZFHandle in(file.release(), -1);
    std::vector<char> buf(BGZFHandle::kBlockSize);
    for (off_t end = size - BGZFHandle::kEofSize; end > 0;) {
        const off_t start = blockEndingAt(fd, end);
        if (start < 0 || in.seek((int64_t)start << 16, SEEK_SET) < 0) return false;
        // The text from this block to the end: the blocks after it hold
        // less than one line.
        std::string text;
        for (;;) {
            const ssize_t n = in.read(buf.data(), buf.size());
            if (n < 0) return false;
            if (n == 0) break;
            text.append(buf.data(), (size_t)n);
        }
        if (lastLineOf(text, start == 0, line)) return true;
        end = start;
    }
    return false;
}

} // namespace

bool LastLine::read(const std::string& path, std::string& line) {
    Fd f{open(path.c_str(), O_RDONLY | O_NONBLOCK)};
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    unsigned char magic[2] = {0, 0};
    if (st.st_size >= 2 && readAt(f.fd, magic, 2, 0) && magic[0] == 0x1f && magic[1] == 0x8b)
        return bgzfLastLine(path, f.fd, st.st_size, line);
    return plainLastLine(f.fd, st.st_size, line);
}

} // namespace quiravel
