/*
 * Compresses the payload of a CRAM block in place and writes the finished block as bytes. With a
 * metrics record, cram_block_compress_best() either tries the methods still allowed and keeps the
 * smallest output for that block, or reuses the method that choose() settled on after the last
 * trials. The record is the only state carried from block to block, so blocks of one series have
 * to pass through the same record one after another. The block's method, sizes and payload are set
 * first and the CRC32 last, because the checksum covers the header bytes too. cram_write_block()
 * then copies out what is there and computes nothing itself.
 */
#include "readdata/cram/cram_compress.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <climits>
#include <cstring>

#include "readdata/cram/rANS_static.h"
#include "readdata/io/deflate.h"

namespace quiravel {

// Five bytes hold the longest ITF8 form. Small values take fewer: 300 (0x12c) becomes 0x81 0x2c.
void cram_put_itf8(std::vector<uint8_t>& out, int32_t v) {
    uint8_t b[5];
    const int n = cram_encode_itf8(v, b);
    out.insert(out.end(), b, b + n);
}

void cram_put_ltf8(std::vector<uint8_t>& out, int64_t v) {
    uint8_t b[9];
    const int n = cram_encode_ltf8(v, b);
    out.insert(out.end(), b, b + n);
}

void cram_put_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Encodes into a scratch buffer just to learn the length, so it agrees with cram_put_itf8() by
// construction. A negative value takes all five bytes.
int cram_itf8_size(int32_t v) {
    uint8_t b[5];
    return cram_encode_itf8(v, b);
}

// Both gzip bits are set whatever the options say, so the set is not empty even with all three
// options off.
int cram_method_set(bool useBzip2, bool useLzma, bool useRans) {
    int m = CRAM_M_GZIP | CRAM_M_GZIP_RLE;
    if (useBzip2) m |= CRAM_M_BZIP2;
    if (useRans) m |= CRAM_M_RANS0 | CRAM_M_RANS1;
    if (useLzma) m |= CRAM_M_LZMA;
    return m;
}

// Two routes give the same gzip wrapper: the block codec for every strategy but run-length at a
// level above 0, and zlib for the rest or when the block codec delivers nothing for non-empty
// input. The strategy has no effect on the first route.
bool cram_gzip_compress(const uint8_t* in, size_t n, int level, int strategy, std::vector<uint8_t>& out) {
    if (strategy != Z_RLE && level > 0) {
        // The block codec deflates several times faster than zlib; a gzip
        // member is its output between a header and a CRC32/size trailer.
        static const uint8_t kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
        // Leaves room for data that grow under deflate: 8000 bytes of input get 8000 + 1000 + 1024
        // = 10024. The 10 header and 8 trailer bytes come on top.
        const size_t cap = n + n / 8 + 1024;
        out.resize(10 + cap + 8);
        memcpy(out.data(), kHeader, 10);
        const size_t z = deflateBlock(in, n, out.data() + 10, cap, level > 9 ? 9 : level);
        if (z > 0 || n == 0) {
            // Cuts the buffer right behind the deflate data, so that the two appends below land as
            // the trailer.
            out.resize(10 + z);
            const uint32_t crc = blockCrc32(0, in, n);
            cram_put_le32(out, crc);
            cram_put_le32(out, static_cast<uint32_t>(n));
            return true;
        }
    }
    z_stream s;
    memset(&s, 0, sizeof s);
    // Window bits 15 + 16 ask zlib for a 32 KB window and a gzip wrapper instead of a zlib one.
    if (deflateInit2(&s, level, Z_DEFLATED, 15 + 16, 9, strategy) != Z_OK) return false;
    out.resize(deflateBound(&s, static_cast<uLong>(n)) + 64);
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(n);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&s, Z_FINISH);
    // The buffer is at least deflateBound() long, so a single Z_FINISH call should end the stream;
    // any other result counts as failure.
    const bool ok = r == Z_STREAM_END;
    out.resize(out.size() - s.avail_out);
    deflateEnd(&s);
    return ok;
}

namespace {

bool bzip2Compress(const uint8_t* in, size_t n, int level, std::vector<uint8_t>& out) {
    unsigned int len = static_cast<unsigned int>(n * 1.01 + 600);
    out.resize(len);
    // bzip2 accepts block sizes 1 to 9 only, so levels outside that range are clamped.
    const int bl = level < 1 ? 1 : level > 9 ? 9 : level;
    const int r = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                                           const_cast<char*>(reinterpret_cast<const char*>(in)),
                                           static_cast<unsigned int>(n), bl, 0, 30);
    if (r != BZ_OK) return false;
    out.resize(len);
    return true;
}

bool lzmaCompress(const uint8_t* in, size_t n, int level, std::vector<uint8_t>& out) {
    // Sized to the worst case, so that one call suffices; pos then holds the bytes really written
    // and the buffer is cut to it.
    out.resize(lzma_stream_buffer_bound(n));
    size_t pos = 0;
    const uint32_t preset = static_cast<uint32_t>(level < 0 ? 0 : level > 9 ? 9 : level);
    if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC32, nullptr, in, n, out.data(), &pos, out.size()) !=
        LZMA_OK)
        return false;
    out.resize(pos);
    return true;
}

// One method by its trial index; false when the compressor fails.
bool compressWith(int t, const uint8_t* in, size_t n, int level, std::vector<uint8_t>& out) {
    switch (t) {
        // The run-length trial runs at level 1 whatever level the caller asked for.
        case CRAM_T_GZIP_RLE: return cram_gzip_compress(in, n, 1, Z_RLE, out);
        case CRAM_T_GZIP: return cram_gzip_compress(in, n, level, Z_FILTERED, out);
        // An empty result means failure here. That is unambiguous because
        // cram_block_compress_best() returns early on empty blocks.
        case CRAM_T_RANS0: out = rans_compress(in, n, 0); return !out.empty();
        case CRAM_T_RANS1: out = rans_compress(in, n, 1); return !out.empty();
        case CRAM_T_BZIP2: return bzip2Compress(in, n, level, out);
        case CRAM_T_LZMA: return lzmaCompress(in, n, level, out);
        default: return false;
    }
}

// Indexed by the CRAM_T_ values, so the order must follow that enum, as must kStoredMethod's.
constexpr int kTrialBit[CRAM_T_COUNT] = {CRAM_M_GZIP_RLE, CRAM_M_GZIP,  CRAM_M_RANS0,
                                         CRAM_M_RANS1,    CRAM_M_BZIP2, CRAM_M_LZMA};
// The block method stored for each tried method.
constexpr int kStoredMethod[CRAM_T_COUNT] = {CRAM_GZIP, CRAM_GZIP,  CRAM_RANS,
                                             CRAM_RANS, CRAM_BZIP2, CRAM_LZMA};

// The trial index of a chosen method (1 GZIP with its strategy, 2 BZIP2,
// 3 LZMA, 4 RANS0, 10 RANS1); -1 for anything else.
int trialOfMethod(int method, int strategy) {
    // The inverse of the switch in choose(); the two must change together. A new record's method 0
    // gives -1, but such a record starts with a trial due, so choose() has filled it in before
    // this is asked.
    switch (method) {
        case 1: return strategy == Z_RLE ? CRAM_T_GZIP_RLE : CRAM_T_GZIP;
        case 2: return CRAM_T_BZIP2;
        case 3: return CRAM_T_LZMA;
        case 4: return CRAM_T_RANS0;
        case 10: return CRAM_T_RANS1;
        default: return -1;
    }
}

void choose(cram_metrics& m, int level) {
    // Slower methods must win by a margin that shrinks as the level rises.
    static const double kScale[3][4] = {{1.02, 1.04, 1.08, 1.1}, {1.01, 1.02, 1.03, 1.05}, {1, 1, 1, 1}};
    const int row = level <= 3 ? 0 : level <= 6 ? 1 : 2;
    // The weighted sums are written back and stay in the record, so the elimination below uses
    // them as well. At level 5 a bzip2 sum of 1000 counts as 1030.
    m.sz[CRAM_T_RANS1] = static_cast<int>(m.sz[CRAM_T_RANS1] * kScale[row][0]);
    m.sz[CRAM_T_GZIP] = static_cast<int>(m.sz[CRAM_T_GZIP] * kScale[row][1]);
    m.sz[CRAM_T_BZIP2] = static_cast<int>(m.sz[CRAM_T_BZIP2] * kScale[row][2]);
    m.sz[CRAM_T_LZMA] = static_cast<int>(m.sz[CRAM_T_LZMA] * kScale[row][3]);

    const int allowed = m.revised_method;
    // Comparisons are strict, so on equal sums the method looked at earlier stays chosen.
    int best = -1, bestSz = INT_MAX;
    if ((allowed & CRAM_M_GZIP_RLE) && m.sz[CRAM_T_GZIP_RLE] != INT_MAX) {
        best = CRAM_T_GZIP_RLE;
        bestSz = m.sz[CRAM_T_GZIP_RLE];
    }
    for (int t : {CRAM_T_GZIP, CRAM_T_RANS0, CRAM_T_RANS1})
        if ((allowed & kTrialBit[t]) && m.sz[t] < bestSz) {
            best = t;
            bestSz = m.sz[t];
        }
    if ((allowed & CRAM_M_BZIP2) && m.sz[CRAM_T_BZIP2] < bestSz) {
        if ((allowed & CRAM_M_LZMA) && m.sz[CRAM_T_LZMA] < m.sz[CRAM_T_BZIP2]) {
            best = CRAM_T_LZMA;
            bestSz = m.sz[CRAM_T_LZMA];
        } else {
            best = CRAM_T_BZIP2;
            bestSz = m.sz[CRAM_T_BZIP2];
        }
    } else if ((allowed & CRAM_M_LZMA) && m.sz[CRAM_T_LZMA] < bestSz) {
        best = CRAM_T_LZMA;
        bestSz = m.sz[CRAM_T_LZMA];
    }
    // Reached when no allowed method had a usable sum. bestSz is then still INT_MAX, so the loop
    // below counts no loss against any method.
    if (best < 0) best = CRAM_T_GZIP;
    switch (best) {
        case CRAM_T_GZIP_RLE: m.method = 1, m.strategy = Z_RLE; break;
        case CRAM_T_GZIP: m.method = 1, m.strategy = Z_FILTERED; break;
        case CRAM_T_RANS0: m.method = 4, m.strategy = 1; break;
        case CRAM_T_RANS1: m.method = 10, m.strategy = 1; break;
        case CRAM_T_BZIP2: m.method = 2, m.strategy = 1; break;
        default: m.method = 3, m.strategy = 1; break;
    }
    for (int t = 0; t < CRAM_T_COUNT; ++t) {
        if (t == best) {
            m.cnt[t] = 0;
            m.extra[t] = 0;
            continue;
        }
        // Methods outside the set have a sum of 0 and are not counted as losers; bestSz > 0 also
        // guards the division.
        if (m.sz[t] > bestSz && bestSz > 0) {
            // The first three losses since the last win are free. From the fourth on the relative
            // excess adds up: 1250 against a best of 1000 adds 0.25 and drops the method at once.
            // The winner skips this, so its own bit survives.
            if (++m.cnt[t] > 3) {
                m.extra[t] += static_cast<double>(m.sz[t]) / bestSz - 1;
                if (m.extra[t] >= 0.2) m.revised_method &= ~kTrialBit[t];
            }
        }
    }
}

} // namespace

int cram_block_compress_best(cram_block& b, cram_metrics* m, int methods, int level, int version,
                             std::string& err) {
    if (b.method != CRAM_RAW) return 0;
    // Must be taken before the payload is swapped for compressed bytes.
    b.uncomp_size = static_cast<int32_t>(b.data.size());
    if (methods == 0 || level == 0 || b.data.empty()) {
        b.comp_size = b.uncomp_size;
        cram_block_update_crc32(b, version);
        return 0;
    }
    const uint8_t* in = b.data.data();
    const size_t n = b.data.size();
    std::vector<uint8_t> out;
    if (!m) {
        if (!cram_gzip_compress(in, n, level, Z_FILTERED, out)) {
            err = "Compression failed!";
            return -1;
        }
        b.data.swap(out);
        b.method = CRAM_GZIP;
    } else {
        bool trial = m->trial > 0;
        if (!trial) {
            // After a choice the next 49 blocks use the fixed method; the 50th decrement reaches 0
            // and opens two new trials.
            if (--m->next_trial > 0) {
                const int t = trialOfMethod(m->method, m->strategy);
                if (t < 0 || !compressWith(t, in, n, level, out)) {
                    err = "Compression failed!";
                    return -1;
                }
                b.data.swap(out);
                b.method = kStoredMethod[t];
                b.comp_size = static_cast<int32_t>(b.data.size());
                cram_block_update_crc32(b, version);
                return 0;
            }
            trial = true;
            m->trial = 2;
            m->next_trial = 50;
            // Halving lets older trials still count, but for less than the two about to be added.
            for (int& s : m->sz) s /= 2;
        }
        // The caller's set is taken over only while the record has none; afterwards the record's
        // own, possibly reduced, set decides.
        if (m->revised_method == 0) m->revised_method = methods;
        int best = -1;
        std::vector<uint8_t> bestOut;
        int sizes[CRAM_T_COUNT] = {0, 0, 0, 0, 0, 0};
        for (int t = 0; t < CRAM_T_COUNT; ++t) {
            if (!(m->revised_method & kTrialBit[t])) continue;
            if (!compressWith(t, in, n, level, out)) {
                // A failed method is charged more than twice the input, 2000 for 500 bytes, so it
                // loses the comparison without failing the block.
                sizes[t] = static_cast<int>(2 * n + 1000);
                continue;
            }
            sizes[t] = static_cast<int>(out.size());
            if (best < 0 || out.size() < bestOut.size()) {
                best = t;
                bestOut.swap(out);
            }
        }
        for (int t = 0; t < CRAM_T_COUNT; ++t) m->sz[t] += sizes[t];
        // The choice rests on the summed sizes and applies to later blocks; this one keeps its own
        // smallest output.
        if (--m->trial == 0) choose(*m, level);
        // When every method failed the data stay as they are, RAW.
        if (best >= 0) {
            b.data.swap(bestOut);
            b.method = kStoredMethod[best];
        }
    }
    b.comp_size = static_cast<int32_t>(b.data.size());
    cram_block_update_crc32(b, version);
    return 0;
}

namespace {

// Used for both the checksum and the output, so the CRC32 covers exactly the header bytes written.
void putHeader(const cram_block& b, std::vector<uint8_t>& out) {
    out.push_back(static_cast<uint8_t>(b.method));
    out.push_back(static_cast<uint8_t>(b.content_type));
    cram_put_itf8(out, b.content_id);
    cram_put_itf8(out, b.method == CRAM_RAW ? b.uncomp_size : b.comp_size);
    cram_put_itf8(out, b.uncomp_size);
}

} // namespace

// Has to mirror cram_write_block(). A raw 3.0 block with content id 5 and 100 bytes takes 2 + 1 +
// 1 + 1 + 100 + 4 = 109.
size_t cram_block_size(const cram_block& b, int version) {
    const int32_t stored = b.method == CRAM_RAW ? b.uncomp_size : b.comp_size;
    return 2 +
           static_cast<size_t>(cram_itf8_size(b.content_id) + cram_itf8_size(stored) +
                               cram_itf8_size(b.uncomp_size)) +
           b.data.size() + (version >= cramVersion(3, 0) ? 4 : 0);
}

void cram_block_update_crc32(cram_block& b, int version) {
    if (version < cramVersion(3, 0)) return;
    std::vector<uint8_t> h;
    putHeader(b, h);
    uLong c = ::crc32(0L, h.data(), static_cast<uInt>(h.size()));
    // zlib answers a null buffer with its initial value, not the running one.
    if (!b.data.empty()) c = ::crc32(c, b.data.data(), static_cast<uInt>(b.data.size()));
    b.crc32 = static_cast<uint32_t>(c);
}

// Writes the stored crc32 as it stands, so cram_block_update_crc32() must have run after the last
// change to the block.
void cram_write_block(const cram_block& b, int version, std::vector<uint8_t>& out) {
    putHeader(b, out);
    out.insert(out.end(), b.data.begin(), b.data.end());
    if (version >= cramVersion(3, 0)) cram_put_le32(out, b.crc32);
}

} // namespace quiravel
