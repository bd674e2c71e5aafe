// The CRAM codecs that turn a data series back into values: EXTERNAL (bytes
// and ITF8 integers from an external block), HUFFMAN, BETA, SUBEXP, GAMMA,
// GOLOMB and GOLOMB_RICE (bits of the core block), BYTE_ARRAY_LEN and
// BYTE_ARRAY_STOP (byte arrays).
//
// A codec is built from the parameters of a compression header and reads the
// blocks of one slice. Every read is bounded: past the end of a block, a code
// no symbol owns, or a kind of value the codec cannot produce fails the call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/cram_io.h"

namespace quiravel {

// The blocks of the slice being decoded: the core block and the external
// blocks looked up by content id.
struct CramSliceBlocks {
    cram_block* core = nullptr;
    std::vector<cram_block>* blocks = nullptr;
    // Blocks of content ids 0..1023 looked up directly (null: none); other
    // ids are searched.
    std::vector<cram_block*> byId;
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
    virtual bool readBytes(CramSliceBlocks& s, size_t n, std::vector<uint8_t>& out);
    // One byte array appended to out (the byte-array codecs only).
    virtual bool readArray(CramSliceBlocks& s, std::vector<uint8_t>& out);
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
