/*
 * Computes CRC-32 through zlib or libdeflate behind one function pointer, picked from the
 * environment on first use and then kept for the process. The incremental functions collect bytes
 * in a caller-owned context and pass blocks to the same one-shot entry point, carrying the running
 * CRC along.
 */
#include "base/crc32.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <libdeflate.h>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

#include "base/Env.h"
#endif

namespace quiravel {

namespace {

using CrcFn = uint32_t (*)(uint32_t, const void*, size_t);

// crc32_z takes a size_t length, so buffers beyond 32 bits of length are not truncated as they
// would be with crc32.
uint32_t zlibCrc(uint32_t crc, const void* data, size_t len) {
    return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), len));
}

// The folding path: carry-less-multiplication folding of 64-byte strides
// (libdeflate's CRC-32). Taken only for CRCs that start here and on
// processors with the instructions it needs; zlib answers otherwise.
uint32_t foldingCrc(uint32_t crc, const void* data, size_t len) {
    static const bool usable = crc32_detail::cpuHasFolding();
    // A running CRC is usually non-zero after its first block, so later blocks of an incremental
    // CRC normally go to zlib.
    if (crc != 0 || !usable) return zlibCrc(crc, data, len);
    return libdeflate_crc32(0, data, len);
}

// Chosen by the first caller; a race between first callers only repeats the
// same choice, and an atomic keeps that benign.
std::atomic<CrcFn> g_impl{nullptr};

CrcFn implFor(crc32_detail::Impl impl) {
    return impl == crc32_detail::Impl::Folding ? foldingCrc : zlibCrc;
}

CrcFn currentImpl() {
    CrcFn fn = g_impl.load(std::memory_order_relaxed);
    if (!fn) {
        fn = implFor(crc32_detail::choose(Env::get("crc32_impl")));
        g_impl.store(fn, std::memory_order_relaxed);
    }
    return fn;
}

} // namespace

namespace crc32_detail {

Impl choose(const char* envValue) {
    return envValue && std::strcmp(envValue, "intel") == 0 ? Impl::Folding : Impl::Zlib;
}

// Asking can itself make the choice. Folding is reported even where foldingCrc falls back to zlib
// for lack of processor support.
Impl selected() {
    return currentImpl() == foldingCrc ? Impl::Folding : Impl::Zlib;
}

bool cpuHasFolding() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = ecx & (1u << 9);
    const bool pclmul = ecx & (1u << 1);
    const bool sse41 = ecx & (1u << 19);
    return ssse3 && pclmul && sse41;
#else
    return false;
#endif
}

uint32_t calcWith(Impl impl, uint32_t crc, const void* data, size_t len) {
    if (len == 0) return crc;
    return implFor(impl)(crc, data, len);
}

} // namespace crc32_detail

uint32_t crc32_calc(uint32_t crc, const void* data, size_t len) {
    // zlib answers a null buffer with the initial CRC, so an empty input must return early to keep
    // the running value.
    if (len == 0) return crc;
    return currentImpl()(crc, data, len);
}

void crc32_init(crc32_ctx* ctx) {
    std::memset(ctx, 0, sizeof(*ctx));
}

void crc32_update(crc32_ctx* ctx, const void* data, size_t len) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const size_t staged = static_cast<size_t>(ctx->count);
    if (staged + len <= 63) {
        if (len) std::memcpy(ctx->buf + staged, p, len);
        ctx->count = static_cast<int>(staged + len);
        return;
    }
    if (staged > 0) {
        // A full buffer of 64 is a legal state, and then fill is 0. With 10 staged and 118 added,
        // 54 complete the block and the remaining 64 stay staged.
        const size_t fill = 64 - staged;
        if (fill) std::memcpy(ctx->buf + staged, p, fill);
        ctx->crc = crc32_calc(ctx->crc, ctx->buf, 64);
        ctx->count = 0;
        p += fill;
        len -= fill;
        if (len <= 64) {
            if (len) std::memcpy(ctx->buf, p, len);
            ctx->count = static_cast<int>(len);
            return;
        }
    }
    // Whole blocks are read straight from the input: 10 staged plus 150 new leaves 96 after the
    // fill, of which 64 are folded here and 32 staged.
    const size_t whole = len & ~static_cast<size_t>(63);
    ctx->crc = crc32_calc(ctx->crc, p, whole);
    const size_t rest = len - whole;
    if (rest) std::memcpy(ctx->buf, p + whole, rest);
    ctx->count = static_cast<int>(rest);
}

uint32_t crc32_final(crc32_ctx* ctx, uint32_t* out) {
    if (ctx->count > 0) ctx->crc = crc32_calc(ctx->crc, ctx->buf, static_cast<size_t>(ctx->count));
    // Clearing the count keeps a second call from folding the same bytes again; it returns the
    // same CRC.
    ctx->count = 0;
    if (out) *out = ctx->crc;
    return ctx->crc;
}

} // namespace quiravel
