// Observations of a UMI family against its own consensus alignment: each
// read base (or indel state) is placed on a consensus position, and the
// error model's likelihood of every observation multiplies that position's
// likelihood row. Overlapping mates (the first two reads share a name) are
// taken two by two and judged together where both cover a position.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "algo/umi/FamilyAlignment.h"
#include "algo/umi/UMIErrorModel.h"

namespace quiravel {

class Read;

namespace UMI_MODEL {

// Locus statistics of the error-model training; the consensus passes none.
class LocusAlleleCount;

// Likelihood rows of the consensus positions: `dim` doubles per position,
// set to 1.0 by the caller; counts of the same shape (or null).
void collect_family_base_data(const RepAwareErrorModel& model, int minBaseQual,
                              const std::vector<const Read*>& reads,
                              const std::vector<const double*>* readLikelihoods,
                              const std::vector<std::pair<int, int>>& clips, int64_t start, int64_t end,
                              int consensusLength, const std::vector<uint8_t>& rawCigar,
                              const std::vector<uint32_t>& cigar, double* rows, uint32_t* counts,
                              LocusAlleleCount* lac, bool skipSoftClips);
// Rows and counts of the gaps: consensusLength + 1 rows, row 0 before the
// first consensus base.
void collect_family_indel_data(const RepAwareErrorModel& model, const std::vector<const Read*>& reads,
                               const std::vector<const double*>* readLikelihoods,
                               const std::vector<std::pair<int, int>>& clips, int64_t start, int64_t end,
                               int consensusLength, const std::vector<uint8_t>& rawCigar,
                               const std::vector<uint32_t>& cigar, double* rows, uint32_t* counts,
                               LocusAlleleCount* lac, bool skipCoordEnd);
// Reads sharing one alignment: read offset i is consensus position i.
void collect_family_base_data_by_offset(const RepAwareErrorModel& model, int minBaseQual,
                                        const std::vector<const Read*>& reads, double* rows,
                                        uint32_t* counts);

// The indel annotation of one read, printed when debug_bibd is set.
void dumpIndelAnnotation(const Read& read, const std::vector<std::pair<int32_t, int32_t>>& marks);

} // namespace UMI_MODEL
} // namespace quiravel
