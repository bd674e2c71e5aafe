#include "algo/VUdi/BreakendJunction.h"

#include <algorithm>
#include <string>

#include "base/Check.h"

namespace quiravel {

namespace {

// n (1..32) bases from base p, first base in the lowest bits; reads only the
// words that hold them.
uint64_t basesAt(const BASE_BIN_TYPE* w, int p, int n) {
    const int word = p / BASE_PER_DATA;
    const int shift = 2 * (p % BASE_PER_DATA);
    uint64_t v = w[word] >> shift;
    if (shift != 0 && n > BASE_PER_DATA - p % BASE_PER_DATA) v |= w[word + 1] << (64 - shift);
    return n >= BASE_PER_DATA ? v : v & ((uint64_t(1) << (2 * n)) - 1);
}

char baseAt(const BASE_BIN_TYPE* w, int p) {
    return "ACGT"[(w[p / BASE_PER_DATA] >> (2 * (p % BASE_PER_DATA))) & 3];
}

std::string revComp(const std::string& s) {
    std::string out(s.rbegin(), s.rend());
    for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
    return out;
}

} // namespace

int CountForwardMatch(const BASE_BIN_TYPE* a, int aOff, int iA, const BASE_BIN_TYPE* b, int iB, int len) {
    int count = 0;
    while (count < len) {
        const int m = std::min(BASE_PER_DATA, len - count);
        const uint64_t x = basesAt(a, aOff + iA + count, m) ^ basesAt(b, iB + count, m);
        if (x != 0) return count + __builtin_ctzll(x) / 2;
        count += m;
    }
    return std::max(count, 0);
}

int CountBackwardMatch(const BASE_BIN_TYPE* a, int aOff, int iA, const BASE_BIN_TYPE* b, int iB, int len) {
    int count = 0;
    while (count < len) {
        const int m = std::min(BASE_PER_DATA, len - count);
        // The m bases ending at the current positions.
        const uint64_t x = basesAt(a, aOff + iA - count - m + 1, m) ^ basesAt(b, iB - count - m + 1, m);
        if (x != 0) return count + (m - 1 - (63 - __builtin_clzll(x)) / 2);
        count += m;
    }
    return std::max(count, 0);
}

uint64_t packedKmer(const BASE_BIN_TYPE* words, int p, int k) {
    return basesAt(words, p, k);
}

std::unordered_set<uint64_t> breakendKmerSet(const BASE_BIN_TYPE* a, int pad, int lenA, int k) {
    std::unordered_set<uint64_t> set;
    for (int j = 0; j + k <= lenA; ++j) set.insert(basesAt(a, pad + j, k));
    return set;
}

bool checkPartialMatch2(const JunctionPair& p, int s, int c, int f, int& startA, int& startB, int& n,
                        uint32_t& count1, uint32_t& count2) {
    const int lenA = p.lenA;
    const int lenB = p.b2->headLen + p.b2->tailLen;
    const int dA = p.b1->tailLen;
    const int eB = p.b2->headLen;
    startA = std::max(s, 0);
    startB = std::max(-s, 0);
    n = std::min(lenB - startB, lenA - startA);
    if (n < c || startA >= lenA || startB >= lenB) return true;
    const int m = s + eB;
    int g, o, fwd;
    if (m < 1) {
        g = -s;
        o = std::min(lenA, lenB + s);
        fwd = CountForwardMatch(p.a, p.pad, 0, p.b2->seq, g, o);
    } else {
        g = eB;
        o = std::min(lenA - m, lenB - eB);
        fwd = CountForwardMatch(p.a, p.pad, m, p.b2->seq, g, o);
    }
    if (o > 0 && fwd < o && (fwd < f || eB < f + startB || startB + n < eB + f)) return true;
    int bwd = 0;
    if (m >= 1 && m <= lenA)
        bwd = CountBackwardMatch(p.a, p.pad, m - 1, p.b2->seq, g - 1, eB - startB);
    else if (m > lenA)
        bwd = CountBackwardMatch(p.a, p.pad, lenA - 1, p.b2->seq, g + lenA - m - 1, lenA + g - startB - m);
    if (fwd + bwd == n) {
        count1 = static_cast<uint32_t>(std::max(n + startA, dA) - dA);
        count2 = static_cast<uint32_t>(std::max(dA, startA) - startA);
        return false;
    }
    if (eB >= f + startB && bwd + 1 > f && startB + n >= eB + f && fwd >= f && fwd + bwd + 1 >= c) {
        count1 = static_cast<uint32_t>(fwd);
        count2 = static_cast<uint32_t>(bwd + 1);
        return false;
    }
    return true;
}

bool ShareSeedKmer(const JunctionPair& p, int k) {
    const PointMtStruct& b2 = *p.b2;
    const std::unordered_set<uint64_t>& set = *p.kmers;
    for (uint64_t seed : {b2.junctionKmer, b2.lastKmer, b2.firstKmer})
        if (set.count(seed)) return true;
    const int lenB = b2.headLen + b2.tailLen;
    const int d = p.b1->tailLen - b2.headLen;
    if (d < 0 && lenB >= k - d && set.count(basesAt(b2.seq, -d, k))) return true;
    const int e = p.lenA - d + 1;
    if (e >= lenB || e < k) return false;
    return set.count(basesAt(b2.seq, e - k, k)) != 0;
}

namespace {

std::unique_ptr<BNDIndex> makeLink(const JunctionPair& p, int shift, int64_t pos1, int32_t contig1,
                                   int32_t contig2, uint32_t count1, uint32_t count2) {
    auto link = std::make_unique<BNDIndex>();
    link->end1 = const_cast<PointMtStruct*>(p.b1);
    link->end2 = const_cast<PointMtStruct*>(p.b2);
    link->contig1 = contig1;
    link->contig2 = contig2;
    link->pos1 = static_cast<uint32_t>(pos1);
    link->pos2 = p.b2->pos - (p.b2->orient == 'R' ? 1 : 0);
    link->shift = shift;
    link->count1 = count1;
    link->count2 = count2;
    return link;
}

} // namespace

std::unique_ptr<BNDIndex> MatchJunctionAtShift(const JunctionPair& p, int shift, int c, int32_t contig1,
                                               int32_t contig2, const JunctionSettings& s) {
    const int s0 = p.b1->tailLen - p.b2->headLen;
    int startA, startB, n;
    uint32_t count1 = 0, count2 = 0;
    if (checkPartialMatch2(p, s0 + shift, c, s.minSideMatch, startA, startB, n, count1, count2))
        return nullptr;
    const int64_t pos1 = static_cast<int64_t>(p.b1->pos) - (p.b1->orient == 'R' ? 1 : 0);
    auto link = makeLink(p, shift, pos1, contig1, contig2, count1, count2);
    // The inserted bases: those of A right after B1's junction.
    const int dA = p.b1->tailLen;
    const int take = std::min(shift, n + startA - dA);
    if (shift > 0 && n + startA - dA > 0) {
        std::string ins;
        for (int t = 0; t < take; ++t) ins += baseAt(p.a, p.pad + dA + t);
        link->seq1 = p.b1->orient == 'L' ? revComp(ins) : ins;
        link->seq2 = p.b2->orient == 'R' ? revComp(ins) : ins;
    }
    return link;
}

std::unique_ptr<BNDIndex> MatchJunctionShifts(const JunctionPair& p, int32_t contig1, int32_t contig2,
                                              const JunctionSettings& s) {
    if (s.maxShift < 0) return nullptr;
    const int c = std::max({s.minOverlap, static_cast<int>(p.b1->headLen), static_cast<int>(p.b2->headLen)});
    const int s0 = p.b1->tailLen - p.b2->headLen;
    for (int i = 0; i >= -s.maxShift; --i) {
        int startA, startB, n;
        uint32_t count1 = 0, count2 = 0;
        if (checkPartialMatch2(p, s0 + i, c, s.minSideMatch, startA, startB, n, count1, count2)) continue;
        int64_t p1 = static_cast<int64_t>(p.b1->pos) - (p.b1->orient == 'R' ? 1 : 0);
        if (i < 0) {
            if (p.b1->orient != 'R') {
                p1 += -i;
            } else {
                p1 -= -i;
                if (p1 <= 0) continue;
            }
        }
        return makeLink(p, i, p1, contig1, contig2, count1, count2);
    }
    for (int i = 1; i <= s.maxShift; ++i)
        if (auto link = MatchJunctionAtShift(p, i, c, contig1, contig2, s)) return link;
    return nullptr;
}

std::unique_ptr<BNDIndex> CheckBreakendPair(const JunctionPair& p, int32_t contig1, int32_t contig2,
                                            const std::vector<PMUGroup>& groups, const JunctionSettings& s) {
    // The word-wise comparison handles overlaps of at least one word only.
    QV_CHECK(s.minOverlap >= BASE_PER_DATA);
    if (!IsEnabled(*p.b1, groups) || !IsEnabled(*p.b2, groups)) return nullptr;
    if (contig1 == contig2) {
        const uint64_t u = p.b1->pos, v = p.b2->pos;
        if (u + s.minDistance >= v && v + s.minDistance >= u) return nullptr;
        if ((u > v ? u - v : v - u) > s.maxDistance) return nullptr;
    }
    if (p.b2->headLen + p.b2->tailLen < s.minOverlap) return nullptr;
    if (!ShareSeedKmer(p, s.k)) return nullptr;
    return MatchJunctionShifts(p, contig1, contig2, s);
}

} // namespace quiravel
