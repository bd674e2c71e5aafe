// A plain gzip stream over an inner handle: the reader for compressed inputs
// that are not read by virtual offset (an unindexed gzip-compressed VCF, a
// ".crai" index) and a writer for gzip output.
//
// The stream has no block structure: it cannot seek or be duplicated. A reader
// takes several concatenated gzip members (BGZF files included) as one stream;
// a stream that ends inside a member is a failure (EIO), never a short but
// complete-looking read.
#pragma once

#include "readdata/io/IOHandle.h"

#include <memory>

namespace quiravel {

class GzipHandle : public BufferIOHandle {
public:
    static constexpr size_t kBufferSize = 16384;           // uncompressed data
    static constexpr size_t kCompressedBufferSize = 65536; // to and from inner

    // Takes over `inner` (deleted with this handle). A writer when inner is a
    // writer, compressing at `level` (-1 default, 0 to 9); a reader otherwise,
    // accepting gzip data only. A failed set-up leaves the error set (ENOMEM,
    // or EINVAL for a level outside -1 to 9) and errno alike.
    GzipHandle(IOHandle* inner, int level);
    ~GzipHandle() override;

    IOHandle* dup() override; // EINVAL, null
    // The inner handle's sibling wrapped in a new GzipHandle; the level is the
    // first number in the mode (-1 when none), 0 when the mode contains 'u'.
    IOHandle* openSibling(const char* name, const char* mode) override;
    int close() override;
    ssize_t read(void* dst, size_t n) override;
    ssize_t read_until(void* dst, size_t n, int delim) override;
    ssize_t write(const void* src, size_t n) override;
    // Only the tell form seek(0, SEEK_CUR) works (the uncompressed position);
    // any other seek fails with EINVAL.
    int64_t seek(int64_t off, int whence) override;
    int flush() override;
    int fill() override;
    int64_t size() override;  // the inner handle's, -1 without one
    int64_t mtime() override; // the inner handle's, -1 without one

    // The compression level a sibling opened with `mode` gets.
    static int levelFromMode(const char* mode);

private:
    struct Stream;
    int innerError(int fallback) const;
    int writeOut(size_t n);

    std::unique_ptr<IOHandle> inner_;
    std::unique_ptr<Stream> z_;
    std::unique_ptr<unsigned char[]> cbuf_;
    bool closed_ = false;
};

} // namespace quiravel
