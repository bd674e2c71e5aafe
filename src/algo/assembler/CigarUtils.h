// Cigar algorithms of the haplotype code: projecting a read's cigar through
// its haplotype's cigar onto the reference, moving indels to their leftmost
// equivalent place, and the haplotype-to-reference cigar step that the
// assemblers run on every candidate (alignToReference, alignAllToReference).
// The scoring and the N pads of that step are process-wide constants, built
// before main and only read afterwards, from any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/SmithWaterman.h"

namespace quiravel {

class CigarUtils {
public:
    // Match 200, mismatch -150, gap open -260, gap extend -11: haplotype to
    // reference, and reads to haplotypes in the callers.
    static const SMITHWATERMAN::Parameters swParameters;
    // Ten N, placed around both sequences of a haplotype alignment.
    static const std::string padBases;

    // The read's cigar against the reference, appended to `out` (expected
    // empty), from its cigar against a haplotype that starts at haplotype
    // position `start` and the haplotype's cigar against the reference.
    // Returns the reference offset of the read's first aligned base, counted
    // from the haplotype cigar's first reference position.
    static int projectCigar(const Cigar& readCigar, const Cigar& hapCigar, Cigar& out, int start);

    // Moves each indel left within the M element directly before it, while
    // the shifted bases stay equal (for insertions with checkReference, also
    // equal to the reference). `out` may be `cigar` itself. The caller
    // guarantees the cigar fits the bases from refIndex and readIndex.
    static void leftAlignCigarSequentially(const Cigar& cigar, const char* ref, int refLen, const char* read,
                                           int readLen, int refIndex, int readIndex, Cigar& out,
                                           bool checkReference);
};

bool cigarHasNOp(const Cigar& cigar);

// The cigar of `seq` against the whole reference window, left-aligned.
// False when no acceptable alignment exists (the output is then not
// meaningful).
bool alignToReference(const char* ref, int refLen, const char* seq, int seqLen, Cigar& out);

// From this many sequences on, alignAllToReference aligns them as one
// prepared batch.
constexpr size_t kAlignBatchMinimum = 16;

// One cigar per (bases, length) pair, in order; an empty cigar where no
// acceptable alignment exists. Fewer than kAlignBatchMinimum sequences are
// aligned one by one with alignToReference; from that many on they are
// aligned as one prepared batch in sorted order.
std::vector<Cigar> alignAllToReference(const char* ref, int refLen,
                                       const std::vector<std::pair<const char*, int>>& seqs);

} // namespace quiravel
