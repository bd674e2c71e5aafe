#pragma once

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "readdata/io/IOHandle.h"

namespace quiravel {

// The stream under a BGZF output. It forwards everything to the real output
// until abandon(); from then on every write and flush fails, so
// that the BGZF layer, finding itself failed, closes without its end-of-file
// block. This is how an output that cannot be finished is kept from looking
// finished, whatever kind of file it is (regular file, pipe, standard
// output). Writes may come from the compression tasks, hence the atomic flag.
class AbandonableIOHandle : public IOHandle {
public:
    // Takes over `inner`.
    explicit AbandonableIOHandle(IOHandle* inner)
        : IOHandle(inner->isWriter() ? rw_mode : 0), inner_(inner) {}
    explicit AbandonableIOHandle(std::unique_ptr<IOHandle> inner) : AbandonableIOHandle(inner.release()) {}

    void abandon() { abandoned_.store(true, std::memory_order_release); }

    IOHandle* dup() override { return nullptr; }
    IOHandle* openSibling(const char* name, const char* mode) override {
        return inner_->openSibling(name, mode);
    }
    int close() override {
        int r = inner_->close();
        return refused() ? -1 : r;
    }
    int setBufferSize(size_t n) override { return inner_->setBufferSize(n); }
    ssize_t read(void* dst, size_t n) override { return refused() ? -1 : inner_->read(dst, n); }
    ssize_t read_until(void* dst, size_t n, int delim) override {
        return refused() ? -1 : inner_->read_until(dst, n, delim);
    }
    ssize_t write(const void* src, size_t n) override { return refused() ? -1 : inner_->write(src, n); }
    int64_t seek(int64_t off, int whence) override { return inner_->seek(off, whence); }
    int flush() override { return refused() ? -1 : inner_->flush(); }
    int64_t size() override { return inner_->size(); }
    int64_t mtime() override { return inner_->mtime(); }
    int error() const override { return error_ ? error_ : inner_->error(); }
    const char* strerror() const override { return error_ ? ::strerror(error_) : inner_->strerror(); }

private:
    bool refused() {
        if (!abandoned_.load(std::memory_order_acquire)) return false;
        setError(ECANCELED);
        return true;
    }

    std::unique_ptr<IOHandle> inner_;
    std::atomic<bool> abandoned_{false};
};

} // namespace quiravel
