// Compressing CRAM blocks for writing: gzip, bzip2, lzma and rANS, with the
// method of each data series chosen adaptively from trial blocks.
//
// Each data series of a container keeps a cram_metrics record. A trial block
// is compressed with every method still allowed for its series and keeps the
// smallest output; after the trials the method with the smallest sum (after a
// level-dependent penalty on the slower methods) is used for the following
// blocks, a new pair of trials runs every 50 blocks, and methods that keep
// losing by a clear margin drop out for good. Containers encoded at the same
// time each carry their own records, so nothing here locks.
//
// Like the rest of the codec layer these functions do not throw: they return
// -1 (or false) and leave a message in the caller's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/cram/cram_io.h"

namespace quiravel {

// Method sets: bit n stands for block method n, with two pseudo methods for
// order-1 rANS and run-length gzip.
enum : int {
    CRAM_M_GZIP = 1 << 1,
    CRAM_M_BZIP2 = 1 << 2,
    CRAM_M_LZMA = 1 << 3,
    CRAM_M_RANS0 = 1 << 4,
    CRAM_M_RANS1 = 1 << 10,
    CRAM_M_GZIP_RLE = 1 << 11
};

// Index of the six tried methods in the metric arrays.
enum : int {
    CRAM_T_GZIP_RLE,
    CRAM_T_GZIP,
    CRAM_T_RANS0,
    CRAM_T_RANS1,
    CRAM_T_BZIP2,
    CRAM_T_LZMA,
    CRAM_T_COUNT
};

struct cram_metrics {
    int trial = 1;
    int next_trial = 50;
    int sz[CRAM_T_COUNT] = {0, 0, 0, 0, 0, 0};
    int method = 0;   // the pseudo-method number chosen for fixed blocks (1, 2, 3, 4, 10)
    int strategy = 0; // deflate strategy for GZIP: 1 filtered, 3 run-length
    int cnt[CRAM_T_COUNT] = {0, 0, 0, 0, 0, 0};
    int revised_method = 0;
    double extra[CRAM_T_COUNT] = {0, 0, 0, 0, 0, 0};
};

// The method set of a writer's options.
int cram_method_set(bool useBzip2, bool useLzma, bool useRans);

// Compresses a RAW block in place with the best method of `methods` at
// `level` (metrics null: gzip, filtered). A block already compressed is left
// untouched; level 0, an empty set or an empty block stay RAW. In 3.x the
// block's CRC32 is set afterwards. -1 with a message when a compressor
// fails on a fixed block.
int cram_block_compress_best(cram_block& b, cram_metrics* m, int methods, int level, int version,
                             std::string& err);

// Deflate with a gzip wrapper at `level` with `strategy` (zlib's numbering:
// 1 filtered, 3 run-length). False when zlib fails.
bool cram_gzip_compress(const uint8_t* in, size_t n, int level, int strategy, std::vector<uint8_t>& out);

// The size of a block as written, and its bytes appended to `out`.
size_t cram_block_size(const cram_block& b, int version);
void cram_block_update_crc32(cram_block& b, int version);
void cram_write_block(const cram_block& b, int version, std::vector<uint8_t>& out);

// Appends ITF8/LTF8/little-endian values to a byte buffer.
void cram_put_itf8(std::vector<uint8_t>& out, int32_t v);
void cram_put_ltf8(std::vector<uint8_t>& out, int64_t v);
void cram_put_le32(std::vector<uint8_t>& out, uint32_t v);
int cram_itf8_size(int32_t v);

} // namespace quiravel
