// The rANS entropy coder of CRAM 3.0 (block method 4): four interleaved
// 32-bit states over 12-bit symbol frequencies, order 0 (one frequency table)
// or order 1 (one table per preceding byte).
//
// A stream is: the order byte, the compressed size and the uncompressed size
// (little-endian 32-bit each), the frequency tables, the four initial states
// and the renormalisation bytes. The decoder trusts nothing of it: tables
// that do not sum within 4096, a state that points at no symbol, or a stream
// that ends early fail the call, never a read outside the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quiravel {

// Compresses n bytes with order 0 or 1 into a new stream.
std::vector<uint8_t> rans_compress(const uint8_t* in, size_t n, int order);

// Uncompresses a stream into exactly outLen bytes; false when the stream is
// damaged or does not announce exactly outLen bytes.
bool rans_uncompress(const uint8_t* in, size_t n, uint8_t* out, size_t outLen);

} // namespace quiravel
