#include "readdata/io/RewindOnceHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quiravel {

RewindOnceHandle::RewindOnceHandle(std::unique_ptr<IOHandle> source)
    : IOHandle(0), source_(std::move(source)) {}

int64_t RewindOnceHandle::seek(int64_t off, int whence) {
    if (off == 0 && whence == SEEK_CUR) return position_;
    if (off != 0 || whence != SEEK_SET || (rewound_ && position_ != 0)) {
        setError(ESPIPE);
        return -1;
    }
    rewound_ = true;
    keptPos_ = 0;
    position_ = 0;
    return 0;
}

size_t RewindOnceHandle::fromKept(char* dst, size_t n, int delim) {
    if (!rewound_ || keptPos_ >= kept_.size()) return 0;
    size_t k = std::min(n, kept_.size() - keptPos_);
    if (delim >= 0) {
        const void* at = memchr(kept_.data() + keptPos_, delim, k);
        if (at) k = static_cast<size_t>(static_cast<const char*>(at) - (kept_.data() + keptPos_)) + 1;
    }
    memcpy(dst, kept_.data() + keptPos_, k);
    keptPos_ += k;
    return k;
}

ssize_t RewindOnceHandle::read(void* dst, size_t n) {
    char* out = static_cast<char*>(dst);
    const size_t k = fromKept(out, n, -1);
    if (k == n) {
        position_ += static_cast<int64_t>(k);
        return static_cast<ssize_t>(k);
    }
    const ssize_t r = source_->read(out + k, n - k);
    if (r < 0) return k > 0 ? static_cast<ssize_t>(k) : -1;
    if (!rewound_) kept_.append(out, static_cast<size_t>(r));
    position_ += static_cast<int64_t>(k) + r;
    return static_cast<ssize_t>(k) + r;
}

ssize_t RewindOnceHandle::read_until(void* dst, size_t n, int delim) {
    char* out = static_cast<char*>(dst);
    const size_t k = fromKept(out, n, delim);
    // A line that the kept bytes end inside goes on in the source.
    if (k == n || (k > 0 && out[k - 1] == static_cast<char>(delim))) {
        position_ += static_cast<int64_t>(k);
        return static_cast<ssize_t>(k);
    }
    const ssize_t r = source_->read_until(out + k, n - k, delim);
    if (r < 0) return k > 0 ? static_cast<ssize_t>(k) : -1;
    if (!rewound_) kept_.append(out, static_cast<size_t>(r));
    position_ += static_cast<int64_t>(k) + r;
    return static_cast<ssize_t>(k) + r;
}

int RewindOnceHandle::close() {
    return source_->close();
}

int RewindOnceHandle::error() const {
    return error_ ? error_ : source_->error();
}

const char* RewindOnceHandle::strerror() const {
    return error_ ? ::strerror(error_) : source_->strerror();
}

} // namespace quiravel
