// The byte-stream layer: one handle interface for every file the system reads
// or writes (local files, standard output, memory buffers, memory-mapped
// files, BGZF and gzip streams, remote objects).
//
// Handles never throw. A failing operation returns -1 (or null) and keeps an
// errno-style code in the handle, readable with error() and strerror(); the
// code stays set. Callers above this layer turn failures into exceptions.
//
// A handle is used by one thread at a time; parallel readers of one source
// each take their own handle with dup().
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace quiravel {

class thread_coop;

// Translation points filled by IOHandle::copy: source offset -> offset in the
// receiving handle. An ordered map so that a reader can find the entry at or
// below any source offset.
using BlockMap = std::map<off_t, off_t>;

class IOHandle {
public:
    // Mode bits.
    enum : uint8_t {
        rw_mode = 1,  // the handle writes (0: it reads)
        dup_mode = 2, // shares a descriptor or range owned by another handle
    };

    // Asynchronous BGZF writing: called on the writing thread once per block
    // placed in the file, in block order, with the block's provisional end
    // (block index << 16 | length) and its real end (block address << 16 |
    // length), and once more for the current position when the stream syncs.
    using BlockCallback = void (*)(void* data, int64_t provisionalEnd, int64_t realEnd);
    // Asked as budget(data, 0): bytes the caller allows for compression slots.
    using MemoryBudgetCallback = int64_t (*)(void* data, int flag);

    IOHandle(const IOHandle&) = delete;
    IOHandle& operator=(const IOHandle&) = delete;
    virtual ~IOHandle();

    // A second, independent reader over the same source, positioned at its
    // start (null for writers and where unsupported).
    virtual IOHandle* dup() = 0;
    // A new handle of the same kind on another name.
    virtual IOHandle* openSibling(const char* name, const char* mode) = 0;
    virtual int close() = 0;
    virtual int setBufferSize(size_t n);
    // Bytes read, 0 at the end, -1 on failure.
    virtual ssize_t read(void* dst, size_t n) = 0;
    // Bytes written (always n on success), -1 on failure.
    virtual ssize_t write(const void* src, size_t n) = 0;
    // New position or -1. seek(0, SEEK_CUR) is the tell form and never moves.
    virtual int64_t seek(int64_t off, int whence) = 0;
    // Like read, but stops after the first `delim` byte (which is copied).
    virtual ssize_t read_until(void* dst, size_t n, int delim) = 0;
    virtual int flush() = 0;
    // Appends [begin, end) of `src` to this handle. 0 on success, -1 when the
    // source kind is unsupported, -2 on a read failure, -3 on a write failure.
    // The default copies bytes and ignores `map`.
    virtual int copy(IOHandle* src, int64_t begin, int64_t end, BlockMap* map);
    // Size in bytes or -1. The default seeks to the end and back.
    virtual int64_t size();
    // Modification time in seconds since the epoch, -1 when unknown.
    virtual int64_t mtime();
    // 1 when the handle switched to asynchronous block compression, 0 when it
    // does not support it, -1 on failure.
    virtual int setAsync(thread_coop* pool, BlockCallback cb, void* cbData, MemoryBudgetCallback budget);
    // Provisional virtual offset of a BGZF writer, -1 for other handles.
    virtual int64_t vtell();
    virtual int error() const;
    virtual const char* strerror() const;

    // Opens by name: "mmap://" maps a local file; "s3://", "oss://", "http://"
    // and "https://" are remote objects (through a registered opener); any
    // other name is a local file. Mode: first character 'w' writes (create or
    // truncate), 'q' queries (non-blocking open, for the size), else reads.
    // Null on failure with errno set.
    static std::unique_ptr<IOHandle> open(const char* name, const char* mode);
    // open(), then a BGZFHandle of the default level around the handle when
    // the last path component ends in ".gz".
    static std::unique_ptr<IOHandle> openGz(const char* name, const char* mode);
    // Size of the named file, -1 when it cannot be opened (never blocks).
    static int64_t fileSize(const char* name);

    // Remote schemes are served by openers registered by the remote-object
    // layer. Without one, open() of such a name fails with EPROTONOSUPPORT.
    using Opener = IOHandle* (*)(const char* name, const char* mode);
    static void registerOpener(const char* prefix, Opener opener);

    // printf-style text through write(); the result of write.
    ssize_t vprintf(const char* fmt, va_list ap);
    ssize_t printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    bool isWriter() const { return (mode_ & rw_mode) != 0; }
    bool isDuplicate() const { return (mode_ & dup_mode) != 0; }

protected:
    explicit IOHandle(uint8_t mode) : mode_(mode) {}
    // Keeps the first failure's code.
    void setError(int code) {
        if (error_ == 0) error_ = code;
    }

    uint8_t mode_ = 0;
    int error_ = 0;
};

// A handle that reads or writes through one byte buffer. Subclasses provide
// fill() (readers) and flush() (writers) and may use the protected fields:
//   buf_      the buffer (bufsize_ bytes)
//   cur_      reader: next byte to hand out; writer: next free byte
//   avail_    reader: buffered bytes not yet read; writer: free bytes left
//   offset_   stream offset at which the buffered data ends (reader), or at
//             which the buffer's contents will land (writer)
class BufferIOHandle : public IOHandle {
public:
    ssize_t read(void* dst, size_t n) override;
    ssize_t read_until(void* dst, size_t n, int delim) override;
    ssize_t write(const void* src, size_t n) override;
    int setBufferSize(size_t n) override;

    // Refills the buffer from the source: 0 (avail_ 0 means the end) or -1.
    virtual int fill() = 0;

    // Current stream position: reader offset_ - avail_, writer offset_ +
    // pending bytes.
    int64_t tell() const;
    // Moves the cursor when `target` lies in the buffered data (result 0).
    // Otherwise empties the buffer and sets offset_ to target; the result is
    // 1 when the underlying stream must continue elsewhere, 0 when it is
    // already there.
    int seekInBuffer(int64_t target);

protected:
    BufferIOHandle(bool writer, size_t bufsize);
    size_t pending() const { return isWriter() ? bufsize_ - avail_ : 0; }

    std::unique_ptr<char[]> buf_;
    char* cur_ = nullptr;
    size_t bufsize_ = 0;
    size_t avail_ = 0;
    int64_t offset_ = 0;

private:
    // The body of read (kUntil false) and read_until (kUntil true).
    template <bool kUntil>
    ssize_t readOut(void* dst, size_t n, int delim);
};

// A local file (or any descriptor) through a 16384-byte buffer.
class POSIXIOHandle : public BufferIOHandle {
public:
    static constexpr size_t kBufferSize = 16384;

    POSIXIOHandle(const char* path, const char* mode);
    ~POSIXIOHandle() override;
    // Wraps an open descriptor (for instance 1, standard output), which the
    // handle takes over and closes. mode: 0 reads, 1 (rw_mode) writes.
    static std::unique_ptr<POSIXIOHandle> fromFd(int fd, unsigned mode);

    IOHandle* dup() override;
    IOHandle* openSibling(const char* name, const char* mode) override;
    int close() override;
    ssize_t read(void* dst, size_t n) override;
    ssize_t read_until(void* dst, size_t n, int delim) override;
    ssize_t write(const void* src, size_t n) override;
    int64_t seek(int64_t off, int whence) override;
    int flush() override;
    int fill() override;
    // A reader: the size found when it was opened. A writer: the bytes
    // written so far (the file was truncated on opening).
    int64_t size() override { return isWriter() ? tell() : size_; }
    int64_t mtime() override;

    int fd() const { return fd_; }

private:
    POSIXIOHandle(int fd, unsigned mode, int64_t size);
    int fd_ = -1;
    int64_t size_ = -1;
};

// A view of a byte range owned by someone else. Reads and writes copy
// straight from and to the range.
class MemoryIOHandle : public IOHandle {
public:
    // mode: 0 reads, rw_mode writes (the range must then be writable),
    // | dup_mode marks a duplicate.
    MemoryIOHandle(const void* data, int64_t len, unsigned mode);

    IOHandle* dup() override;
    IOHandle* openSibling(const char* name, const char* mode) override;
    int close() override { return 0; }
    int setBufferSize(size_t) override { return 0; }
    ssize_t read(void* dst, size_t n) override;
    ssize_t read_until(void* dst, size_t n, int delim) override;
    ssize_t write(const void* src, size_t n) override;
    int64_t seek(int64_t off, int whence) override;
    int flush() override { return 0; }
    int64_t size() override { return len_; }
    int64_t mtime() override { return -1; }

    // Changes the length of the range: 0 or -1. A plain view cannot grow and
    // refuses (-1, error left as it was).
    virtual int resize(int64_t n);

    const char* data() const { return data_; }
    int64_t length() const { return len_; }
    int64_t position() const { return pos_; }

protected:
    char* data_ = nullptr;
    int64_t len_ = 0;
    int64_t pos_ = 0;
};

// A growable heap buffer, made empty as a writer. Writing or seeking past the
// end grows it with zero bytes; data() holds everything written.
class MallocIOHandle : public MemoryIOHandle {
public:
    MallocIOHandle();
    int resize(int64_t n) override;

private:
    std::vector<char> vec_;
};

// A whole local file mapped shared and read-only ("mmap://path"). Mapping an
// empty file fails (EINVAL); writing through a mapping is not offered.
class MemmapIOHandle : public MemoryIOHandle {
public:
    MemmapIOHandle(const char* path, const char* mode);
    ~MemmapIOHandle() override;

private:
    int fd_ = -1;
    void* map_ = nullptr;
    int64_t mapLen_ = 0;
};

} // namespace quiravel
