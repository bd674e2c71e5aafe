// Precomputed genotype log10 likelihoods of observed bases, the tables the
// pileup caller adds up per position and sample.
//
// A row holds, for every genotype of `ploidy` copies over the four bases
// "ACGT" (in genotype order, GenotypeIndex), the log10 likelihood of one
// observation: a single base at a quality (1,024 rows: 4 x quality + base),
// or, for diploids only, the two bases of overlapping mates that read the
// same fragment, each at its own quality (1,048,576 rows: 4096 x q1 + 16 x
// q2 + 4 x b1 + b2; quality 0 marks a mate base that is not used). Rows have
// an even length, padded with one 0 when the genotype count is odd, and start
// on 16-byte boundaries, so they can be added two doubles at a time with no
// logarithm at run time. Built once on the main thread; read-only and shared
// by every engine afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/AcgtCode.h"

namespace quiravel {

// Base letter to base index: "ACGT" to 0..3, every other byte (lower case and
// N included) to 4.
inline constexpr const std::array<uint8_t, 256>& baseIndex = kAcgtCodesUpper;
// Base index to base letter.
extern const char baseLetters[5]; // "ACGT"

class GenotypeLookup {
public:
    // Builds the tables for `ploidy` (at least 1); the quality settings are
    // kept for the engines. Replaces any earlier tables. Throws
    // std::bad_alloc when the block cannot be had.
    void init(int ploidy, int minBaseQual, int capBaseQual);

    // The row of one base of quality q (0..255) and base index b (0..3).
    const double* single(int q, int b) const { return values_.get() + size_t(4 * q + b) * genotypeCount; }
    // The row of two mate bases; null unless the ploidy is 2.
    const double* pair(int q1, int q2, int b1, int b2) const {
        if (!hasPairs_) return nullptr;
        return values_.get() +
               (size_t(1024) + 4096 * size_t(q1) + 16 * size_t(q2) + 4 * b1 + b2) * genotypeCount;
    }
    bool hasPairRows() const { return hasPairs_; }

    // The number of genotypes of `ploidy` copies over four bases, rounded up
    // to an even row length.
    static int rowLength(int ploidy);

    int32_t ploidy = 0;
    int32_t genotypeCount = 0;
    int32_t minBaseQual = 0;
    int32_t capBaseQual = 0;

private:
    struct Free {
        void operator()(double* p) const { std::free(p); }
    };
    std::unique_ptr<double[], Free> values_;
    bool hasPairs_ = false;
};

} // namespace quiravel
