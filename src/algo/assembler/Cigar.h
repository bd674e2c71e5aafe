// The run-length alignment of one sequence (a read or a haplotype) against
// another (the reference or a haplotype), in the SAM sense. An element packs
// (length << 4) | operation, so lengths have 28 bits; the operations index the
// letters "MIDNSHP=XB". Appending an element with the operation of the last
// one lengthens that element, so cigars built here never hold two neighbours
// of one operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quiravel {

enum CigarOperator : uint32_t { M = 0, I = 1, D = 2, N = 3, S = 4, H = 5, P = 6, EQ = 7, X = 8, B = 9 };

class Cigar : public std::vector<uint32_t> {
public:
    // Two bits per operation: bit 2*op consumes the read, bit 2*op+1 the
    // reference.
    static constexpr uint32_t kConsumes = 0x3C1A7;
    static constexpr const char* kLetters = "MIDNSHP=XB";

    Cigar() = default;
    // Parses "10M2I5M"; equal neighbours merge. Text that does not parse
    // (no digits, a length below 1, an unknown letter, a length at the end)
    // gives an empty cigar.
    explicit Cigar(const std::string& text);

    static CigarOperator getOp(uint32_t e) { return static_cast<CigarOperator>(e & 0xf); }
    static uint32_t getLength(uint32_t e) { return e >> 4; }
    static uint32_t make(uint32_t len, CigarOperator op) { return (len << 4) | op; }
    static bool consumesRead(CigarOperator op) { return (kConsumes >> (2 * op)) & 1; }
    static bool consumesReference(CigarOperator op) { return (kConsumes >> (2 * op + 1)) & 1; }

    // Lengthens the last element when it has operation op, else appends.
    void add(int length, CigarOperator op);

    std::string toString() const;
    int getReadLength() const;
    int getReferenceLength() const;
};

// Keeps the part of `cigar` that covers the read positions [start, end).
// Deletions bordering the range stay; an N, H, P or B before `end` is a
// programming error that stops the process.
void trimCigar(Cigar& cigar, int start, int end);

} // namespace quiravel
