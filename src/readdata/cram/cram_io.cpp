// CRAM integers, file definition, container headers, blocks and block
// uncompressing.
#include "readdata/cram/cram_io.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "readdata/cram/rANS_static.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/deflate.h"

namespace quiravel {

std::string cram_printf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// ---------------------------------------------------------------------------
// Integers

int32_t CramCursor::itf8() {
    if (p >= end) {
        bad = true;
        return 0;
    }
    const uint32_t b0 = *p;
    size_t n = b0 < 0x80 ? 1 : b0 < 0xc0 ? 2 : b0 < 0xe0 ? 3 : b0 < 0xf0 ? 4 : 5;
    if (left() < n) {
        bad = true;
        p = end;
        return 0;
    }
    const uint8_t* q = p;
    p += n;
    uint32_t v;
    switch (n) {
        case 1: v = b0; break;
        case 2: v = (b0 & 0x3f) << 8 | q[1]; break;
        case 3: v = (b0 & 0x1f) << 16 | q[1] << 8 | q[2]; break;
        case 4: v = (b0 & 0x0f) << 24 | q[1] << 16 | q[2] << 8 | q[3]; break;
        default:
            v = (b0 & 0x0f) << 28 | static_cast<uint32_t>(q[1]) << 20 | q[2] << 12 | q[3] << 4 |
                (q[4] & 0x0f);
    }
    return static_cast<int32_t>(v);
}

int64_t CramCursor::ltf8() {
    if (p >= end) {
        bad = true;
        return 0;
    }
    const uint8_t b0 = *p;
    // Leading one bits give the number of bytes that follow.
    int extra = 0;
    while (extra < 8 && (b0 & (0x80 >> extra))) ++extra;
    if (left() < static_cast<size_t>(extra) + 1) {
        bad = true;
        p = end;
        return 0;
    }
    uint64_t v = extra >= 7 ? 0 : (b0 & (0x7f >> extra));
    ++p;
    for (int i = 0; i < extra; ++i) v = v << 8 | *p++;
    return static_cast<int64_t>(v);
}

uint32_t CramCursor::le32() {
    const uint8_t* q = take(4);
    if (!q) return 0;
    return static_cast<uint32_t>(q[0]) | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24;
}

const uint8_t* CramCursor::take(size_t n) {
    if (left() < n) {
        bad = true;
        p = end;
        return nullptr;
    }
    const uint8_t* q = p;
    p += n;
    return q;
}

int cram_encode_itf8(int32_t sv, uint8_t* out) {
    const uint32_t v = static_cast<uint32_t>(sv);
    if (v < 0x80) {
        out[0] = static_cast<uint8_t>(v);
        return 1;
    }
    if (v < 0x4000) {
        out[0] = static_cast<uint8_t>(0x80 | v >> 8);
        out[1] = static_cast<uint8_t>(v);
        return 2;
    }
    if (v < 0x200000) {
        out[0] = static_cast<uint8_t>(0xc0 | v >> 16);
        out[1] = static_cast<uint8_t>(v >> 8);
        out[2] = static_cast<uint8_t>(v);
        return 3;
    }
    if (v < 0x10000000) {
        out[0] = static_cast<uint8_t>(0xe0 | v >> 24);
        out[1] = static_cast<uint8_t>(v >> 16);
        out[2] = static_cast<uint8_t>(v >> 8);
        out[3] = static_cast<uint8_t>(v);
        return 4;
    }
    out[0] = static_cast<uint8_t>(0xf0 | v >> 28);
    out[1] = static_cast<uint8_t>(v >> 20);
    out[2] = static_cast<uint8_t>(v >> 12);
    out[3] = static_cast<uint8_t>(v >> 4);
    out[4] = static_cast<uint8_t>(v & 0x0f);
    return 5;
}

int cram_encode_ltf8(int64_t sv, uint8_t* out) {
    const uint64_t v = static_cast<uint64_t>(sv);
    int extra = 0;
    // Bytes that follow: the first byte keeps 7 - extra value bits.
    while (extra < 8) {
        const int bits = (extra >= 7 ? 0 : 7 - extra) + 8 * extra;
        if (bits >= 64 || v < (1ull << bits)) break;
        ++extra;
    }
    const uint8_t mark = static_cast<uint8_t>(extra == 0 ? 0 : (0xff00 >> extra) & 0xff);
    out[0] = static_cast<uint8_t>(mark | (extra >= 7 ? 0 : (v >> (8 * extra)) & (0x7f >> extra)));
    for (int i = 0; i < extra; ++i) out[1 + i] = static_cast<uint8_t>(v >> (8 * (extra - 1 - i)));
    return extra + 1;
}

// ---------------------------------------------------------------------------
// Stream reads

namespace {

size_t readFully(IOHandle* io, void* dst, size_t n) {
    size_t got = 0;
    auto* d = static_cast<uint8_t*>(dst);
    while (got < n) {
        ssize_t r = io->read(d + got, n - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// Reads one ITF8 (or LTF8) value byte by byte from the stream, keeping the
// bytes for the header CRC.
bool streamVarint(IOHandle* io, bool ltf8, std::vector<uint8_t>& bytes, int64_t& v) {
    uint8_t b0;
    if (readFully(io, &b0, 1) != 1) return false;
    int extra = 0;
    if (ltf8)
        while (extra < 8 && (b0 & (0x80 >> extra))) ++extra;
    else
        extra = b0 < 0x80 ? 0 : b0 < 0xc0 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
    uint8_t buf[9];
    buf[0] = b0;
    if (extra && readFully(io, buf + 1, static_cast<size_t>(extra)) != static_cast<size_t>(extra))
        return false;
    bytes.insert(bytes.end(), buf, buf + extra + 1);
    CramCursor c(buf, static_cast<size_t>(extra) + 1);
    v = ltf8 ? c.ltf8() : c.itf8();
    return !c.bad;
}

} // namespace

bool cram_read_file_def(IOHandle* io, int* major, int* minor, std::string& err) {
    uint8_t def[26];
    if (readFully(io, def, sizeof def) != sizeof def || memcmp(def, "CRAM", 4) != 0) {
        err = "not a CRAM file";
        return false;
    }
    *major = def[4];
    *minor = def[5];
    if (*major > 3) {
        err = cram_printf("CRAM version number mismatch\nExpected 1.x, 2.x or 3.x, got %d.%d\n", *major,
                          *minor);
        return false;
    }
    return true;
}

int cram_read_container(IOHandle* io, int version, bool checkCrc, cram_container& c, std::string& err) {
    c = cram_container();
    c.file_offset = io->seek(0, SEEK_CUR);
    std::vector<uint8_t> bytes;
    int64_t v = 0;
    if (version < cramVersion(2, 0)) {
        uint8_t probe;
        if (readFully(io, &probe, 1) != 1) return 0;
        // Put the byte back through a cursor of its own.
        int extra = probe < 0x80 ? 0 : probe < 0xc0 ? 1 : probe < 0xe0 ? 2 : probe < 0xf0 ? 3 : 4;
        uint8_t buf[5];
        buf[0] = probe;
        if (extra && readFully(io, buf + 1, static_cast<size_t>(extra)) != static_cast<size_t>(extra)) {
            err = "corrupted or truncated";
            return -1;
        }
        CramCursor cc(buf, static_cast<size_t>(extra) + 1);
        c.length = cc.itf8();
        bytes.insert(bytes.end(), buf, buf + extra + 1);
    } else {
        uint8_t w[4];
        size_t got = readFully(io, w, 4);
        if (got == 0) return 0;
        if (got != 4) {
            err = "corrupted or truncated";
            return -1;
        }
        bytes.insert(bytes.end(), w, w + 4);
        CramCursor cc(w, 4);
        c.length = static_cast<int32_t>(cc.le32());
    }
    auto fail = [&]() {
        err = "corrupted or truncated";
        return -1;
    };
    auto itf8 = [&](int32_t& out) {
        if (!streamVarint(io, false, bytes, v)) return false;
        out = static_cast<int32_t>(v);
        return true;
    };
    int32_t nLandmarks = 0;
    if (!itf8(c.ref_seq_id) || !itf8(c.ref_seq_start) || !itf8(c.ref_seq_span) || !itf8(c.num_records))
        return fail();
    if (version >= cramVersion(3, 0)) {
        if (!streamVarint(io, true, bytes, v)) return fail();
        c.record_counter = v;
    } else if (version >= cramVersion(2, 0)) {
        int32_t rc;
        if (!itf8(rc)) return fail();
        c.record_counter = rc;
    }
    if (version >= cramVersion(2, 0)) {
        if (!streamVarint(io, true, bytes, v)) return fail();
        c.num_bases = v;
    }
    if (!itf8(c.num_blocks) || !itf8(nLandmarks)) return fail();
    // Each landmark takes at least one byte of the header.
    if (c.length < 0 || nLandmarks < 0 || nLandmarks > (1 << 20)) return fail();
    c.landmark.resize(static_cast<size_t>(nLandmarks));
    for (int32_t& l : c.landmark)
        if (!itf8(l)) return fail();
    if (version >= cramVersion(3, 0)) {
        uint8_t w[4];
        if (readFully(io, w, 4) != 4) return fail();
        CramCursor cc(w, 4);
        c.crc32 = cc.le32();
        uint32_t crc = static_cast<uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
        if (checkCrc && crc != c.crc32) {
            err = "Container header CRC32 failure";
            fprintf(stderr, "Container header CRC32 failure\n");
            return -1;
        }
        c.header_size = static_cast<int32_t>(bytes.size() + 4);
    } else {
        c.header_size = static_cast<int32_t>(bytes.size());
    }
    return 1;
}

bool cram_read_block(CramCursor& in, int version, bool checkCrc, cram_block& b, std::string& err) {
    const uint8_t* data = nullptr;
    size_t stored = 0;
    if (!cram_read_block_view(in, version, checkCrc, b, data, stored, err)) return false;
    b.data.assign(data, data + stored);
    return true;
}

bool cram_read_block_view(CramCursor& in, int version, bool checkCrc, cram_block& b, const uint8_t*& data,
                          size_t& stored, std::string& err) {
    const uint8_t* start = in.p;
    b.method = b.orig_method = in.byte();
    b.content_type = in.byte();
    b.content_id = in.itf8();
    b.comp_size = in.itf8();
    b.uncomp_size = in.itf8();
    b.byte = 0;
    b.bit = 7;
    if (in.bad || b.comp_size < 0 || b.uncomp_size < 0) {
        err = "corrupted or truncated";
        return false;
    }
    stored = static_cast<size_t>(b.method == CRAM_RAW ? b.uncomp_size : b.comp_size);
    data = in.take(stored);
    if (!data) {
        err = "corrupted or truncated";
        return false;
    }
    if (version >= cramVersion(3, 0)) {
        const uint8_t* end = in.p;
        b.crc32 = in.le32();
        if (in.bad) {
            err = "corrupted or truncated";
            return false;
        }
        if (checkCrc) {
            const uint32_t crc = blockCrc32(0, start, static_cast<size_t>(end - start));
            if (crc != b.crc32) {
                fprintf(stderr, "Block CRC32 failure\n");
                err = "Block CRC32 failure";
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Uncompressing

namespace {

// The general codecs write into a buffer that grows with what they really
// produce, so that a size announced by a damaged block costs no memory the
// data do not fill. Each gives exactly `want` bytes or fails.
size_t firstSize(size_t inSize, size_t want) {
    return std::min(want, std::max<size_t>(65536, 4 * inSize));
}

bool grow(std::vector<uint8_t>& out, size_t want) {
    if (out.size() >= want) return false;
    out.resize(std::min(want, 2 * out.size()));
    return true;
}

// The length of the gzip member header at the start of in, or 0 when it is
// not one this reader takes apart itself.
size_t gzipHeaderSize(const uint8_t* in, size_t n) {
    if (n < 18 || in[0] != 0x1f || in[1] != 0x8b || in[2] != 8 || (in[3] & 0xe0)) return 0;
    const uint8_t flg = in[3];
    size_t h = 10;
    if (flg & 4) {
        if (h + 2 > n) return 0;
        h += 2 + (in[h] | static_cast<size_t>(in[h + 1]) << 8);
    }
    for (const uint8_t f : {uint8_t(8), uint8_t(16)})
        if (flg & f) {
            while (h < n && in[h]) ++h;
            ++h;
        }
    if (flg & 2) h += 2;
    return h + 8 <= n ? h : 0;
}

// The usual block, one gzip member of exactly `want` bytes, inflates in one
// call of the block codec, checked against the member's CRC and size; any
// other shape, and any failure, takes the general path below, which also
// gives the verdict on damaged data.
bool gunzipOneMember(const uint8_t* in, size_t n, size_t want, std::vector<uint8_t>& out) {
    const size_t h = gzipHeaderSize(in, n);
    if (h == 0) return false;
    const uint8_t* t = in + n - 8;
    const uint32_t crc = t[0] | static_cast<uint32_t>(t[1]) << 8 | static_cast<uint32_t>(t[2]) << 16 |
                         static_cast<uint32_t>(t[3]) << 24;
    const uint32_t isize = t[4] | static_cast<uint32_t>(t[5]) << 8 | static_cast<uint32_t>(t[6]) << 16 |
                           static_cast<uint32_t>(t[7]) << 24;
    if (isize != static_cast<uint32_t>(want)) return false;
    out.resize(want);
    size_t produced = 0;
    return inflateBlock(in + h, n - h - 8, out.data(), want, &produced) == 0 && produced == want &&
           blockCrc32(0, out.data(), want) == crc;
}

// result: the room of the block's last contents, reused by the usual block.
bool gunzip(const uint8_t* in, size_t n, size_t want, std::vector<uint8_t>& result) {
    if (gunzipOneMember(in, n, want, result)) return true;
    std::vector<uint8_t> out;
    z_stream s;
    memset(&s, 0, sizeof s);
    if (inflateInit2(&s, 15 + 32) != Z_OK) return false;
    out.resize(firstSize(n, want));
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(n);
    size_t done = 0;
    bool ok = false;
    for (;;) {
        s.next_out = out.data() + done;
        s.avail_out = static_cast<uInt>(out.size() - done);
        const int r = inflate(&s, Z_NO_FLUSH);
        done = out.size() - s.avail_out;
        if (r == Z_STREAM_END) {
            // Concatenated members inflate one after another.
            if (s.avail_in == 0) {
                ok = done == want;
                break;
            }
            if (inflateReset(&s) != Z_OK) break;
            continue;
        }
        if (r != Z_OK && r != Z_BUF_ERROR) break;
        if (s.avail_out == 0) {
            if (!grow(out, want)) break; // more output than announced
            continue;
        }
        if (s.avail_in == 0) break; // the stream stops short
    }
    inflateEnd(&s);
    if (ok) result.swap(out);
    return ok;
}

bool bunzip(const uint8_t* in, size_t n, size_t want, std::vector<uint8_t>& out) {
    bz_stream s;
    memset(&s, 0, sizeof s);
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
    out.resize(firstSize(n, want));
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    s.avail_in = static_cast<unsigned int>(n);
    size_t done = 0;
    bool ok = false;
    for (;;) {
        s.next_out = reinterpret_cast<char*>(out.data() + done);
        s.avail_out = static_cast<unsigned int>(out.size() - done);
        const int r = BZ2_bzDecompress(&s);
        done = out.size() - s.avail_out;
        if (r == BZ_STREAM_END) {
            ok = done == want;
            break;
        }
        if (r != BZ_OK) break;
        if (s.avail_out == 0) {
            if (!grow(out, want)) break;
            continue;
        }
        if (s.avail_in == 0) break;
    }
    BZ2_bzDecompressEnd(&s);
    return ok;
}

bool unxz(const uint8_t* in, size_t n, size_t want, std::vector<uint8_t>& out) {
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&s, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) return false;
    out.resize(firstSize(n, want));
    s.next_in = in;
    s.avail_in = n;
    size_t done = 0;
    bool ok = false;
    for (;;) {
        s.next_out = out.data() + done;
        s.avail_out = out.size() - done;
        const lzma_ret r = lzma_code(&s, LZMA_FINISH);
        done = out.size() - s.avail_out;
        if (r == LZMA_STREAM_END) {
            ok = done == want;
            break;
        }
        if (r != LZMA_OK && r != LZMA_BUF_ERROR) break;
        if (s.avail_out == 0) {
            if (!grow(out, want)) break;
            continue;
        }
        if (s.avail_in == 0 || r == LZMA_BUF_ERROR) break;
    }
    lzma_end(&s);
    return ok;
}

} // namespace

bool cram_uncompress_block(cram_block& b, std::string& err) {
    if (b.method == CRAM_RAW) return true;
    std::vector<uint8_t> stored;
    stored.swap(b.data);
    return cram_uncompress_block_from(b, stored.data(), stored.size(), err);
}

bool cram_uncompress_block_from(cram_block& b, const uint8_t* src, size_t n, std::string& err) {
    if (b.method == CRAM_RAW) {
        b.data.assign(src, src + n);
        return true;
    }
    if (b.uncomp_size == 0) {
        b.data.clear();
        b.method = CRAM_RAW;
        return true;
    }
    // No block of a sane file comes near 1 GiB.
    if (b.uncomp_size > (1 << 30)) {
        err = "corrupted or truncated";
        return false;
    }
    const size_t want = static_cast<size_t>(b.uncomp_size);
    // gzip's usual block and rANS write straight into the block's room
    // (kept from its last contents, so mostly neither taken nor cleared
    // again); the general codecs fill a buffer of their own.
    std::vector<uint8_t> out;
    bool ok = false, inPlace = false;
    switch (b.method) {
        case CRAM_GZIP:
            ok = gunzip(src, n, want, b.data);
            inPlace = true;
            break;
        case CRAM_BZIP2: ok = bunzip(src, n, want, out); break;
        case CRAM_LZMA: ok = unxz(src, n, want, out); break;
        case CRAM_RANS:
            // The stream states its own size: a mismatch fails before any
            // memory is taken for it.
            if (n < 9 || (static_cast<size_t>(src[5]) | static_cast<size_t>(src[6]) << 8 |
                          static_cast<size_t>(src[7]) << 16 | static_cast<size_t>(src[8]) << 24) != want)
                break;
            b.data.resize(want);
            inPlace = true;
            ok = rans_uncompress(src, n, b.data.data(), want);
            break;
        case CRAM_RANSNX16:
        case CRAM_ARITH:
        case CRAM_FQZCOMP:
        case CRAM_TOK3:
            err = cram_printf("CRAM 3.1 codecs are not supported (block method %d)", b.method);
            return false;
        default: err = cram_printf("unknown block compression method %d", b.method); return false;
    }
    if (!ok) {
        err = cram_printf("corrupted or truncated (a block of method %d does not uncompress to %d bytes)",
                          b.method, b.uncomp_size);
        return false;
    }
    if (!inPlace) b.data.swap(out);
    b.method = CRAM_RAW;
    b.byte = 0;
    b.bit = 7;
    return true;
}

bool cram_read_sam_header(IOHandle* io, int version, bool checkCrc, std::string& text, std::string& err) {
    uint8_t w[4];
    if (version < cramVersion(2, 0)) {
        if (readFully(io, w, 4) != 4) {
            err = "corrupted or truncated";
            return false;
        }
        CramCursor c(w, 4);
        uint32_t n = c.le32();
        if (n > (1u << 30)) {
            err = "corrupted or truncated";
            return false;
        }
        text.resize(n);
        if (readFully(io, &text[0], n) != n) {
            err = "corrupted or truncated";
            return false;
        }
        return true;
    }
    cram_container c;
    int r = cram_read_container(io, version, checkCrc, c, err);
    if (r <= 0) {
        if (r == 0) err = "corrupted or truncated";
        return false;
    }
    // The header block is read from the stream: some 2.x writers give the
    // header container a length shorter than its block.
    std::vector<uint8_t> head;
    int64_t v = 0;
    uint8_t mt[2];
    if (readFully(io, mt, 2) != 2) {
        err = "corrupted or truncated";
        return false;
    }
    head.assign(mt, mt + 2);
    int64_t sizes[3];
    for (int64_t& x : sizes)
        if (!streamVarint(io, false, head, v) || (x = v) < 0 || v > (1 << 30)) {
            err = "corrupted or truncated";
            return false;
        }
    const size_t stored = static_cast<size_t>(mt[0] == CRAM_RAW ? sizes[2] : sizes[1]);
    const size_t crcLen = version >= cramVersion(3, 0) ? 4 : 0;
    std::vector<uint8_t> whole(head);
    whole.resize(head.size() + stored + crcLen);
    if (readFully(io, whole.data() + head.size(), stored + crcLen) != stored + crcLen) {
        err = "corrupted or truncated";
        return false;
    }
    // Whatever else the container holds (padding for later header edits)
    // is passed over.
    const int64_t rest = static_cast<int64_t>(c.length) - static_cast<int64_t>(whole.size());
    if (rest > 0 && io->seek(rest, SEEK_CUR) < 0) {
        err = "corrupted or truncated";
        return false;
    }
    CramCursor in(whole.data(), whole.size());
    cram_block b;
    if (!cram_read_block(in, version, checkCrc, b, err) || !cram_uncompress_block(b, err)) return false;
    if (b.content_type != CRAM_FILE_HEADER) {
        err = "corrupted or truncated";
        return false;
    }
    CramCursor hc(b.data.data(), b.data.size());
    uint32_t n = hc.le32();
    const uint8_t* t = hc.take(n);
    if (!t) {
        err = "corrupted or truncated";
        return false;
    }
    text.assign(reinterpret_cast<const char*>(t), n);
    // Writers may pad the header with NULs for later in-place edits.
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return true;
}

} // namespace quiravel
