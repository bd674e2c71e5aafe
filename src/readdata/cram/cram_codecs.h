// The CRAM codecs that turn a data series back into values: EXTERNAL (bytes
// and ITF8 integers from an external block), HUFFMAN, BETA, SUBEXP, GAMMA,
// GOLOMB and GOLOMB_RICE (bits of the core block), BYTE_ARRAY_LEN and
// BYTE_ARRAY_STOP (byte arrays).
//
// A codec is built from the parameters of a compression header and reads the
// blocks of one slice. Every read is bounded: past the end of a block, a code
// no symbol owns, or a kind of value the codec cannot produce fails the call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readdata/cram/cram_io.h"

namespace quiravel {

// The blocks of the slice being decoded: the core block and the external
// blocks looked up by content id.
struct CramSliceBlocks {
    cram_block* core = nullptr;
    std::vector<cram_block>* blocks = nullptr;
    // Blocks of content ids 0..1023 looked up directly (null: none); other
    // ids (tag blocks are keyed by their tag) are searched among `wide`.
    std::vector<cram_block*> byId;
    std::vector<std::pair<int, cram_block*>> wide;
    // Inline: the codecs look a block up for every value they read.
    cram_block* external(int id) const {
        if (id >= 0 && static_cast<size_t>(id) < byId.size()) return byId[static_cast<size_t>(id)];
        return externalSearch(id);
    }
    // The search for an id beyond byId's range.
    cram_block* externalSearch(int id) const;
    // Fills byId from blocks.
    void index();
};

// Bytes a record is decoded into, kept from record to record: appending
// neither value-initialises the room nor moves what is there, except when
// the buffer grows.
class CramBytes {
public:
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    uint8_t* data() { return buf_.data(); }
    const uint8_t* data() const { return buf_.data(); }
    uint8_t& operator[](size_t i) { return buf_[i]; }
    uint8_t operator[](size_t i) const { return buf_[i]; }
    void clear() { n_ = 0; }
    // k more bytes at the end, their values unset; where they start.
    uint8_t* extend(size_t k) {
        if (buf_.size() - n_ < k) grow(k);
        uint8_t* p = buf_.data() + n_;
        n_ += k;
        return p;
    }
    void append(const void* p, size_t k) {
        if (k) memcpy(extend(k), p, k);
    }
    void push_back(uint8_t v) { *extend(1) = v; }

private:
    void grow(size_t k) { buf_.resize(std::max<size_t>(2 * buf_.size(), n_ + k + 256)); }
    std::vector<uint8_t> buf_;
    size_t n_ = 0;
};

enum : int {
    CRAM_CODEC_NULL = 0,
    CRAM_CODEC_EXTERNAL = 1,
    CRAM_CODEC_GOLOMB = 2,
    CRAM_CODEC_HUFFMAN = 3,
    CRAM_CODEC_BYTE_ARRAY_LEN = 4,
    CRAM_CODEC_BYTE_ARRAY_STOP = 5,
    CRAM_CODEC_BETA = 6,
    CRAM_CODEC_SUBEXP = 7,
    CRAM_CODEC_GOLOMB_RICE = 8,
    CRAM_CODEC_GAMMA = 9
};

class cram_codec {
public:
    virtual ~cram_codec() = default;
    // One integer value.
    virtual bool readInt(CramSliceBlocks& s, int32_t& v) = 0;
    // n single-byte values appended to out.
    virtual bool readBytes(CramSliceBlocks& s, size_t n, CramBytes& out);
    // n single-byte values into out[0..n), for callers that hold the room.
    virtual bool readBytesTo(CramSliceBlocks& s, size_t n, uint8_t* out);
    // n single-byte values where they lie in their block, valid while the
    // slice's blocks are; null when this codec does not keep its values as
    // bytes of a block or fewer than n are left (nothing is then read).
    virtual const uint8_t* readSpan(CramSliceBlocks&, size_t) { return nullptr; }
    // One byte array appended to out (the byte-array codecs only).
    virtual bool readArray(CramSliceBlocks& s, CramBytes& out);
    // n integer values into out[0..n), in one call.
    virtual bool readInts(CramSliceBlocks& s, size_t n, int32_t* out);
    // The external block this codec reads from (-1: the core block or none).
    virtual int externalId() const { return -1; }
    // Every external block this codec and its sub-codecs read from.
    virtual void externalIds(std::vector<int>& out) const {
        if (externalId() >= 0) out.push_back(externalId());
    }

    int id = 0;
};

// Builds a decoder from its id and parameter bytes; null with a message for
// an unknown id or damaged parameters.
std::unique_ptr<cram_codec> cram_decoder_init(int id, const uint8_t* params, size_t n, int version,
                                              std::string& err);

// Reads one codec description (id, parameter length, parameters) from a
// cursor and builds its decoder.
std::unique_ptr<cram_codec> cram_read_codec(CramCursor& in, int version, std::string& err);

} // namespace quiravel
