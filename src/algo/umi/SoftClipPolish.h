// Soft-clip polishing: moves the boundary between a record's soft clips and
// its aligned part to where the reference supports it, and optionally
// aligns clips shorter than a minimum. The record is changed in place; the
// reference is a window of text [wstart, wend) on the record's contig, in
// the same case as the decoded bases.
#pragma once

#include <cstdint>

#include "readdata/bam/BamRecord.h"

namespace quiravel {

// True when the cigar changed (pos, cigar, data length and cached end
// updated). A minimum of 0 or 1 means none.
bool polish_soft_clip(bam1_t* b, const char* ref, int64_t wstart, int64_t wend, int minClip);
// Only tests whether a boundary would move and, with debug_polish_sc set,
// prints the picture; the record is unchanged. Always true.
bool report_soft_clip_boundary(bam1_t* b, const char* ref, int64_t wstart, int64_t wend);
// The three-line picture: cigar row, sequence row, reference row.
int format_alignment_view(char* buf, int room, const uint32_t* cigar, int n, const char* bases,
                          int64_t vstart, int64_t vend, const char* ref, int64_t wstart, int64_t wend);
// One row: mode 1 the cigar ('*' aligned, '~' clipped, '-' deleted), mode 0
// the read bases; insertions are not shown.
int format_alignment_row(char* buf, int room, const uint32_t* cigar, int n, const char* bases, int mode);

} // namespace quiravel
