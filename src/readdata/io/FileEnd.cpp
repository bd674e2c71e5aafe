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

// A regular file opened for reading, with its size and whether it starts
// as gzip data; `fd` is -1 for what this cannot tell (a pipe, a device, a
// file without a byte, one that cannot be opened).
struct EndOf {
    Fd f;
    off_t size = 0;
    bool gzip = false;
    explicit EndOf(const std::string& path) : f{open(path.c_str(), O_RDONLY | O_NONBLOCK)} {
        struct stat st;
        if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
            if (f.fd >= 0) close(f.fd);
            f.fd = -1;
            return;
        }
        size = st.st_size;
        unsigned char magic[2] = {0, 0};
        gzip = size >= 2 && readAt(f.fd, magic, 2, 0) && magic[0] == 0x1f && magic[1] == 0x8b;
    }
    // Whether the BGZF data ends with the end-of-file block.
    bool hasEofBlock() const {
        unsigned char eof[BGZFHandle::kEofSize];
        return size >= BGZFHandle::kEofSize && readAt(f.fd, eof, sizeof eof, size - BGZFHandle::kEofSize) &&
               memcmp(eof, BGZFHandle::kEofBlock, sizeof eof) == 0;
    }
};

// The BGZF blocks of a file from its end back, each inflated and checked by
// the BGZF reader's own block check. The bytes are read in windows of many
// blocks, so that a long run of empty blocks (a cat of a part and empty
// BGZF files leaves them) costs one read per window, not one per block.
class BlocksBack {
public:
    BlocksBack(int fd, off_t end)
        : fd_(fd), end_(end), window_((size_t)kWindow), data_(BGZFHandle::kBlockSize) {}
    // The data of the block before the last one given (the one ending at
    // the end given first). False at the file's start, and where no sound
    // block ends there (another layout of gzip, damage) or the bytes
    // cannot be read.
    bool previous(const unsigned char*& data, int& length) {
        if (end_ <= 0) return false;
        const off_t want = end_ > BGZFHandle::kBlockSize ? end_ - BGZFHandle::kBlockSize : 0;
        if (want < from_ || end_ > to_) {
            from_ = end_ > kWindow ? end_ - kWindow : 0;
            to_ = end_;
            if (!readAt(fd_, window_.data(), (size_t)(to_ - from_), from_)) return false;
        }
        const int at = BGZFHandle::blockEndingAt(window_.data() + (want - from_), (size_t)(end_ - want),
                                                 data_.data(), &length);
        if (at < 0) return false;
        end_ = want + at;
        data = data_.data();
        return true;
    }
    bool atStart() const { return end_ <= 0; }

private:
    static constexpr off_t kWindow = 16 * (off_t)BGZFHandle::kBlockSize;
    int fd_;
    off_t end_;
    off_t from_ = 0, to_ = 0; // what window_ holds: the bytes [from_, to_)
    std::vector<unsigned char> window_, data_;
};

// Whether the data of the last BGZF block that holds any ends with a line
// feed; empty blocks are stepped over, since a part cut mid-line may be
// closed with one before its end-of-file block. A block that cannot be
// found or read, and a file whose blocks hold nothing, count as ending
// well: the merge names damage when it reads the part.
bool lastBlockEndsLine(int fd, off_t eofStart) {
    BlocksBack blocks(fd, eofStart);
    const unsigned char* data = nullptr;
    int length = 0;
    while (blocks.previous(data, length))
        if (length > 0) return data[length - 1] == '\n';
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

// The text from the block in which the last line begins to the end.
bool bgzfLastLine(int fd, off_t eofStart, std::string& line) {
    BlocksBack blocks(fd, eofStart);
    std::string text;
    const unsigned char* data = nullptr;
    int length = 0;
    while (blocks.previous(data, length)) {
        text.insert(0, reinterpret_cast<const char*>(data), (size_t)length);
        if (lastLineOf(text, blocks.atStart(), line)) return true;
    }
    return false;
}

} // namespace

std::string FileEnd::whatIsMissing(const std::string& path) {
    const EndOf f(path);
    if (f.f.fd < 0) return std::string();
    if (f.gzip) {
        if (!f.hasEofBlock()) return kNoEofBlock;
        return lastBlockEndsLine(f.f.fd, f.size - BGZFHandle::kEofSize) ? std::string() : kNoLineFeed;
    }
    char last = 0;
    if (!readAt(f.f.fd, &last, 1, f.size - 1)) return std::string();
    return last == '\n' ? std::string() : kNoLineFeed;
}

bool FileEnd::lastLine(const std::string& path, std::string& line) {
    const EndOf f(path);
    if (f.f.fd < 0) return false;
    if (f.gzip) return f.hasEofBlock() && bgzfLastLine(f.f.fd, f.size - BGZFHandle::kEofSize, line);
    return plainLastLine(f.f.fd, f.size, line);
}

} // namespace quiravel
