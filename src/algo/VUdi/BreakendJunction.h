// Breakend junction matching: whether two soft-clip breakends that a read
// pair connects describe one rearrangement. The reverse complement of the
// first breakend's sequence (A) must overlap the second's sequence (B) with
// the two junctions facing each other, possibly shifted by a few bases
// (micro-homology or inserted bases), and the overlap must agree around the
// junction. Sequences are compared packed, 32 bases a word.
//
// A is a reverse-complemented copy whose first base lies at base offset
// `pad` of its buffer (the copy is right-aligned in whole words); B starts
// at base 0 of its words. In A the first breakend's junction lies at index
// tailLen(B1); in B the second's at headLen(B2). An offset s places B's
// index b against A's index b + s.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "algo/VUdi/BNDIndex.h"
#include "algo/VUdi/DetectSomaticSV.h"

namespace quiravel {

// Equal bases A[iA + t] == B[iB + t] for t = 0, 1, ... before the first
// difference, at most len (0 when len <= 0). aOff: the base offset of A's
// first base in its words.
int CountForwardMatch(const BASE_BIN_TYPE* a, int aOff, int iA, const BASE_BIN_TYPE* b, int iB, int len);
// The same going down from A[iA] and B[iB] inclusive.
int CountBackwardMatch(const BASE_BIN_TYPE* a, int aOff, int iA, const BASE_BIN_TYPE* b, int iB, int len);

// The packed k-mer (first base in the lowest bits) of `words` at base p.
uint64_t packedKmer(const BASE_BIN_TYPE* words, int p, int k);
// Every k-mer of A (lenA bases from base offset pad).
std::unordered_set<uint64_t> breakendKmerSet(const BASE_BIN_TYPE* a, int pad, int lenA, int k);

// The sequences of a candidate pair and what the tests need of them.
struct JunctionPair {
    const PointMtStruct* b1 = nullptr;
    const PointMtStruct* b2 = nullptr;
    const BASE_BIN_TYPE* a = nullptr; // B1's reverse-complemented copy
    int pad = 0;
    int lenA = 0;
    const std::unordered_set<uint64_t>* kmers = nullptr; // B1's k-mer set
};

struct JunctionSettings {
    uint32_t minDistance = 0;          // same contig: closer pairs are not linked
    uint32_t maxDistance = 0xffffffff; // same contig: farther pairs are not linked
    int minOverlap = 40;               // at least BASE_PER_DATA
    int minSideMatch = 10;
    int maxShift = 0;
    int k = 20;
};

// The overlap test at offset s with required overlap c. True when the
// offset FAILS; on a match sets the overlap starts, its length and the two
// extents.
bool checkPartialMatch2(const JunctionPair& p, int s, int c, int f, int& startA, int& startB, int& n,
                        uint32_t& count1, uint32_t& count2);
// True when B2 shares a seed k-mer with B1's set.
bool ShareSeedKmer(const JunctionPair& p, int k);
// Tries shift 0, -1, ..., -maxShift, then 1, ..., maxShift; the first link.
std::unique_ptr<BNDIndex> MatchJunctionShifts(const JunctionPair& p, int32_t contig1, int32_t contig2,
                                              const JunctionSettings& s);
// One positive shift.
std::unique_ptr<BNDIndex> MatchJunctionAtShift(const JunctionPair& p, int shift, int c, int32_t contig1,
                                               int32_t contig2, const JunctionSettings& s);
// The whole check of one pair: both breakends active, the distance on one
// contig, B long enough, a shared seed, then the shifts. Null: no link.
std::unique_ptr<BNDIndex> CheckBreakendPair(const JunctionPair& p, int32_t contig1, int32_t contig2,
                                            const std::vector<PMUGroup>& groups, const JunctionSettings& s);

} // namespace quiravel
