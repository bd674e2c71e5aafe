#include "readdata/io/GzipHandle.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace quiravel {

namespace {
// Window bits 15 plus 16: the gzip wrapper only (no zlib or raw data).
constexpr int kGzipWindowBits = 31;
constexpr int kMemLevel = 8;
} // namespace

struct GzipHandle::Stream {
    z_stream zs{};
    bool ready = false;  // deflateInit2/inflateInit2 succeeded, End not yet called
    bool failed = false; // the stream is unusable after an error
    // Reader state.
    bool innerEof = false; // the inner handle reported its end
    bool inMember = false; // bytes of a member were consumed and its end not seen
    bool ended = false;    // the data has ended cleanly
    int deferredError = 0; // failure to report once the bytes before it are handed out
};

GzipHandle::GzipHandle(IOHandle* inner, int level)
    : BufferIOHandle(inner && inner->isWriter(), kBufferSize), inner_(inner), z_(new Stream),
      cbuf_(new unsigned char[kCompressedBufferSize]) {
    int rc;
    if (isWriter()) {
        if (level < -1 || level > 9) {
            setError(EINVAL);
            errno = EINVAL;
            return;
        }
        rc = deflateInit2(&z_->zs, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
    } else {
        rc = inflateInit2(&z_->zs, kGzipWindowBits);
    }
    if (rc != Z_OK) {
        setError(ENOMEM);
        errno = ENOMEM;
        return;
    }
    z_->ready = true;
}

GzipHandle::~GzipHandle() {
    close();
}

int GzipHandle::levelFromMode(const char* mode) {
    if (!mode) return -1;
    if (std::strchr(mode, 'u')) return 0;
    for (const char* p = mode; *p; ++p) {
        if (std::isdigit(static_cast<unsigned char>(*p))) return std::atoi(p);
    }
    return -1;
}

IOHandle* GzipHandle::dup() {
    setError(EINVAL);
    return nullptr;
}

IOHandle* GzipHandle::openSibling(const char* name, const char* mode) {
    if (!inner_) {
        setError(EBADF);
        return nullptr;
    }
    IOHandle* sib = inner_->openSibling(name, mode);
    if (!sib) return nullptr;
    return new GzipHandle(sib, levelFromMode(mode));
}

int GzipHandle::innerError(int fallback) const {
    if (inner_ && inner_->error()) return inner_->error();
    return fallback;
}

ssize_t GzipHandle::read(void* dst, size_t n) {
    if (!inner_) {
        setError(EBADF);
        return -1;
    }
    return BufferIOHandle::read(dst, n);
}

ssize_t GzipHandle::read_until(void* dst, size_t n, int delim) {
    if (!inner_) {
        setError(EBADF);
        return -1;
    }
    return BufferIOHandle::read_until(dst, n, delim);
}

ssize_t GzipHandle::write(const void* src, size_t n) {
    if (!inner_) {
        setError(EBADF);
        return -1;
    }
    if (isWriter() && (!z_->ready || z_->failed)) {
        // The set-up or an earlier write failed; its code stays recorded.
        setError(EIO);
        return -1;
    }
    return BufferIOHandle::write(src, n);
}

int64_t GzipHandle::seek(int64_t off, int whence) {
    if (off == 0 && whence == SEEK_CUR) return tell();
    setError(EINVAL);
    return -1;
}

int64_t GzipHandle::size() {
    return inner_ ? inner_->size() : -1;
}

int64_t GzipHandle::mtime() {
    return inner_ ? inner_->mtime() : -1;
}

int GzipHandle::fill() {
    if (isWriter() || !inner_) {
        setError(EBADF);
        return -1;
    }
    Stream& s = *z_;
    if (!s.ready || s.failed) {
        setError(s.deferredError ? s.deferredError : EIO);
        return -1;
    }
    if (s.deferredError) {
        s.failed = true;
        setError(s.deferredError);
        return -1;
    }
    z_stream& zs = s.zs;
    zs.next_out = reinterpret_cast<Bytef*>(buf_.get());
    zs.avail_out = static_cast<uInt>(bufsize_);
    int failure = 0;
    while (zs.avail_out > 0 && !s.ended) {
        if (zs.avail_in == 0 && !s.innerEof) {
            errno = 0;
            ssize_t got = inner_->read(cbuf_.get(), kCompressedBufferSize);
            if (got < 0) {
                failure = innerError(errno ? errno : EIO);
                break;
            }
            if (got == 0) {
                s.innerEof = true;
            } else {
                zs.next_in = cbuf_.get();
                zs.avail_in = static_cast<uInt>(got);
            }
        }
        if (zs.avail_in == 0 && s.innerEof && !s.inMember) {
            // The input ended on a member boundary (or was empty): a clean end.
            s.ended = true;
            break;
        }
        if (zs.avail_in > 0) s.inMember = true;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // One member is complete; the next one, if any, follows directly.
            s.inMember = false;
            inflateReset(&zs);
            continue;
        }
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && !s.innerEof) continue;
        // A corrupt stream, or no progress possible at the input's end: the
        // data stops inside a member, so the file was cut short.
        failure = EIO;
        break;
    }
    const size_t produced = bufsize_ - zs.avail_out;
    cur_ = buf_.get();
    avail_ = produced;
    offset_ += static_cast<int64_t>(produced);
    if (failure) {
        if (produced > 0) {
            // Hand out what was decoded before the failure; the next fill reports it.
            s.deferredError = failure;
            return 0;
        }
        s.failed = true;
        setError(failure);
        return -1;
    }
    return 0;
}

int GzipHandle::writeOut(size_t n) {
    if (n == 0) return 0;
    ssize_t put = inner_->write(cbuf_.get(), n);
    if (put < 0 || static_cast<size_t>(put) != n) {
        z_->failed = true;
        setError(innerError(EIO));
        return -1;
    }
    return 0;
}

int GzipHandle::flush() {
    if (!isWriter() || !inner_) {
        setError(EBADF);
        return -1;
    }
    Stream& s = *z_;
    if (!s.ready || s.failed) {
        setError(EIO);
        return -1;
    }
    const size_t pending = bufsize_ - avail_;
    z_stream& zs = s.zs;
    zs.next_in = reinterpret_cast<Bytef*>(buf_.get());
    zs.avail_in = static_cast<uInt>(pending);
    while (zs.avail_in > 0) {
        zs.next_out = cbuf_.get();
        zs.avail_out = static_cast<uInt>(kCompressedBufferSize);
        if (deflate(&zs, Z_NO_FLUSH) != Z_OK) {
            s.failed = true;
            setError(EIO);
            return -1;
        }
        if (writeOut(kCompressedBufferSize - zs.avail_out) < 0) return -1;
    }
    cur_ = buf_.get();
    avail_ = bufsize_;
    offset_ += static_cast<int64_t>(pending);
    return 0;
}

int GzipHandle::close() {
    if (closed_) return error_ ? -1 : 0;
    closed_ = true;
    Stream& s = *z_;
    if (isWriter()) {
        if (inner_ && s.ready && !s.failed && error_ == 0 && flush() == 0) {
            // Finish the member; its last output may need more than one
            // buffer, so keep going until deflate reports the end.
            z_stream& zs = s.zs;
            zs.next_in = nullptr;
            zs.avail_in = 0;
            for (;;) {
                zs.next_out = cbuf_.get();
                zs.avail_out = static_cast<uInt>(kCompressedBufferSize);
                const int rc = deflate(&zs, Z_FINISH);
                if (rc != Z_OK && rc != Z_STREAM_END) {
                    s.failed = true;
                    setError(EIO);
                    break;
                }
                if (writeOut(kCompressedBufferSize - zs.avail_out) < 0) break;
                if (rc == Z_STREAM_END) break;
            }
        }
        if (s.ready) deflateEnd(&s.zs);
    } else if (s.ready) {
        inflateEnd(&s.zs);
    }
    s.ready = false;
    if (inner_) {
        if (inner_->close() < 0) setError(innerError(EIO));
        // Later use of a closed handle fails with EBADF.
        inner_.reset();
    }
    return error_ ? -1 : 0;
}

} // namespace quiravel
