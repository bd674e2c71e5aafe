// Clipping a BAM record to a range of its query bases, for primer trimming:
// the bases outside the range become soft clips (mode 1) or hard clips
// (mode 2), and the CIGAR, position, end and tags follow.
#pragma once

#include "readdata/bam/BamRecord.h"

namespace quiravel {

constexpr int kTrimNone = 0;
constexpr int kTrimSoft = 1;
constexpr int kTrimHard = 2;

// Keeps query bases [qs, qe) aligned (0 <= qs <= qe <= query length, which
// the caller guarantees). Clip operations the record already has stay: a
// leading or trailing hard clip is kept outside the new clips, so the CIGAR
// still accounts for every base of the original read. A deletion or skip
// that would follow the new leading clip is dropped and the position moved
// past it. NM and MD no longer describe the alignment and are removed; in
// hard mode BI, BD and OQ are cut to the kept bases. The mate's fields are
// not touched (its mate position and template length may go stale). A record
// left without an aligned base is unmapped in place instead.
//
// True when nothing had to change or the record was rewritten; when it was
// unmapped, true in soft mode and false in hard mode.
bool bam1_trim(bam1_t* b, int qs, int qe, int mode);

// Turns the record into an unmapped one in place: flag 0x4 set and 0x2
// cleared, mapping quality 0, no CIGAR, end one past the position and the
// bin of that base; contig, position, mate fields, bases, qualities and tags
// stay.
void bam1_unmap(bam1_t* b);

} // namespace quiravel
