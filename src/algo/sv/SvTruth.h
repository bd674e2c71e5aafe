// A truth set of structural variants for labelling candidates (the training
// export): confident regions from a BED file, merged per contig, and the
// true SVs of a VCF file with their genotypes; and the labelling of
// candidates against them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "algo/sv/SVCandidate.h"

namespace quiravel {

struct TruthSv {
    uint32_t pos = 0; // 0-based
    int32_t end = 0;  // pos + length of REF (or the INFO END of a symbolic record)
    int32_t svlen = 0;
    int32_t gt0 = 0;
    int32_t gt1 = 0;
};

// A kept candidate and its truth bits: 1 in a confident region, 2 a true SV
// nearby and of its shape, 4 of its size too (set with 2).
struct LabelledCandidate {
    SVCandidate cand;
    int32_t truth_flags = 0;
};

struct SvTruth {
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> regions; // per contig, merged
    std::vector<std::vector<TruthSv>> svs;                           // per contig, sorted
    int skippedSymbolic = 0;                                         // symbolic records without SVLEN and END

    // Loads both files; the VCF must be indexed. Reports unknown contigs,
    // filtered records and genotypes it cannot read on standard error.
    // Throws RuntimeError for a file it cannot read.
    void load(const std::string& bed, const std::string& vcf, const std::vector<Contig>& contigs,
              const ContigNameMap& names, int debug);
    // Sorted (start, end) merged in one pass, a joined region keeping the
    // larger end.
    static void mergeRegions(std::vector<std::pair<uint32_t, uint32_t>>& regions);
};

// The candidates (sorted by breakend-0 position) that overlap [start, end):
// from the first that ends after start to the last that begins before end,
// those of filter 0. `hint` is the value the previous query returned.
size_t findOverlappingCandidates(const std::vector<LabelledCandidate>& cands, size_t hint, uint32_t start,
                                 uint32_t end, std::vector<size_t>& out);

// Percentiles of a sorted list as one line on standard error ("NA" for an
// empty list).
void printPercentiles(const std::vector<int32_t>& sorted);

// The size test of the match bit: a candidate's signed size estimate e
// (insertion positive) agrees with a true SV's svlen s.
bool sizesAgree(int32_t e, int32_t s);

} // namespace quiravel
