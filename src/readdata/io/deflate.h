// Raw deflate and inflate of whole in-memory blocks (no zlib or gzip
// wrapper), as BGZF blocks need them. Each thread keeps its own compressor
// per level and one decompressor, made on first use and reused, so a block
// costs no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quiravel {

// Deflates n bytes of `in` into `out` (room for `cap` bytes) at `level`:
// -1 is the default (6), 0 stores, 1..12 trade speed for size; other values
// mean -1. Returns the compressed size, or 0 when the result does not fit in
// cap bytes or the compressor cannot be made.
size_t deflateBlock(const void* in, size_t n, void* out, size_t cap, int level);

// Inflates the raw deflate data in[0, n) into `out` (room for `cap` bytes).
// Returns 0 and the produced size in *outLen; -1 when the data is corrupt
// (or the decompressor cannot be made); -2 when the output exceeds cap.
// With a null outLen the data must inflate to exactly cap bytes (-1 when
// shorter), which lets the inflater skip its end checks.
int inflateBlock(const void* in, size_t n, void* out, size_t cap, size_t* outLen);

// CRC-32 of n bytes continued from crc (0 to start): the value of zlib's
// crc32, computed with the block codec's vectorised routine, which keeps the
// checksum of a 64 KiB block well below the cost of inflating it.
uint32_t blockCrc32(uint32_t crc, const void* data, size_t n);

} // namespace quiravel
