// The writing side of the CRAM codecs: value statistics per data series
// (cram_stats), the choice of a codec from them, and the encoders EXTERNAL,
// HUFFMAN, BETA, BYTE_ARRAY_LEN and BYTE_ARRAY_STOP with the serialisation
// of their parameters for the compression header.
//
// Encoders write integers as ITF8 and bytes as they are into an external
// block, or bits into the slice's core block, most significant bit first.
// A value outside a Huffman table fails the call: the table is built from
// the statistics of the very values the container holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/cram_codecs.h"

namespace quiravel {

struct cram_stats {
    int freqs[1024] = {0};
    std::map<int32_t, int> hash; // values outside 0..1023
    int nsamp = 0;
    int nvals = 0;
};

void cram_stats_add(cram_stats& s, int32_t v);
// False (with the message on standard error) when v was never added.
bool cram_stats_del(cram_stats& s, int32_t v);
// The codec id the statistics call for (sets nvals): HUFFMAN for at most
// one distinct value, EXTERNAL for more than 256 values, BETA for more than
// 199 distinct values, else HUFFMAN.
int cram_stats_encoding(cram_stats& s);

// Value kinds an encoder is set up for.
enum : int { E_INT = 1, E_LONG = 2, E_BYTE = 3, E_BYTE_ARRAY = 4, E_BYTE_ARRAY_BLOCK = 5 };

// The bits of a slice's core block.
struct CramBitWriter {
    std::vector<uint8_t> bytes;
    int bit = -1; // next bit within the last byte (7..0); -1: start a new byte
    void put(uint32_t value, int nbits);
    size_t size() const { return bytes.size(); }
};

class cram_encoder {
public:
    int codec = CRAM_CODEC_NULL;
    int kind = E_INT;
    // EXTERNAL and BYTE_ARRAY_STOP: the block id; BYTE_ARRAY_STOP: the stop byte.
    int content_id = 0;
    uint8_t stop = 0;
    // BETA.
    int32_t offset = 0;
    int nbits = 0;
    // HUFFMAN: canonical codes sorted by (length, symbol).
    struct Code {
        int32_t symbol;
        int len;
        uint32_t code;
    };
    std::vector<Code> codes;
    int direct[129]; // symbol + 1 -> index in codes for -1..127, -1 none
    // BYTE_ARRAY_LEN.
    std::unique_ptr<cram_encoder> lenCodec, valCodec;

    // Where the output goes: an external block's data, or the core bits.
    std::vector<uint8_t>* out = nullptr;
    CramBitWriter* core = nullptr;

    bool encodeInt(int32_t v);
    bool encodeByte(uint8_t v);
    bool encodeBytes(const uint8_t* p, size_t n);
    // Serialises id, parameter size and parameters as files of `version`
    // (packed major * 256 + minor) lay them out.
    void store(std::vector<uint8_t>& dst, int version) const;
    // The external ids this encoder writes to (none, one or two).
    void externalIds(std::vector<int>& ids) const;
};

std::unique_ptr<cram_encoder> cram_encoder_external(int contentId, int kind);
std::unique_ptr<cram_encoder> cram_encoder_stop(uint8_t stop, int contentId);
std::unique_ptr<cram_encoder> cram_encoder_beta(int32_t minV, int32_t maxV, int kind);
std::unique_ptr<cram_encoder> cram_encoder_huffman(const cram_stats& s, int kind);
std::unique_ptr<cram_encoder> cram_encoder_len(std::unique_ptr<cram_encoder> len,
                                               std::unique_ptr<cram_encoder> val);
// From statistics: the codec cram_stats_encoding picks (EXTERNAL with
// content id `contentId`); null when the statistics hold no value.
std::unique_ptr<cram_encoder> cram_encoder_init(cram_stats& s, int kind, int contentId);

} // namespace quiravel
