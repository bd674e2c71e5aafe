// CRAM codec decoders.
#include "readdata/cram/cram_codecs.h"

#include <algorithm>
#include <cstring>

namespace quiravel {

// Builds the lookup from content id to external block: a direct table for ids 0 to 1023 and the
// list `wide` for the rest. Both hold pointers into *blocks, so index() must run again after
// blocks are added or moved.
void CramSliceBlocks::index() {
    byId.assign(1024, nullptr);
    wide.clear();
    if (!blocks) return;
    // The first block of an id wins, as a search in block order finds it.
    for (auto it = blocks->rbegin(); it != blocks->rend(); ++it)
        if (it->content_type == CRAM_EXTERNAL && it->content_id >= 0 && it->content_id < 1024)
            byId[static_cast<size_t>(it->content_id)] = &*it;
    // This walk goes forward and skips ids already listed, while the one above goes backward and
    // overwrites; both keep the first block of an id.
    for (cram_block& b : *blocks)
        if (b.content_type == CRAM_EXTERNAL && (b.content_id < 0 || b.content_id >= 1024)) {
            bool seen = false;
            for (const auto& w : wide) seen = seen || w.first == b.content_id;
            if (!seen) wide.emplace_back(b.content_id, &b);
        }
}

// Once the table exists, only ids outside 0 to 1023 are found here. A smaller id gets null and has
// to be looked up in byId. Without a table, the blocks are scanned in order.
cram_block* CramSliceBlocks::externalSearch(int id) const {
    if (!blocks) return nullptr;
    if (!byId.empty()) {
        for (const auto& w : wide)
            if (w.first == id) return w.second;
        return nullptr;
    }
    for (cram_block& b : *blocks)
        if (b.content_type == CRAM_EXTERNAL && b.content_id == id) return &b;
    return nullptr;
}

// Fallback that decodes one integer per byte and keeps its low 8 bits, so 321 becomes 65. On
// failure the bytes decoded so far remain in `out`.
bool cram_codec::readBytes(CramSliceBlocks& s, size_t n, CramBytes& out) {
    for (size_t i = 0; i < n; ++i) {
        int32_t v;
        if (!readInt(s, v)) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Same decoding into a caller's buffer, which must have room for n bytes.
bool cram_codec::readBytesTo(CramSliceBlocks& s, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; ++i) {
        int32_t v;
        if (!readInt(s, v)) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

bool cram_codec::readInts(CramSliceBlocks& s, size_t n, int32_t* out) {
    for (size_t i = 0; i < n; ++i)
        if (!readInt(s, out[i])) return false;
    return true;
}

// Refuses by default; the two byte array codecs below override it.
bool cram_codec::readArray(CramSliceBlocks&, CramBytes&) {
    return false;
}

namespace {

// One bit of the core block, most significant first; -1 past its end.
inline int getBit(cram_block* b) {
    if (!b || b->byte >= b->data.size()) return -1;
    // `bit` counts down from 7 and wraps into the next byte. A byte 0xA0 gives 1, 0, 1 and then
    // five zeros.
    int v = (b->data[b->byte] >> b->bit) & 1;
    if (--b->bit < 0) {
        b->bit = 7;
        ++b->byte;
    }
    return v;
}

// n bits (n <= 32) as an unsigned value; false past the block's end.
inline bool getBits(cram_block* b, int n, uint32_t& v) {
    // With n = 0 the result is 0 and no bit is consumed, even without a core block.
    v = 0;
    for (int i = 0; i < n; ++i) {
        int bit = getBit(b);
        if (bit < 0) return false;
        // The first bit read ends up highest: 1, 0, 1 gives 5.
        v = v << 1 | static_cast<uint32_t>(bit);
    }
    return true;
}

// Reads whole bytes from an external block and leaves the core bit stream alone. The read position
// lives in the block, so codecs naming the same id share it and must be called in the order the
// data were written.
class ExternalCodec : public cram_codec {
public:
    explicit ExternalCodec(int contentId) : contentId_(contentId) {}
    bool readInt(CramSliceBlocks& s, int32_t& v) override {
        cram_block* b = s.external(contentId_);
        // The position is compared with the size first, so the subtraction below cannot wrap
        // around.
        if (!b || b->byte > b->data.size()) return false;
        CramCursor c(b->data.data() + b->byte, b->data.size() - b->byte);
        v = c.itf8();
        if (c.bad) return false;
        // The position moves only after a good parse; a failed read leaves the block where it was.
        b->byte = static_cast<size_t>(c.p - b->data.data());
        return true;
    }
    // Decodes the run with one block lookup and one cursor. `bad` is tested once after the loop,
    // so on failure `out` may already be overwritten although the block has not moved.
    bool readInts(CramSliceBlocks& s, size_t n, int32_t* out) override {
        if (n == 0) return true;
        cram_block* b = s.external(contentId_);
        if (!b || b->byte > b->data.size()) return false;
        CramCursor c(b->data.data() + b->byte, b->data.size() - b->byte);
        for (size_t i = 0; i < n; ++i) out[i] = c.itf8();
        if (c.bad) return false;
        b->byte = static_cast<size_t>(c.p - b->data.data());
        return true;
    }
    bool readBytes(CramSliceBlocks& s, size_t n, CramBytes& out) override {
        // Nothing to read needs no block: writers leave out empty ones.
        if (n == 0) return true;
        cram_block* b = s.external(contentId_);
        if (!b || b->byte > b->data.size() || b->data.size() - b->byte < n) return false;
        out.append(b->data.data() + b->byte, n);
        b->byte += n;
        return true;
    }
    // Hands out a pointer into the block instead of a copy, valid only while the block's data stay
    // unchanged. Null is returned for n = 0 as well as for too few bytes, so callers must tell
    // these apart themselves.
    const uint8_t* readSpan(CramSliceBlocks& s, size_t n) override {
        cram_block* b = s.external(contentId_);
        if (!b || b->byte > b->data.size() || b->data.size() - b->byte < n || n == 0) return nullptr;
        const uint8_t* p = b->data.data() + b->byte;
        b->byte += n;
        return p;
    }
    bool readBytesTo(CramSliceBlocks& s, size_t n, uint8_t* out) override {
        if (n == 0) return true;
        cram_block* b = s.external(contentId_);
        if (!b || b->byte > b->data.size() || b->data.size() - b->byte < n) return false;
        if (n == 1)
            *out = b->data[b->byte];
        else
            memcpy(out, b->data.data() + b->byte, n);
        b->byte += n;
        return true;
    }
    int externalId() const override { return contentId_; }

private:
    int contentId_;
};

// Prefix codes matched bit by bit. `codes` must be sorted by length and numbered as
// cram_decoder_init does it, because the search moves forward only.
class HuffmanCodec : public cram_codec {
public:
    struct Code {
        int32_t sym;
        int len;
        uint32_t code;
    };
    std::vector<Code> codes; // by (length, symbol)

    bool readInt(CramSliceBlocks& s, int32_t& v) override {
        if (codes.empty()) return false;
        // A lone symbol of length 0 is a constant: it is returned without using any input.
        if (codes.size() == 1 && codes[0].len == 0) {
            v = codes[0].sym;
            return true;
        }
        uint32_t code = 0;
        size_t i = 0;
        // After each bit, `i` skips the shorter codes and only codes of exactly this length are
        // compared. With codes 0, 10 and 11, the bits 1, 0 match nothing at length 1 and the
        // second code at length 2.
        for (int len = 1; len <= 31; ++len) {
            int bit = getBit(s.core);
            if (bit < 0) return false;
            code = code << 1 | static_cast<uint32_t>(bit);
            while (i < codes.size() && codes[i].len < len) ++i;
            for (size_t j = i; j < codes.size() && codes[j].len == len; ++j)
                if (codes[j].code == code) {
                    v = codes[j].sym;
                    return true;
                }
            // All codes are shorter than the bits read, so more input cannot produce a match.
            if (i >= codes.size()) return false;
        }
        return false;
    }
};

// A fixed number of bits minus an offset: with offset 1 and 3 bits, 101 gives 5 - 1 = 4. With 0
// bits the value is constantly -offset.
class BetaCodec : public cram_codec {
public:
    BetaCodec(int32_t offset, int32_t bits) : offset_(offset), bits_(bits) {}
    bool readInt(CramSliceBlocks& s, int32_t& v) override {
        uint32_t u;
        if (!getBits(s.core, bits_, u)) return false;
        // Subtracting as unsigned wraps around, where signed arithmetic could overflow.
        v = static_cast<int32_t>(u - static_cast<uint32_t>(offset_));
        return true;
    }

private:
    int32_t offset_, bits_;
};

// A run of i ones closed by a zero selects the size class. For i = 0 the value is the next k bits;
// otherwise b = i + k - 1 bits follow and the bit above them is implied. With k = 2 and offset 0,
// 110 then 101 gives i = 2, b = 3 and 8 + 5 = 13.
class SubexpCodec : public cram_codec {
public:
    SubexpCodec(int32_t offset, int32_t k) : offset_(offset), k_(k) {}
    bool readInt(CramSliceBlocks& s, int32_t& v) override {
        int i = 0;
        for (;;) {
            int bit = getBit(s.core);
            // Limits the prefix, so a long run of ones fails early instead of using up the block.
            if (bit < 0 || i > 32) return false;
            if (!bit) break;
            ++i;
        }
        uint32_t n;
        if (i == 0) {
            if (!getBits(s.core, k_, n)) return false;
        } else {
            const int b = i + k_ - 1;
            // 1u << b needs b below 32.
            if (b > 31) return false;
            uint32_t low;
            if (!getBits(s.core, b, low)) return false;
            n = (1u << b) | low;
        }
        v = static_cast<int32_t>(n - static_cast<uint32_t>(offset_));
        return true;
    }

private:
    int32_t offset_, k_;
};

// nz zeros and a one, then nz low bits under an implied top bit. 00101 gives nz = 2 and 4 + 1 = 5,
// or 4 with offset 1. The smallest number before the offset is 1, so a series containing 0 needs
// an offset of at least 1.
class GammaCodec : public cram_codec {
public:
    explicit GammaCodec(int32_t offset) : offset_(offset) {}
    bool readInt(CramSliceBlocks& s, int32_t& v) override {
        int nz = 0;
        for (;;) {
            int bit = getBit(s.core);
            if (bit < 0 || nz > 31) return false;
            if (bit) break;
            ++nz;
        }
        uint32_t low;
        if (!getBits(s.core, nz, low)) return false;
        v = static_cast<int32_t>(((nz >= 32 ? 0u : 1u << nz) | low) - static_cast<uint32_t>(offset_));
        return true;
    }

private:
    int32_t offset_;
};

// The quotient q is a run of ones closed by a zero, followed by the remainder. In the Rice form m_
// is the number of remainder bits, otherwise it is the divisor. Rice with m_ = 2 and offset 0
// reads 1, 0, 11 as (1 << 2) + 3 = 7.
class GolombCodec : public cram_codec {
public:
    GolombCodec(int32_t offset, int32_t m, bool rice) : offset_(offset), m_(m), rice_(rice) {}
    bool readInt(CramSliceBlocks& s, int32_t& v) override {
        uint32_t q = 0;
        for (;;) {
            int bit = getBit(s.core);
            if (bit < 0 || q > (1u << 24)) return false;
            if (!bit) break;
            ++q;
        }
        uint32_t r;
        if (rice_) {
            if (!getBits(s.core, m_, r)) return false;
            v = static_cast<int32_t>((q << m_) + r - static_cast<uint32_t>(offset_));
            return true;
        }
        int b = 0;
        while ((1 << b) < m_) ++b;
        // Small remainders take b - 1 bits and the others b. For m_ = 5, b is 3 and cut is 3: 00,
        // 01 and 10 stand for 0 to 2, while 11 takes one more bit, giving 6 - 3 = 3 or 7 - 3 = 4.
        const uint32_t cut = (1u << b) - static_cast<uint32_t>(m_);
        if (!getBits(s.core, b - 1 < 0 ? 0 : b - 1, r)) return false;
        if (r >= cut) {
            int bit = getBit(s.core);
            if (bit < 0) return false;
            r = (r << 1 | static_cast<uint32_t>(bit)) - cut;
        }
        v = static_cast<int32_t>(q * static_cast<uint32_t>(m_) + r - static_cast<uint32_t>(offset_));
        return true;
    }

private:
    int32_t offset_, m_;
    bool rice_;
};

// An array stored as a length and its bytes, each with its own codec. If both use the same
// external block, the length lies directly before its bytes.
class ByteArrayLenCodec : public cram_codec {
public:
    std::unique_ptr<cram_codec> len, val;
    void externalIds(std::vector<int>& out) const override {
        if (len) len->externalIds(out);
        if (val) val->externalIds(out);
    }
    bool readInt(CramSliceBlocks&, int32_t&) override { return false; }
    bool readArray(CramSliceBlocks& s, CramBytes& out) override {
        int32_t n;
        // A negative length is refused before the cast, which would turn it into a huge size.
        if (!len->readInt(s, n) || n < 0) return false;
        return val->readBytes(s, static_cast<size_t>(n), out);
    }
};

// An array that ends at a stop byte, which is consumed but not returned. With stop 9, the bytes 65
// 66 9 67 give 65 66, and the next read starts at 67.
class ByteArrayStopCodec : public cram_codec {
public:
    ByteArrayStopCodec(uint8_t stop, int contentId) : stop_(stop), contentId_(contentId) {}
    bool readInt(CramSliceBlocks&, int32_t&) override { return false; }
    bool readArray(CramSliceBlocks& s, CramBytes& out) override {
        cram_block* b = s.external(contentId_);
        if (!b || b->byte > b->data.size()) return false;
        const uint8_t* p = b->data.data() + b->byte;
        const uint8_t* e = b->data.data() + b->data.size();
        const uint8_t* q =
            p < e ? static_cast<const uint8_t*>(memchr(p, stop_, static_cast<size_t>(e - p))) : nullptr;
        // Without a stop byte the read fails; the tail is not returned and the position stays.
        if (!q) return false;
        out.append(p, static_cast<size_t>(q - p));
        b->byte += static_cast<size_t>(q - p) + 1;
        return true;
    }
    int externalId() const override { return contentId_; }

private:
    uint8_t stop_;
    int contentId_;
};

} // namespace

// Reads a codec's id, parameter length and parameters. The decoder sees just those n bytes, so it
// cannot run into the description that follows.
std::unique_ptr<cram_codec> cram_read_codec(CramCursor& in, int version, std::string& err) {
    int32_t id = in.itf8();
    int32_t n = in.itf8();
    if (in.bad || n < 0) {
        err = "corrupted or truncated";
        return nullptr;
    }
    const uint8_t* p = in.take(static_cast<size_t>(n));
    if (!p) {
        err = "corrupted or truncated";
        return nullptr;
    }
    return cram_decoder_init(id, p, static_cast<size_t>(n), version, err);
}

// Builds a decoder from its parameters; null means failure, with the reason in err. Most cases
// only mark bad values in c.bad or leave `codec` null, and the check after the switch turns either
// into an error. Parameter bytes left over are ignored.
std::unique_ptr<cram_codec> cram_decoder_init(int id, const uint8_t* params, size_t n, int version,
                                              std::string& err) {
    CramCursor c(params, n);
    std::unique_ptr<cram_codec> codec;
    switch (id) {
        case CRAM_CODEC_NULL: err = "corrupted or truncated"; return nullptr;
        case CRAM_CODEC_EXTERNAL: codec = std::make_unique<ExternalCodec>(c.itf8()); break;
        case CRAM_CODEC_HUFFMAN: {
            auto h = std::make_unique<HuffmanCodec>();
            int32_t na = c.itf8();
            // A symbol takes at least one byte, so a count above n cannot be genuine and is
            // refused before the vector is allocated.
            if (c.bad || na < 0 || static_cast<size_t>(na) > n) break;
            std::vector<int32_t> syms(static_cast<size_t>(na));
            for (int32_t& s : syms) s = c.itf8();
            int32_t nl = c.itf8();
            if (c.bad || nl != na) break;
            for (int32_t i = 0; i < na; ++i) {
                int32_t l = c.itf8();
                // readInt() tries at most 31 bits, and the codes are kept in 32.
                if (l < 0 || l > 31) c.bad = true;
                h->codes.push_back({syms[static_cast<size_t>(i)], l, 0});
            }
            // An empty alphabet marks a series the writer never uses: reading
            // from it fails.
            if (c.bad) break;
            if (h->codes.empty()) {
                codec = std::move(h);
                break;
            }
            std::stable_sort(h->codes.begin(), h->codes.end(),
                             [](const HuffmanCodec::Code& a, const HuffmanCodec::Code& b) {
                                 return a.len != b.len ? a.len < b.len : a.sym < b.sym;
                             });
            // Codes count upward within a length and shift left when it grows: lengths 1, 2, 2
            // give 0, 10, 11. The sort above is required, since a shorter code after a longer one
            // would make the shift negative.
            uint32_t code = 0;
            int prev = h->codes[0].len;
            for (auto& k : h->codes) {
                code <<= (k.len - prev);
                prev = k.len;
                k.code = code++;
            }
            codec = std::move(h);
            break;
        }
        case CRAM_CODEC_BYTE_ARRAY_LEN: {
            auto b = std::make_unique<ByteArrayLenCodec>();
            // The parameters hold two complete codec descriptions, the length codec first. A
            // failing inner call has already set err, so null is returned directly.
            b->len = cram_read_codec(c, version, err);
            if (b->len) b->val = cram_read_codec(c, version, err);
            if (!b->len || !b->val) return nullptr;
            codec = std::move(b);
            break;
        }
        case CRAM_CODEC_BYTE_ARRAY_STOP: {
            uint8_t stop = c.byte();
            // 1.x stored the block id as a plain 32-bit number.
            int32_t cid = version < cramVersion(2, 0) ? static_cast<int32_t>(c.le32()) : c.itf8();
            codec = std::make_unique<ByteArrayStopCodec>(stop, cid);
            break;
        }
        case CRAM_CODEC_BETA: {
            // Separate declarators are evaluated left to right, so the offset is read first. As
            // arguments of one call, the two reads would have no fixed order.
            int32_t off = c.itf8(), bits = c.itf8();
            if (bits < 0 || bits > 32) c.bad = true;
            codec = std::make_unique<BetaCodec>(off, bits);
            break;
        }
        case CRAM_CODEC_SUBEXP: {
            int32_t off = c.itf8(), k = c.itf8();
            if (k < 0 || k > 31) c.bad = true;
            codec = std::make_unique<SubexpCodec>(off, k);
            break;
        }
        case CRAM_CODEC_GAMMA: codec = std::make_unique<GammaCodec>(c.itf8()); break;
        case CRAM_CODEC_GOLOMB:
        case CRAM_CODEC_GOLOMB_RICE: {
            int32_t off = c.itf8(), m = c.itf8();
            const bool rice = id == CRAM_CODEC_GOLOMB_RICE;
            // The limits differ because m is a shift count for Rice and a divisor for Golomb. The
            // Golomb limit also keeps 1 << b within an int in readInt().
            if (rice ? (m < 0 || m > 31) : (m < 1 || m > (1 << 24))) c.bad = true;
            codec = std::make_unique<GolombCodec>(off, m, rice);
            break;
        }
        default: err = cram_printf("unknown CRAM codec %d", id); return nullptr;
    }
    // Also discards a codec that was already built from parameters marked bad.
    if (!codec || c.bad) {
        err = "corrupted or truncated";
        return nullptr;
    }
    codec->id = id;
    return codec;
}

} // namespace quiravel
