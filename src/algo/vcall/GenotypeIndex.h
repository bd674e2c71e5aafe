// Genotypes as allele-count vectors and their position in the VCF genotype
// order.
//
// A genotype over n alleles (allele 0 the reference) and ploidy P is a
// vector of n non-negative counts summing to P. Its index in the order that
// VCF defines for GL and PL (diploid: 0/0, 0/1, 1/1, 0/2, 1/2, 2/2, ...) is,
// for the sorted alleles a1 <= ... <= aP, the sum over m of
// binom(am + m - 1, m). A small value class, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quiravel {

class GenotypeIndex {
public:
    // The first genotype of `alleles` alleles and `ploidy`: every copy on
    // the reference (index 0; -1 when ploidy is 0).
    GenotypeIndex(size_t alleles, int ploidy);

    // Sets allele a's count (c >= 0) and marks the index for recalc().
    void set(size_t a, int c);
    // Ploidy = the sum of the counts; the genotype's index (-1 when the
    // ploidy is 0).
    void recalc();
    // Steps to the next genotype of the same ploidy in genotype order; false
    // (counts cleared, index -1) after the last one.
    bool next();

    // binom(alleles - 1 + ploidy, ploidy) in integer arithmetic.
    static int64_t count(int alleles, int ploidy);
    // The index of the genotype made of these allele numbers (any order).
    static int64_t indexOf(std::vector<int> alleles);

    int32_t index = -1;
    int32_t ploidy = 0;
    std::vector<int> counts;
};

} // namespace quiravel
