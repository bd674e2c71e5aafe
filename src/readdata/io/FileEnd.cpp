#include "readdata/io/FileEnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "readdata/io/BGZFHandle.h"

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

// Whether the data of the last BGZF block that holds any, before the
// end-of-file block at `eofStart`, ends with a line feed. Empty blocks are
// stepped over: a part cut mid-line may be closed with an empty block before
// its end-of-file block (as a cat of it and an empty BGZF file leaves it).
// A block that cannot be found or read (another layout of gzip, damage),
// and a file whose blocks hold nothing, count as ending well: the merge
// names damage when it reads the part.
bool lastBlockEndsLine(int fd, off_t eofStart) {
    // The bytes before `end` are read in windows of many blocks, so that a
    // long run of empty blocks costs one read per window, not one per block.
    constexpr off_t kWindow = 16 * (off_t)BGZFHandle::kBlockSize;
    std::vector<unsigned char> window((size_t)kWindow);
    std::vector<unsigned char> data(BGZFHandle::kBlockSize);
    off_t from = 0, to = 0; // what `window` holds: the bytes [from, to)
    for (off_t end = eofStart; end > 0;) {
        const off_t want = end > BGZFHandle::kBlockSize ? end - BGZFHandle::kBlockSize : 0;
        if (want < from || end > to) {
            from = end > kWindow ? end - kWindow : 0;
            to = end;
            if (!readAt(fd, window.data(), (size_t)(to - from), from)) return true;
        }
        int length = 0;
        const int at = BGZFHandle::blockEndingAt(window.data() + (want - from), (size_t)(end - want),
                                                 data.data(), &length);
        if (at < 0) return true;
        if (length > 0) return data[(size_t)length - 1] == '\n';
        end = want + at;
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
