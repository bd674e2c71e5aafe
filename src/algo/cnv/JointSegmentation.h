// The joint segmentation of a tumor: the union of its copy-number segments
// (over targets) and its SNP segments (over heterozygous sites), cut at every
// boundary of either, and the merging of pieces too small to stand alone.
//
// Ties between two equally good neighbours are drawn from the allelic data's
// generator (cnvRandom), so a run repeats exactly.
#pragma once

#include "algo/cnv/AllelicFraction.h"
#include "algo/cnv/JointSegment.h"
#include "algo/cnv/Segments.h"

#include <vector>

namespace quiravel {

// One piece per stretch between consecutive boundaries on a contig, with
// copy-number-only heads and tails of SNP segments and spurious middles
// absorbed into their neighbours; in contig-name and position order.
std::vector<JointSegment> unionSegments(AllelicFraction& data, const Segments& copyNumber);

// Joins every piece with fewer than minWidth targets into a neighbour of its
// contig; returns the list in its new state.
std::vector<JointSegment>& mergeSmallSegments(AllelicFraction& data, std::vector<JointSegment>& list,
                                              int minWidth);

// "contig:start:end".
std::string segmentName(const std::string& contig, uint32_t start, uint32_t end);

} // namespace quiravel
