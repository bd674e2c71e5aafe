// Helpers of UMI consensus on single alignment records: the cigar as text,
// the overlap of two mates, a record order, the lengths of soft clips, and
// the repair of a template's mate fields after its consensus records were
// built.
#pragma once

#include <cstdint>
#include <string>

#include "readdata/bam/BamRecord.h"

namespace quiravel {

class Read;

// "%u%c" per operation; empty without operations.
std::string bam_cigar_string(const bam1_t* b);
// Same contig, both mapped, and at least one shared reference base.
bool reads_overlap(const Read& a, const Read& b);
// The full record order (core fields, cigar, bases, qualities, tags).
bool bam_record_less(const bam1_t* a, const bam1_t* b);
// Soft-clip lengths at both ends (hard clips passed over) with the index of
// the S operation next to the aligned part on each side; true when any.
bool get_soft_clip_lengths(const uint32_t* cigar, int n, int& lead, int& trail, int* leadIndex = nullptr,
                           int* trailIndex = nullptr);
bool bam_soft_clip_lengths(const bam1_t* b, int& lead, int& trail, int* leadIndex = nullptr,
                           int* trailIndex = nullptr);
// Makes the primary first and second reads of one template agree: mate
// contig, position, unmapped and reverse flags, insert size, and the MC,
// MQ, Q2 and R2 tags the records already carry. An unmapped read moves to
// its mapped mate.
void fix_mate_info(bam1_t** records, int count);

} // namespace quiravel
