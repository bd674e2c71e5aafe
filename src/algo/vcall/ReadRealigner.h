// Realignment of a region's reads onto the reference through their best
// haplotype: each read of a clip range is aligned to the haplotype that
// explains it best (Smith-Waterman), the alignment is carried through the
// haplotype's own alignment to the reference, its indels are left-aligned,
// and the clip's read is replaced by a new RealignedRead.
//
// Ownership: every clip of the range that was realigned refers afterwards
// to a new RealignedRead that the clip vector's owner deletes; the clip's
// previous read is untouched. Calls for disjoint clip ranges of one region
// may run at the same time on different threads; nothing is locked.
#pragma once

#include <vector>

#include "readdata/reads/ReadClip.h"

namespace quiravel {

class Haplotype;

// How a caller wants its reads realigned; the defaults are the germline
// caller's.
struct RealignRule {
    // Best haplotype: values within 0.0001 do not displace the first best,
    // and among haplotypes within 0.2 of the best (when the runner-up is)
    // the simplest wins (reference mark plus one less its CIGAR elements).
    bool preferSimple = false;
    // Left-align only a CIGAR with exactly one indel, checking the
    // reference; otherwise every CIGAR, unchecked.
    bool leftAlignSingleIndel = false;
    // The read bases outside the clip become hard clips of the new CIGAR
    // (a leading deletion is dropped first).
    bool hardClipEnds = false;
    // A first or last insertion of the new CIGAR becomes a soft clip.
    bool trimEndInsertions = true;
};

// Likelihoods: row-major, one row per clip, one column per haplotype; a
// NaN first cell skips the row. Debug bit value 16 checks the CIGARs'
// read lengths.
void realignReadChunk(const std::vector<const Haplotype*>& haplotypes, const std::vector<double>& likelihoods,
                      const Haplotype* refHaplotype, std::vector<ReadClip>& clips, unsigned first,
                      unsigned last, int debugLevel, const RealignRule& rule = RealignRule());
// Where the read lies in the haplotype base for base, when it does so at
// exactly one place and holds only A, C, G and T; -1 otherwise. Such a
// read's best local alignment is that placement without a gap (any other
// alignment scores lower), so realignment takes it without the dynamic
// programme.
int exactPlacement(const char* hap, int hapLen, const char* read, int len);
// The column realignment takes for one likelihood row under `rule`.
int bestHaplotype(const std::vector<const Haplotype*>& haplotypes, const double* row,
                  const RealignRule& rule);

} // namespace quiravel
