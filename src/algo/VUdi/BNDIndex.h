// A candidate link between two soft-clip breakends (a breakend pair found
// by junction k-mers, or an insertion pair of neighbouring records), and
// the read-pair search ranges built from such links.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

struct PointMtStruct;

struct BNDIndex {
    std::string seq1, seq2; // inserted sequence as read from end1's and end2's side
    PointMtStruct* end1 = nullptr;
    PointMtStruct* end2 = nullptr;
    int32_t contig1 = 0, contig2 = 0;
    uint32_t pos1 = 0, pos2 = 0;
    int32_t shift = 0;
    // Breakend pairs: backward and forward match extents, then tumor and
    // normal read pairs. Insertion pairs: tumor then normal reads per side.
    uint32_t count1 = 0, count2 = 0, count3 = 0, count4 = 0;
};

// One read-pair search range; the range start is its key in the index.
struct RPRangeStruct {
    uint32_t end = 0;
    uint32_t mateLo = 0, mateHi = 0;
    BNDIndex* target = nullptr;
};

// Read type (0 opposite strands, 1 same strand, 2 mate unmapped) x strand
// (0 for an "L" end, 1 for "R") x contig index x range start.
struct RPRangeIndex {
    std::map<int32_t, std::map<uint32_t, std::vector<RPRangeStruct>>> maps[3][2];
};

// Candidates by contig of end1, then a key: end1's index in its list for
// the breakend pairs of the pairing stage, the first record's index for
// insertion pairs, end1's position for the read-pair stage's links. The
// resolution phases only walk the map, so the key sets the order in which
// candidates are written and claim their breakends. The lists own their
// links.
using BNDMap = std::map<std::string, std::map<uint32_t, std::vector<std::unique_ptr<BNDIndex>>>>;

} // namespace quiravel
