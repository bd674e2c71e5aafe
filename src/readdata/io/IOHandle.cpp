/*
 * Implements the byte streams on three bases: the defaults in IOHandle, a shared buffer in
 * BufferIOHandle, and plain memory ranges in MemoryIOHandle. Buffered reads and writes move bytes
 * between the caller and the buffer, and call the subclass's fill() or flush() when it runs empty
 * or full. The descriptor handle skips the buffer for large transfers, but only when nothing is
 * buffered, so that byte order holds. Memory handles copy directly and ask the virtual resize()
 * when a write or seek passes the end. Position is never stored for buffered handles: it follows
 * from offset_ and avail_, so these two must change together.
 */
#include "readdata/io/IOHandle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace quiravel {

// ---------------------------------------------------------------------------
// IOHandle

IOHandle::~IOHandle() = default;

int IOHandle::setBufferSize(size_t) {
    return 0;
}

int IOHandle::copy(IOHandle* src, int64_t begin, int64_t end, BlockMap*) {
    char tmp[1024];
    src->seek(begin, SEEK_SET);
    while (begin < end) {
        // The last piece is cut to the range: for begin 0 and end 2500 the reads ask for 1024,
        // 1024 and 452 bytes.
        size_t want = (size_t)std::min<int64_t>(end - begin, (int64_t)sizeof(tmp));
        ssize_t got = src->read(tmp, want);
        if (got < 0) return -2;
        if (got == 0) break;
        // A short write counts as a failure too, since write() returns the full count on success.
        if (write(tmp, (size_t)got) != got) return -3;
        begin += got;
    }
    return 0;
}

// Remembers the position first and returns to it, so a caller in the middle of reading is not
// disturbed.
int64_t IOHandle::size() {
    int64_t here = seek(0, SEEK_CUR);
    int64_t sz = seek(0, SEEK_END);
    seek(here, SEEK_SET);
    return sz;
}

int64_t IOHandle::mtime() {
    return -1;
}

int IOHandle::setAsync(thread_coop*, BlockCallback, void*, MemoryBudgetCallback) {
    return 0;
}

int64_t IOHandle::vtell() {
    return -1;
}

int IOHandle::error() const {
    return error_;
}

const char* IOHandle::strerror() const {
    // The leading :: is needed: without it the name would find this member, which takes no
    // argument, and hide the C function.
    return ::strerror(error_);
}

ssize_t IOHandle::vprintf(const char* fmt, va_list ap) {
    char local[1024];
    va_list again;
    // The first vsnprintf consumes ap, so the second pass over a long text needs its own copy.
    va_copy(again, ap);
    int len = vsnprintf(local, sizeof(local), fmt, ap);
    ssize_t result;
    if (len < 0) {
        setError(EINVAL);
        result = -1;
    } else if ((size_t)len < sizeof(local)) {
        // vsnprintf reports the length without the terminating zero. A text of 1023 bytes
        // therefore still fits in local, while one of 1024 was cut short and is formatted again on
        // the heap.
        result = write(local, (size_t)len);
    } else {
        // The nothrow form turns a failed allocation into ENOMEM, because handles report errors by
        // code and do not throw.
        std::unique_ptr<char[]> big(new (std::nothrow) char[(size_t)len + 1]);
        if (!big) {
            setError(ENOMEM);
            result = -1;
        } else {
            vsnprintf(big.get(), (size_t)len + 1, fmt, again);
            result = write(big.get(), (size_t)len);
        }
    }
    va_end(again);
    return result;
}

ssize_t IOHandle::printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ssize_t r = vprintf(fmt, ap);
    va_end(ap);
    return r;
}

// ---------------------------------------------------------------------------
// BufferIOHandle

BufferIOHandle::BufferIOHandle(bool writer, size_t bufsize)
    : IOHandle(writer ? rw_mode : 0), buf_(new char[bufsize]), bufsize_(bufsize) {
    cur_ = buf_.get();
    // A writer starts with the whole buffer free. A reader starts with nothing buffered, which
    // makes the first buffered read call fill().
    avail_ = writer ? bufsize_ : 0;
}

int64_t BufferIOHandle::tell() const {
    // With offset_ 16384 and avail_ 16284, a reader stands at 100, since 16284 fetched bytes are
    // still unread. A writer with the same fields stands at 16484, since 100 bytes are waiting to
    // be flushed.
    return isWriter() ? offset_ + (int64_t)(bufsize_ - avail_) : offset_ - (int64_t)avail_;
}

int BufferIOHandle::seekInBuffer(int64_t target) {
    // Counts the valid bytes from the start of the buffer, read or not. Reading moves cur_ up and
    // avail_ down by the same amount, so the sum holds and offset_ - filled is the stream offset
    // of the first buffered byte.
    int64_t filled = (int64_t)((cur_ - buf_.get()) + avail_);
    if (!isWriter() && target <= offset_ && target >= offset_ - filled) {
        // With offset_ 500 and filled 100 the buffer covers 400 to 500. Target 430 gives into 30
        // and leaves 70 bytes unread; offset_ stays, as the underlying stream has not moved.
        int64_t into = filled - (offset_ - target);
        cur_ = buf_.get() + into;
        avail_ = (size_t)(filled - into);
        return 0;
    }
    // Has to be worked out before offset_ is overwritten below. A writer also gets here, and its
    // pending bytes are dropped, so it must flush first.
    int moved = target != offset_ ? 1 : 0;
    cur_ = buf_.get();
    avail_ = isWriter() ? bufsize_ : 0;
    offset_ = target;
    return moved;
}

// read and read_until in one: copies from the buffer, refilling it as it
// runs out; with kUntil the copy ends after the first `delim` byte.
template <bool kUntil>
ssize_t BufferIOHandle::readOut(void* dst, size_t n, int delim) {
    if (isWriter()) {
        setError(EBADF);
        return -1;
    }
    char* out = static_cast<char*>(dst);
    size_t done = 0;
    while (done < n) {
        if (avail_ == 0) {
            if (fill() < 0) return -1;
            // A successful fill() that brings nothing means the end of the stream. The caller gets
            // the bytes copied so far, or 0.
            if (avail_ == 0) break;
        }
        size_t k = std::min(n - done, avail_);
        const void* hit = nullptr;
        if constexpr (kUntil) {
            // The search covers only the k bytes that may be copied, so a delimiter past the
            // caller's limit is left for the next call. For "ab,cd" and delimiter ',' the hit is
            // at index 2 and k becomes 3, delimiter included.
            hit = memchr(cur_, delim, k);
            if (hit) k = (size_t)(static_cast<const char*>(hit) - cur_) + 1;
        }
        memcpy(out + done, cur_, k);
        cur_ += k;
        avail_ -= k;
        done += k;
        if (hit) break;
    }
    return (ssize_t)done;
}

ssize_t BufferIOHandle::read(void* dst, size_t n) {
    return readOut<false>(dst, n, 0);
}

ssize_t BufferIOHandle::read_until(void* dst, size_t n, int delim) {
    return readOut<true>(dst, n, delim);
}

ssize_t BufferIOHandle::write(const void* src, size_t n) {
    if (!isWriter()) {
        setError(EBADF);
        return -1;
    }
    const char* in = static_cast<const char*>(src);
    size_t done = 0;
    while (done < n) {
        // Flushes only when another byte needs room, so a write that exactly fills the buffer
        // leaves it full until the next call. A successful flush() must free space, or this loop
        // would not advance.
        if (avail_ == 0 && flush() < 0) return -1;
        size_t k = std::min(n - done, avail_);
        memcpy(cur_, in + done, k);
        cur_ += k;
        avail_ -= k;
        done += k;
    }
    return (ssize_t)done;
}

int BufferIOHandle::setBufferSize(size_t n) {
    if (isWriter()) {
        // Pending bytes live in the old buffer and must go out before it is replaced. With n 0 the
        // size stays as it is and the call amounts to a flush.
        if (flush() < 0) return -1;
        if (n != 0) {
            buf_.reset(new char[n]);
            bufsize_ = n;
        }
        cur_ = buf_.get();
        avail_ = bufsize_;
        return 0;
    }
    // A reader keeps the bytes it has buffered but not handed out yet: the
    // underlying stream has already moved past them.
    if (n != 0) {
        // Never smaller than the unread data: asking for 100 bytes with 300 unread gives a buffer
        // of 300. Neither avail_ nor offset_ changes, so tell() gives the same position
        // afterwards.
        size_t size = std::max(n, avail_);
        std::unique_ptr<char[]> nb(new char[size]);
        if (avail_) memcpy(nb.get(), cur_, avail_);
        buf_ = std::move(nb);
        bufsize_ = size;
    } else if (avail_) {
        // The unread bytes slide to the front of the same buffer. Source and target may overlap,
        // which memcpy does not allow.
        memmove(buf_.get(), cur_, avail_);
    }
    cur_ = buf_.get();
    return 0;
}

// ---------------------------------------------------------------------------
// POSIXIOHandle

POSIXIOHandle::POSIXIOHandle(const char* path, const char* mode)
    : BufferIOHandle(mode && mode[0] == 'w', kBufferSize) {
    int flags;
    if (isWriter())
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (mode && mode[0] == 'q')
        flags = O_RDONLY | O_NONBLOCK;
    else
        flags = O_RDONLY;
    fd_ = ::open(path, flags | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        setError(errno);
        return;
    }
    // A pipe or terminal cannot seek. That is not an error here: size_ just stays -1, and seek()
    // later refuses real moves on such a handle.
    int64_t end = lseek(fd_, 0, SEEK_END);
    if (end >= 0) {
        size_ = end;
        lseek(fd_, 0, SEEK_SET);
    }
}

POSIXIOHandle::POSIXIOHandle(int fd, unsigned mode, int64_t size)
    : BufferIOHandle((mode & rw_mode) != 0, kBufferSize), fd_(fd), size_(size) {
    // The base constructor learns only whether the handle writes, so the duplicate bit is put into
    // mode_ here.
    mode_ = (uint8_t)(mode & (rw_mode | dup_mode));
}

std::unique_ptr<POSIXIOHandle> POSIXIOHandle::fromFd(int fd, unsigned mode) {
    // The constructor is private to the class, so make_unique cannot call it.
    std::unique_ptr<POSIXIOHandle> h(new POSIXIOHandle(fd, mode & rw_mode, -1));
    if (fd >= 0) {
        // Learn the size without moving the descriptor: standard output may
        // already sit past earlier output of the same file.
        int64_t here = lseek(fd, 0, SEEK_CUR);
        if (here >= 0) {
            int64_t end = lseek(fd, 0, SEEK_END);
            if (end >= 0) h->size_ = end;
            lseek(fd, here, SEEK_SET);
            h->offset_ = here;
        }
    }
    return h;
}

// Pending output is flushed while the descriptor is still open. A duplicate leaves the descriptor
// alone, so the handle it came from must outlive it.
POSIXIOHandle::~POSIXIOHandle() {
    if (fd_ >= 0) {
        if (isWriter()) flush();
        if (!isDuplicate()) ::close(fd_);
        fd_ = -1;
    }
}

// The duplicate starts at offset 0 and keeps its own offset_. It reads with pread, which does not
// move the descriptor's position, so the owner's plain reads are unaffected.
IOHandle* POSIXIOHandle::dup() {
    if (fd_ < 0 || isWriter()) {
        setError(EBADF);
        return nullptr;
    }
    return new POSIXIOHandle(fd_, dup_mode, size_);
}

IOHandle* POSIXIOHandle::openSibling(const char* name, const char* mode) {
    return IOHandle::open(name, mode).release();
}

// Returns -1 for any error recorded earlier as well, so checking close() alone reveals a failed
// write. Clearing fd_ turns a second close() and the destructor into no-ops.
int POSIXIOHandle::close() {
    if (fd_ >= 0) {
        if (isWriter()) flush();
        if (!isDuplicate() && ::close(fd_) < 0) setError(errno);
        fd_ = -1;
    }
    return error_ ? -1 : 0;
}

// Goes around the buffer only when it is empty and the request is at least bufsize_ long. With 5
// bytes unread, a read of 20000 takes the buffered path so that those 5 come first. The direct
// path resets cur_, because seekInBuffer() would otherwise take old buffer contents for the bytes
// just before offset_.
ssize_t POSIXIOHandle::read(void* dst, size_t n) {
    if (fd_ < 0) {
        setError(EBADF);
        return -1;
    }
    if (isWriter() || avail_ != 0 || n < bufsize_) return BufferIOHandle::read(dst, n);
    // A large read with nothing buffered goes straight to the caller's
    // memory instead of through the buffer, which then holds nothing.
    cur_ = buf_.get();
    char* out = static_cast<char*>(dst);
    size_t done = 0;
    while (done < n) {
        ssize_t got =
            isDuplicate() ? pread(fd_, out + done, n - done, offset_) : ::read(fd_, out + done, n - done);
        if (got < 0) {
            // A signal interrupted the call before any data was moved, so it is simply repeated.
            if (errno == EINTR) continue;
            setError(errno);
            return -1;
        }
        if (got == 0) break;
        offset_ += got;
        done += (size_t)got;
    }
    return (ssize_t)done;
}

ssize_t POSIXIOHandle::read_until(void* dst, size_t n, int delim) {
    if (fd_ < 0) {
        setError(EBADF);
        return -1;
    }
    return BufferIOHandle::read_until(dst, n, delim);
}

ssize_t POSIXIOHandle::write(const void* src, size_t n) {
    if (fd_ < 0 || !isWriter()) {
        setError(EBADF);
        return -1;
    }
    // Pending bytes must reach the file before new ones, so a direct write needs an empty buffer.
    // Duplicates stay on the buffered path because flush() is where pwrite is used.
    if (n < bufsize_ || avail_ != bufsize_ || isDuplicate()) return BufferIOHandle::write(src, n);
    // A large write with nothing pending goes straight to the descriptor.
    const char* p = static_cast<const char*>(src);
    size_t left = n;
    while (left > 0) {
        ssize_t put = ::write(fd_, p, left);
        if (put < 0 && errno == EINTR) continue;
        // A result of 0 leaves errno without meaning, hence EIO. Repeating the call instead could
        // loop forever.
        if (put <= 0) {
            setError(put < 0 ? errno : EIO);
            return -1;
        }
        p += put;
        left -= (size_t)put;
        offset_ += put;
    }
    return (ssize_t)n;
}

// Overwrites the buffer from its start, so it may be called only once all buffered bytes are
// consumed, as readOut() does.
int POSIXIOHandle::fill() {
    if (isWriter() || fd_ < 0) {
        setError(EBADF);
        return -1;
    }
    ssize_t got;
    do {
        got = isDuplicate() ? pread(fd_, buf_.get(), bufsize_, offset_) : ::read(fd_, buf_.get(), bufsize_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        setError(errno);
        return -1;
    }
    // offset_ moves to the end of the new data while avail_ grows equally, so tell() is the same
    // before and after.
    offset_ += got;
    avail_ = (size_t)got;
    cur_ = buf_.get();
    return 0;
}

// The descriptor may accept less than asked, so the loop goes on until nothing is left. If 60 of
// 100 pending bytes go out before a failure, offset_ has grown by 60 and the other 40 move to the
// front. The position stays correct and a later flush sends only the remainder.
int POSIXIOHandle::flush() {
    if (!isWriter() || fd_ < 0) {
        setError(EBADF);
        return -1;
    }
    size_t n = bufsize_ - avail_;
    const char* p = buf_.get();
    while (n > 0) {
        ssize_t put = isDuplicate() ? pwrite(fd_, p, n, offset_) : ::write(fd_, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            setError(errno);
            // Keep what is still unwritten at the buffer's start.
            if (p != buf_.get()) memmove(buf_.get(), p, n);
            cur_ = buf_.get() + n;
            avail_ = bufsize_ - n;
            return -1;
        }
        if (put == 0) {
            setError(EIO);
            if (p != buf_.get()) memmove(buf_.get(), p, n);
            cur_ = buf_.get() + n;
            avail_ = bufsize_ - n;
            return -1;
        }
        p += put;
        n -= (size_t)put;
        offset_ += put;
    }
    cur_ = buf_.get();
    avail_ = bufsize_;
    return 0;
}

int64_t POSIXIOHandle::seek(int64_t off, int whence) {
    if (fd_ < 0) {
        setError(EBADF);
        return -1;
    }
    // Comes before the checks below so that writers and unseekable streams can still report their
    // position.
    if (off == 0 && whence == SEEK_CUR) return tell();
    if (isWriter() || size_ < 0) {
        setError(EBADF);
        return -1;
    }
    int64_t target;
    switch (whence) {
        case SEEK_SET: target = off; break;
        case SEEK_CUR: target = tell() + off; break;
        case SEEK_END: target = size_ + off; break;
        default: setError(EINVAL); return -1;
    }
    // A target equal to size_ is allowed; the next read then finds the end.
    if (target < 0 || target > size_) {
        setError(EINVAL);
        return -1;
    }
    int64_t old = offset_;
    // A result of 0 means the data is buffered or the stream already stands there, so no system
    // call is needed. Otherwise the owner moves the descriptor, while a duplicate passes offset_
    // to its next pread.
    if (seekInBuffer(target) == 0) return target;
    if (target != old && !isDuplicate() && lseek(fd_, target, SEEK_SET) < 0) {
        setError(errno);
        return -1;
    }
    return target;
}

int64_t POSIXIOHandle::mtime() {
    if (fd_ < 0) return -1;
    struct stat st;
    if (fstat(fd_, &st) < 0) return -1;
    return (int64_t)st.st_mtime;
}

// ---------------------------------------------------------------------------
// MemoryIOHandle

MemoryIOHandle::MemoryIOHandle(const void* data, int64_t len, unsigned mode)
    : IOHandle((uint8_t)(mode & (rw_mode | dup_mode))), data_(static_cast<char*>(const_cast<void*>(data))),
      len_(len) {}

// The new view starts at position 0 and borrows the same bytes, so they must stay in place while
// it is used. Growing a MallocIOHandle can move them.
IOHandle* MemoryIOHandle::dup() {
    return new MemoryIOHandle(data_, len_, dup_mode);
}

IOHandle* MemoryIOHandle::openSibling(const char* name, const char* mode) {
    return IOHandle::open(name, mode).release();
}

ssize_t MemoryIOHandle::read(void* dst, size_t n) {
    if (isWriter()) {
        setError(EBADF);
        return -1;
    }
    // seek(), write() and resize() keep pos_ at or below len_, so this is the number of bytes
    // left, or n if smaller. With len_ 10 and pos_ 8, asking for 5 gives 2.
    size_t k = (size_t)std::min<int64_t>((int64_t)n, len_ - pos_);
    if (k) memcpy(dst, data_ + pos_, k);
    pos_ += (int64_t)k;
    return (ssize_t)k;
}

ssize_t MemoryIOHandle::read_until(void* dst, size_t n, int delim) {
    if (isWriter()) {
        setError(EBADF);
        return -1;
    }
    size_t k = (size_t)std::min<int64_t>((int64_t)n, len_ - pos_);
    if (k) {
        const void* hit = memchr(data_ + pos_, delim, k);
        if (hit) k = (size_t)(static_cast<const char*>(hit) - (data_ + pos_)) + 1;
        memcpy(dst, data_ + pos_, k);
    }
    pos_ += (int64_t)k;
    return (ssize_t)k;
}

ssize_t MemoryIOHandle::write(const void* src, size_t n) {
    if (!isWriter()) {
        setError(EBADF);
        return -1;
    }
    // With len_ 10 and pos_ 8, writing 5 bytes asks for a length of 13. A plain view refuses, and
    // the write fails without copying a part. Growth may move data_, so the target address is
    // formed only afterwards.
    if (pos_ + (int64_t)n > len_ && resize(pos_ + (int64_t)n) < 0) {
        setError(ENOMEM);
        return -1;
    }
    if (n) memcpy(data_ + pos_, src, n);
    pos_ += (int64_t)n;
    return (ssize_t)n;
}

int64_t MemoryIOHandle::seek(int64_t off, int whence) {
    if (off == 0 && whence == SEEK_CUR) return pos_;
    int64_t target = whence == SEEK_CUR ? pos_ + off : whence == SEEK_END ? len_ + off : off;
    // The order of the tests keeps negative targets away from resize(). Only a target past the end
    // asks for growth; moving back does not shrink the range.
    if (target < 0 || (target > len_ && resize(target) < 0)) {
        error_ = EINVAL;
        return -1;
    }
    pos_ = target;
    return target;
}

int MemoryIOHandle::resize(int64_t) {
    return -1;
}

// ---------------------------------------------------------------------------
// MallocIOHandle

MallocIOHandle::MallocIOHandle() : MemoryIOHandle(nullptr, 0, rw_mode) {}

int MallocIOHandle::resize(int64_t n) {
    if (!isWriter()) {
        setError(EBADF);
        return -1;
    }
    if (n < 0) return -1;
    // The vector throws when it cannot grow. The exception is caught here because handles answer
    // with -1.
    try {
        vec_.resize((size_t)n);
    } catch (const std::exception&) {
        return -1;
    }
    // The vector may have moved its storage, so the pointer used by the base class is refreshed
    // after each resize.
    data_ = vec_.data();
    len_ = n;
    // After shrinking, the position may not lie past the end: position 8 in a range cut to 5
    // becomes 5.
    pos_ = std::min(pos_, n);
    return 0;
}

// ---------------------------------------------------------------------------
// MemmapIOHandle

MemmapIOHandle::MemmapIOHandle(const char* path, const char* mode) : MemoryIOHandle(nullptr, 0, 0) {
    if (mode && mode[0] == 'w') {
        // Output through a mapping is not offered; a writer must use a file.
        mode_ |= rw_mode;
        setError(ENOTSUP);
        return;
    }
    int flags = O_RDONLY | O_CLOEXEC;
    if (mode && mode[0] == 'q') flags |= O_NONBLOCK;
    fd_ = ::open(path, flags);
    if (fd_ < 0) {
        setError(errno);
        return;
    }
    struct stat st;
    if (fstat(fd_, &st) < 0) {
        // Recorded before the descriptor is closed, since close may change errno.
        setError(errno);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    void* p = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        setError(errno);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Set only once the mapping exists, so that the destructor unmaps nothing after a failed open.
    map_ = p;
    mapLen_ = st.st_size;
    data_ = static_cast<char*>(p);
    len_ = st.st_size;
    // The mapping stays valid without the descriptor.
    ::close(fd_);
    // Keeps the destructor from closing a number the system may by then have given to another
    // file.
    fd_ = -1;
}

MemmapIOHandle::~MemmapIOHandle() {
    if (map_) munmap(map_, (size_t)mapLen_);
    if (fd_ >= 0) ::close(fd_);
}

} // namespace quiravel
