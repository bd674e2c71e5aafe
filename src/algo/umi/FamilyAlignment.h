// The voted alignment of a UMI family whose reads do not share one
// alignment: every reference column of the family's window is tallied
// (aligned, deleted, soft-clipped) with every insertion, each column is
// decided by vote and insertions are selected, and the decisions become the
// consensus cigar. The consensus caller and the error-model training use
// the same three steps.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace quiravel {

class Read;

struct InsertionSupport {
    int32_t read1 = 0; // reads flagged first-of-pair
    int32_t other = 0;
};

// Column operations: 0 aligned (M), 2 deleted (D), 4 soft-clipped (S); 255
// undecided while the vote runs.
constexpr uint8_t kColM = 0, kColD = 2, kColS = 4, kColUndecided = 255;

struct ColumnCount {
    int32_t aligned = 0, deleted = 0, clipped = 0;
    int32_t depth() const { return aligned + deleted + clipped; }
};

// Key of an insertion: the reference position of the base that follows it,
// and its length.
using InsertionKey = std::pair<int64_t, int32_t>;

struct FamilyColumns {
    std::vector<ColumnCount> counts;
    std::map<InsertionKey, InsertionSupport> insertions;
    std::vector<uint8_t> rawCigar;
    std::set<InsertionKey> selected;
};

void count_family_columns(const std::vector<const Read*>& reads,
                          const std::vector<std::pair<int, int>>& clips, int64_t start, int64_t end,
                          std::vector<ColumnCount>& counts,
                          std::map<InsertionKey, InsertionSupport>& insertions);
// Decides the columns, narrows [start, end) by undecided and deleted columns
// at both ends, and selects insertions.
void call_family_columns(const std::vector<const Read*>& reads, const std::vector<ColumnCount>& counts,
                         const std::map<InsertionKey, InsertionSupport>& insertions, int64_t& start,
                         int64_t& end, std::vector<uint8_t>& ops, std::set<InsertionKey>& selected);
// Removes the runs of `value` at both ends of ops, moving start and end.
void trim_column_ops(int64_t& start, int64_t& end, std::vector<uint8_t>& ops, uint8_t value);
void build_family_cigar(const std::vector<uint8_t>& ops, const std::set<InsertionKey>& selected,
                        int64_t start, int64_t end, std::vector<uint32_t>& cigar, int first = 0);
// The summed lengths of the query-consuming operations.
int cigar_query_length(const std::vector<uint32_t>& cigar);
// Runs the three steps over the family: the window from the reads' clipped
// extents (clips filled), narrowed to [lo, hi], then voted.
void vote_family_alignment(const std::vector<const Read*>& reads, int64_t lo, int64_t hi,
                           std::vector<std::pair<int, int>>& clips, FamilyColumns& cols, int64_t& start,
                           int64_t& end, std::vector<uint32_t>& cigar);

} // namespace quiravel
