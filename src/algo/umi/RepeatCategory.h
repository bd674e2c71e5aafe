// Short tandem repeats (units of 1 to 3 bases) in read sequences, each base
// labelled with the category of its repeat unit: 0 none, 1-4 the
// homopolymers A, C, G, T, 5-20 two-base units, 21-84 three-base units (a
// unit and its rotations share a category). Error models may keep separate
// rates inside repeats by category.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace quiravel {

class Read;

struct UMI_RepeatingPatternCategory {
    static int getCategory(const char* unit, int len);
};

// Marks the runs of one unit length that span at least L bases; entries
// already set are kept. The number of entries set.
int mark_tandem_repeats(const char* s, int n, std::vector<unsigned char>* mask, int L, int u);
// Units 1 to U in that order, so shorter units win.
int mark_repeats_up_to_unit(const char* s, int n, std::vector<unsigned char>* mask, int L, int U);
// One mask over reads sharing one alignment (the first read's length).
int mark_reads_repeating(const std::vector<const Read*>& reads, std::vector<unsigned char>& mask, int L,
                         int U);
// The mask of a voted consensus alignment: each consensus position takes
// the smallest category the reads' own bases give it.
int mark_reads_common_repeating(const std::vector<const Read*>& reads,
                                const std::vector<std::pair<int, int>>& clips, int64_t start, int64_t end,
                                int consensusLength, const std::vector<uint8_t>& rawCigar,
                                const std::vector<uint32_t>& cigar, std::vector<unsigned char>& out, int L,
                                int U);

} // namespace quiravel
