// A reader that goes back to its start once without opening its source
// again: the bytes read before the rewind are kept and handed out again,
// then reading goes on in the source where it stopped. A file that is looked
// at before it is read (its format told from its first lines) is so opened
// once and read once, which a pipe, standard input or a named pipe fed by a
// writer needs: a second open of one finds it at its end, or waits for a
// writer that has gone.
//
// Only the bytes read before the rewind are held, not the whole file.
#pragma once

#include <memory>
#include <string>

#include "readdata/io/IOHandle.h"

namespace quiravel {

class RewindOnceHandle : public IOHandle {
public:
    explicit RewindOnceHandle(std::unique_ptr<IOHandle> source);

    // seek(0, SEEK_SET) is the rewind (once, or again before any read after
    // it); seek(0, SEEK_CUR) tells the position. Any other seek fails.
    int64_t seek(int64_t off, int whence) override;
    ssize_t read(void* dst, size_t n) override;
    ssize_t read_until(void* dst, size_t n, int delim) override;
    int close() override;
    int error() const override;
    const char* strerror() const override;

    // A reader of what cannot be read again: none.
    IOHandle* dup() override { return nullptr; }
    IOHandle* openSibling(const char*, const char*) override { return nullptr; }
    ssize_t write(const void*, size_t) override { return -1; }
    int flush() override { return 0; }

private:
    // Bytes of the kept start handed out by one read (up to `n`, ending
    // after `delim` when it is not -1).
    size_t fromKept(char* dst, size_t n, int delim);

    std::unique_ptr<IOHandle> source_;
    std::string kept_;     // what was read before the rewind
    size_t keptPos_ = 0;   // after the rewind: the next kept byte to hand out
    bool rewound_ = false; // reads now come from kept_, then from the source
    int64_t position_ = 0; // bytes handed out since the start (or the rewind)
};

} // namespace quiravel
