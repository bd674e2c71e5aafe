// Cleaning of a region's read clips before assembly and calling, for the
// caller switches that ask for it:
//
// - clipStrErrors cuts the part of a clip that the sequencer read after a
//   homopolymer run of the reference (ten or more equal bases) when that
//   part carries several high-quality mismatches: errors of the chemistry
//   after a long run of one base, which would otherwise seed false alleles;
// - trimLargeInserts shortens long soft clips and cuts long insertions out
//   of the clips, so that a read with a large insertion becomes two clips
//   that each keep a short stub of the inserted bases.
//
// Both change the clips in place and leave the vector sorted by
// ReadClip::less. Neither owns or changes a read.
#pragma once

#include <vector>

#include "algo/vcall/HaplotyperParam.h"
#include "readdata/io/Locus.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

// `ref` holds the reference bases from `refStart`; `vars`, when given, is
// the region's allele map: an allele at or next to a cut protects the clip.
// Clips must not be linked to their mates yet.
void clipStrErrors(std::vector<ReadClip>& clips, int minErrors, int minQual,
                   const std::vector<unsigned char>& ref, Locus refStart, const VarMap* vars);

// Soft clips longer than `half` keep `half` clipped bases; an insertion
// longer than 2 * half splits the clip in two, each side keeping `half`
// inserted bases. A clip that changed loses its mate overlap on both sides
// (its query offsets no longer match the overlap); the other mate links
// follow their clips through the new order.
void trimLargeInserts(std::vector<ReadClip>& clips, int half);

} // namespace quiravel
