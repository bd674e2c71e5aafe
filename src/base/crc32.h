#pragma once

// CRC-32 of gzip and zlib (reflected polynomial 0xEDB88320, initial and
// final complement); every function returns exactly the value of zlib's crc32.

#include <cstddef>
#include <cstdint>

namespace quiravel {

// The CRC of `len` bytes at `data`, continued from `crc` (0 to start).
// The implementation is chosen once per process on the first call: zlib's
// table-driven crc32 by default, or a carry-less-multiplication folding
// implementation when the environment variable crc32_impl is exactly "intel"
// (used only for CRCs that start at 0 and on processors with SSSE3,
// PCLMULQDQ and SSE4.1; zlib otherwise).
uint32_t crc32_calc(uint32_t crc, const void* data, size_t len);

// Incremental CRC that stages input in 64-byte pieces, so that many small
// updates are folded into few crc32_calc calls.
struct crc32_ctx {
    unsigned char buf[64]; // staged bytes
    int count;             // staged byte count, 0 to 64
    uint32_t crc;          // CRC of the bytes folded so far
    unsigned char reserved[8];
};
static_assert(sizeof(crc32_ctx) == 80, "crc32_ctx is 80 bytes");

// Zero the whole context (count 0, CRC 0).
void crc32_init(crc32_ctx* ctx);
// Add `len` bytes.
void crc32_update(crc32_ctx* ctx, const void* data, size_t len);
// Fold the staged bytes, store the CRC in the context and in *out (when out is
// not null) and return it. The context may go on being updated afterwards;
// the CRC then continues over everything added since crc32_init.
uint32_t crc32_final(crc32_ctx* ctx, uint32_t* out);

namespace crc32_detail {
// Which implementation the process uses (chosen on first use).
enum class Impl { Zlib, Folding };
Impl selected();
// True when the processor offers SSSE3, PCLMULQDQ and SSE4.1.
bool cpuHasFolding();
// Choice for a given crc32_impl value (null: variable unset); exposed so the
// rule can be checked without restarting the process.
Impl choose(const char* envValue);
// crc32_calc through a given implementation, whatever the process chose.
uint32_t calcWith(Impl impl, uint32_t crc, const void* data, size_t len);
} // namespace crc32_detail

} // namespace quiravel
