// Packed 2-bit sequences of the structural-variant detection stage.
//
// Bases A = 0, C = 1, G = 2, T = 3 (the complement of a code is 3 minus it),
// 32 to a 64-bit word, base i in bits 2(i mod 32) and 2(i mod 32) + 1 of word
// i / 32, the bits after the last base zero. A breakpoint record stores its
// clipped bases (the head) then its anchored bases (the tail) with the
// junction at base headLen: as read for an "L" record, each part
// reverse-complemented by itself for an "R" record, so that in either
// orientation the head is the clipped side. Words come from a pool of large
// blocks, so a record costs no allocation of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quiravel {

using BASE_BIN_TYPE = uint64_t;
constexpr int BASE_PER_DATA = 32;

// Blocks of words handed out front to back; released with the pool.
class WordPool {
public:
    explicit WordPool(size_t blockWords = 0x20000) : blockWords_(blockWords) {}
    // n zeroed words that never straddle two blocks.
    BASE_BIN_TYPE* take(size_t n);
    size_t blocks() const { return blocks_.size(); }

private:
    size_t blockWords_;
    std::vector<std::unique_ptr<BASE_BIN_TYPE[]>> blocks_;
    size_t used_ = 0; // words used in the last block
};

// The packed sequence of one record and the fields that describe it.
struct PackedSeq {
    const BASE_BIN_TYPE* seq = nullptr;
    uint16_t tailLen = 0;
    uint16_t headLen = 0;
    char orient = 'L';
};

// Packs the clipped sequence and the anchor of a record whose orient is set.
// A letter other than A, C, G, T prints "Invalid base X" and is stored as A,
// leaving every other base its own code.
void packPointMt(PackedSeq& r, const std::string& clip, const std::string& anchor, WordPool& pool);
std::string decodeHead(const PackedSeq& r);
std::string decodeTail(const PackedSeq& r);
char junctionAnchorBase(const PackedSeq& r);

// The table of 8-base reverse complements (built before main).
const uint16_t* revComp2BitTable();
// Writes the word-wise reverse complement of r's sequence into out (room
// for ceil(n / 32) words), sets n, and returns the index from each k-mer of
// the reverse complement to its start positions (decreasing).
std::unordered_map<uint64_t, std::vector<int32_t>> revCompKmerIndex(const PackedSeq& r, int k,
                                                                    BASE_BIN_TYPE* out, int& n);

char complementBase(char c);
std::string reverseComplement(const std::string& s);

} // namespace quiravel
