// Seeding of the read-pair stage: three seed k-mers per breakend and the
// index through which a read finds the breakends within reach of it. The
// index keys each breakend by its position shifted by its orientation's
// reach (499 for 'L', 19 otherwise), so that breakends near a read are an
// ordered-map range query, and a run of equal keys is one index entry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/VUdi/DetectSomaticSV.h"

namespace quiravel {

// Key -> {list number of the first breakend with the key, how many follow}.
using BreakendKeyMap = std::map<uint32_t, std::pair<uint32_t, uint16_t>>;

struct BreakendIndex {
    // [0] orientation 'L', [1] the others; one key map per contig index.
    std::vector<BreakendKeyMap> slots[2];
    std::vector<const PointMtStruct*> list; // seeding order
};

// The k-mer size: the smaller of the minimum overlap and twice the side
// match, rounded down to a multiple of 4, at most 32.
int pairKmerSize(uint32_t minOverlap, uint32_t sideMatch);

// The index key of a breakend.
inline uint32_t breakendKey(const PointMtStruct& b) {
    return b.pos + (b.orient == 'L' ? 499u : 19u);
}

// Seeds the breakends with rct at least minSeedSupport and at least k bases
// (seedOffset, firstKmer, junctionKmer, lastKmer) and indexes them. Contigs
// missing from contigNumbers are skipped; each contig's breakends must come
// in position order.
void SeedBreakends(RecordMap& breakends, const std::map<std::string, int>& contigNumbers,
                   uint32_t minSeedSupport, int k, BreakendIndex& out);

// The entries of `keys` in [max(pos + 1, lo), min(hi, pos + distance + 1));
// false when there is none.
bool FindBreakendsNear(const BreakendKeyMap& keys, uint32_t pos, uint32_t lo, uint32_t hi, uint32_t distance,
                       BreakendKeyMap::const_iterator& first, BreakendKeyMap::const_iterator& last);
// Whether `keys` holds a key in [lo, hi).
bool HasBreakendNear(const BreakendKeyMap& keys, uint32_t lo, uint32_t hi);

} // namespace quiravel
