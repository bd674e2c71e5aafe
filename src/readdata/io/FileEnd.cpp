#include "readdata/io/FileEnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "readdata/io/BGZFHandle.h"
#include "readdata/io/deflate.h"

namespace quiravel {

namespace {

constexpr char kNoEofBlock[] = "the end-of-file block of a BGZF file";
constexpr char kNoLineFeed[] = "a line feed after its last line";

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

uint16_t le16(const unsigned char* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Whether the data of the last BGZF block before the end-of-file block at
// `eofStart` ends with a line feed. A block that cannot be found or read
// (another layout of gzip, damage) or that holds nothing counts as ending
// well: the merge names damage when it reads the part.
bool lastBlockEndsLine(int fd, off_t eofStart) {
    const off_t from = eofStart > BGZFHandle::kBlockSize ? eofStart - BGZFHandle::kBlockSize : 0;
    std::vector<unsigned char> tail((size_t)(eofStart - from));
    if (tail.empty() || !readAt(fd, tail.data(), tail.size(), from)) return true;
    const size_t n = tail.size();
    // The block whose stated size ends exactly where the end-of-file block
    // begins.
    for (size_t o = 0; o + BGZFHandle::kHeaderSize + BGZFHandle::kFooterSize <= n; ++o) {
        const unsigned char* h = &tail[o];
        if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || !(h[3] & 4) || le16(h + 10) != 6 || h[12] != 'B' ||
            h[13] != 'C' || le16(h + 14) != 2 || (size_t)le16(h + 16) + 1 != n - o)
            continue;
        const uint32_t size = le32(&tail[n - 4]);
        if (size == 0 || size > (uint32_t)BGZFHandle::kBlockSize) return true;
        std::vector<unsigned char> data(size);
        const size_t deflated = n - o - BGZFHandle::kHeaderSize - BGZFHandle::kFooterSize;
        if (inflateBlock(h + BGZFHandle::kHeaderSize, deflated, data.data(), size, nullptr) != 0) return true;
        return data.back() == '\n';
    }
    return true;
}

} // namespace

std::string FileEnd::whatIsMissing(const std::string& path) {
    Fd f{open(path.c_str(), O_RDONLY | O_NONBLOCK)};
    struct stat st;
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::string();
    unsigned char magic[2] = {0, 0};
    if (st.st_size >= 2 && readAt(f.fd, magic, 2, 0) && magic[0] == 0x1f && magic[1] == 0x8b) {
        unsigned char eof[BGZFHandle::kEofSize];
        if (st.st_size < BGZFHandle::kEofSize ||
            !readAt(f.fd, eof, sizeof eof, st.st_size - BGZFHandle::kEofSize) ||
            memcmp(eof, BGZFHandle::kEofBlock, sizeof eof) != 0)
            return kNoEofBlock;
        return lastBlockEndsLine(f.fd, st.st_size - BGZFHandle::kEofSize) ? std::string() : kNoLineFeed;
    }
    char last = 0;
    if (!readAt(f.fd, &last, 1, st.st_size - 1)) return std::string();
    return last == '\n' ? std::string() : kNoLineFeed;
}

} // namespace quiravel
