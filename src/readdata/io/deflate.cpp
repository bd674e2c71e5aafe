#include "readdata/io/deflate.h"

#include <libdeflate.h>

#include <memory>

namespace quiravel {

namespace {

constexpr int kDefaultLevel = 6; // the level both zlib and libdeflate use by default
constexpr int kMaxLevel = 12;

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_compressor* threadCompressor(int level) {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> perLevel[kMaxLevel + 1];
    auto& c = perLevel[level];
    if (!c) c.reset(libdeflate_alloc_compressor(level));
    return c.get();
}

libdeflate_decompressor* threadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d;
    if (!d) d.reset(libdeflate_alloc_decompressor());
    return d.get();
}

} // namespace

size_t deflateBlock(const void* in, size_t n, void* out, size_t cap, int level) {
    if (level < 0 || level > kMaxLevel) level = kDefaultLevel;
    libdeflate_compressor* c = threadCompressor(level);
    if (!c) return 0;
    return libdeflate_deflate_compress(c, in, n, out, cap);
}

int inflateBlock(const void* in, size_t n, void* out, size_t cap, size_t* outLen) {
    libdeflate_decompressor* d = threadDecompressor();
    if (!d) return -1;
    if (!outLen) {
        libdeflate_result r = libdeflate_deflate_decompress(d, in, n, out, cap, nullptr);
        return r == LIBDEFLATE_SUCCESS ? 0 : r == LIBDEFLATE_INSUFFICIENT_SPACE ? -2 : -1;
    }
    size_t produced = 0;
    libdeflate_result r = libdeflate_deflate_decompress(d, in, n, out, cap, &produced);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return -2;
    if (r != LIBDEFLATE_SUCCESS) return -1;
    *outLen = produced;
    return 0;
}

uint32_t blockCrc32(uint32_t crc, const void* data, size_t n) {
    return libdeflate_crc32(crc, data, n);
}

} // namespace quiravel
