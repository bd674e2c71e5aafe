// Breakend pairing: two soft-clip breakpoint records are the two sides of
// one rearrangement when the junction k-mer of one of them occurs in the
// reverse complement of the other's sequence with enough agreement on both
// flanks. Each record is paired with its first partner among the records
// after it (its contig's later records, then the later contigs in name
// order).
//
// Only records whose junction k-mer occurs in a record's own k-mer table
// can match it, so each record tests just those: the records are indexed by
// junction k-mer once, and the first partner is the same as a scan over
// every later record would find.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/VUdi/BNDIndex.h"
#include "algo/VUdi/DetectSomaticSV.h"

namespace quiravel {

class thread_coop;

// The qualifying records per contig name (pointers into the record map).
using PairingMap = std::map<std::string, std::vector<PointMtStruct*>>;

// K from minMatchLen: the next multiple of 4 up to 20, 20 above.
int pairingKmerSize(int32_t minMatchLen);
// The records with rct above minSupport, at least minMatchLen bases and 10
// on each side of the junction; sets their junctionKmer and seedOffset.
// bufferWords: the largest packed length in words.
PairingMap preparePairing(RecordMap& records, int32_t minSupport, int32_t minMatchLen, int K,
                          int& bufferWords);

struct JunctionMatch {
    int32_t startR = 0, startM = 0, total = 0, backward = 0, forward = 0, shift = 0;
    int64_t position = 0;
};

// r's reverse-complemented sequence (rc: right-aligned in whole words, n
// bases, its junction at offset tailLen) against candidate m.
bool MatchJunctionKmer(const BASE_BIN_TYPE* rc, int lr,
                       const std::unordered_map<uint64_t, std::vector<int32_t>>& table,
                       const PointMtStruct& m, int K, int minTotal, int tailLen, int minFlank, char orient,
                       int64_t position, JunctionMatch& out);
// The inserted sequence between the two junctions, from r's buffer.
void BuildBreakendSeqs(const BASE_BIN_TYPE* rc, int lr, const JunctionMatch& m, int tailLen, bool end1IsL,
                       bool end2IsR, std::string& seq1, std::string& seq2);

struct PairingSettings {
    int32_t minSupport = 3;
    int32_t minMatchLen = 40;
    int K = 20;
    int32_t minSvSize = 150;
    int64_t maxSameContig = 2147483647;
    int minFlank = 10;
    int bufferWords = 1;
    bool indexed = true; // false: test every later record
    bool progress = true;
};

// Pairs every record of the map; tasks on coop when given, inline
// otherwise. The result is the same at any thread count.
BNDMap pairBreakends(const PairingMap& map, const std::vector<PMUGroup>& groups,
                     const std::map<std::string, int>& contigIndex, const PairingSettings& s,
                     thread_coop* coop);

} // namespace quiravel
