// The NM and MD tags of an aligned record, computed from the reference: the
// edit distance (mismatched aligned bases plus inserted and deleted bases)
// and the string of matching runs, mismatched reference letters and "^"
// deletions. Algorithms that move or re-cigar a read refresh both with one
// call, so every rewritten record agrees with the reference it was moved on.
#pragma once

#include <cstdint>
#include <string>

#include "readdata/bam/BamRecord.h"
#include "readdata/io/Locus.h"

namespace quiravel {

struct AlignmentTags {
    int32_t nm = 0;
    std::string md;
};

// NM and MD of the alignment `cigar` (nops operations) of `bases` (the
// read's letters) starting at reference position `pos`, with `ref` holding
// the reference from `refStart`; the reference must cover the alignment.
// Letters are compared without regard to case; N in the read or the
// reference is a mismatch like any other difference. `cigar` may point into
// a record's data at any alignment.
AlignmentTags computeAlignmentTags(const uint32_t* cigar, int nops, const char* bases, Locus pos,
                                   const char* ref, Locus refStart);

// Computes both for the record `b` and writes them (NM as type i, MD as
// type Z), replacing earlier values. 0, or -1 when the record could not grow.
int refreshAlignmentTags(bam1_t* b, const char* ref, Locus refStart);

} // namespace quiravel
