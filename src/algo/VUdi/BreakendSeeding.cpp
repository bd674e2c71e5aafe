/*
 * Gives each usable breakend three seed k-mers and enters it in ordered maps by orientation and
 * contig, which the two range queries then search. The index stores pointers into the caller's
 * record vectors, so those must not be resized or freed while it is in use.
 */
#include "algo/VUdi/BreakendSeeding.h"

#include <algorithm>

#include "algo/VUdi/BreakendJunction.h"
#include "base/Check.h"

namespace quiravel {

// For an overlap of 40 and a side match of 7 this is min(40, 14) = 14, rounded down to 12. Inputs
// that give less than 4 yield 0, and SeedBreakends then indexes nothing.
int pairKmerSize(uint32_t minOverlap, uint32_t sideMatch) {
    const uint64_t k = std::min<uint64_t>(minOverlap, 2ull * sideMatch) / 4 * 4;
    return static_cast<int>(std::min<uint64_t>(k, 32));
}

void SeedBreakends(RecordMap& breakends, const std::map<std::string, int>& contigNumbers,
                   uint32_t minSeedSupport, int k, BreakendIndex& out) {
    for (auto& slot : out.slots) slot.assign(contigNumbers.size(), BreakendKeyMap());
    out.list.clear();
    for (auto& contig : breakends) {
        const auto number = contigNumbers.find(contig.first);
        if (number == contigNumbers.end()) continue;
        const size_t c = static_cast<size_t>(number->second);
        if (c >= contigNumbers.size()) continue;
        uint32_t lastKey[2] = {0, 0};
        for (PointMtStruct& b : contig.second) {
            const int len = b.headLen + b.tailLen;
            if (b.rct < minSeedSupport || len < k || k <= 0) continue;
            // Centres the middle seed on the junction: headLen 30 and k 20 give offset 20, ten
            // bases on each side. When the head is no longer than k / 2, the first k-mer stands
            // in.
            b.seedOffset = static_cast<int16_t>(b.headLen - k / 2);
            b.firstKmer = packedKmer(b.seq, 0, k);
            b.junctionKmer = b.seedOffset > 0 ? packedKmer(b.seq, b.seedOffset, k) : b.firstKmer;
            b.lastKmer = packedKmer(b.seq, len - k, k);
            const int o = b.orient == 'L' ? 0 : 1;
            const uint32_t key = breakendKey(b);
            // The driver loads each contig's breakends in position order.
            QV_CHECK(key >= lastKey[o]);
            // A new key opens an entry at the current end of the list, and repeats only raise its
            // count. Keys include a shift of at least 19, so the first one exceeds the initial 0.
            if (key > lastKey[o]) {
                out.slots[o][c][key] = {static_cast<uint32_t>(out.list.size()), 1};
                lastKey[o] = key;
            } else {
                ++out.slots[o][c][key].second;
            }
            out.list.push_back(&b);
        }
    }
}

bool FindBreakendsNear(const BreakendKeyMap& keys, uint32_t pos, uint32_t lo, uint32_t hi, uint32_t distance,
                       BreakendKeyMap::const_iterator& first, BreakendKeyMap::const_iterator& last) {
    // The sums are done in 64 bits so that a pos near the 32-bit limit cannot wrap. For pos 1000,
    // distance 520 and wide bounds the keys are 1001 to 1520.
    const uint64_t from = std::max<uint64_t>(static_cast<uint64_t>(pos) + 1, lo);
    const uint64_t to = std::min<uint64_t>(hi, static_cast<uint64_t>(pos) + distance + 1);
    first = last = keys.end();
    if (from >= to) return false;
    first = keys.lower_bound(static_cast<uint32_t>(from));
    last = to > 0xffffffffull ? keys.end() : keys.lower_bound(static_cast<uint32_t>(to));
    return first != last;
}

bool HasBreakendNear(const BreakendKeyMap& keys, uint32_t lo, uint32_t hi) {
    if (lo >= hi) return false;
    const auto it = keys.lower_bound(lo);
    return it != keys.end() && it->first < hi;
}

} // namespace quiravel
