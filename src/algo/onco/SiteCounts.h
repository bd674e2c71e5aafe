// The vocabulary of read-orientation learning: three-base reference contexts
// and their canonical forms, alt keys, and SiteCounts, the pile-up record of
// one reference position.
//
// A context is the reference base of a position with its left and right
// neighbours on the forward strand ("ACG" centres on C). A context and its
// reverse complement describe the same chemistry seen from the two strands;
// the canonical one is the byte-wise smaller of the two. No three-letter
// context is its own reverse complement, so the 64 fall into 32 pairs.
//
// The tables are built on first use (thread-safe statics) and read-only
// afterwards.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/AcgtCode.h"

namespace quiravel {

// Base number of a byte in "ACGTND" (either case); any other byte is 4.
inline int orientationBaseIndex(char c) {
    return kAcgtndCodes[static_cast<uint8_t>(c)];
}
// The complement letter of a base through "TGCANN" (N and D give N).
inline char complementBase(char c) {
    return "TGCANN"[orientationBaseIndex(c)];
}
std::string reverseComplementBases(const std::string& s);

// The 64 contexts over A, C, G, T, first letter slowest.
const std::vector<std::string>& allContexts();
// The 32 canonical contexts, in the order of allContexts().
const std::vector<std::string>& canonicalContexts();
// Index 0..63 of a context in allContexts(), or -1 (a letter other than
// upper-case A, C, G, T, or not three letters).
int contextIndex(const char* ctx3);
inline int contextIndex(const std::string& c) {
    return c.size() == 3 ? contextIndex(c.c_str()) : -1;
}
// The canonical context of one of the 64; empty for anything else.
const std::string& canonicalContextOf(const std::string& context);
// Alt keys "CTX_B_F1R2" / "CTX_B_F2R1": for each context, each base of A, C,
// G, T other than the middle one, F1R2 then F2R1 (384 and 192 keys).
const std::vector<std::string>& allAltKeys();
const std::vector<std::string>& canonicalAltKeys();
// Index of an alt key in allAltKeys(): context index, alt base, orientation.
// -1 when the context is not one of the 64 or the alt is its middle base.
int altKeyIndex(int contextIdx, int altBase, bool f1r2);

// The counts of one reference position.
struct SiteCounts {
    std::string context;
    int32_t base_counts[4] = {0, 0, 0, 0};
    int32_t f1r2_counts[4] = {0, 0, 0, 0};
    int32_t ref_count = 0;
    int32_t alt_count = 0;
    int32_t ref_f1r2 = 0;
    int32_t alt_f1r2 = 0;
    int32_t depth = 0;
    int32_t indel_count = 0;
    int32_t median_map_qual = 0;
    std::vector<int32_t> map_quals;
    char alt_base = 'N';

    // Back to a new record, keeping the capacity of map_quals.
    void reset();
    // Reference and alt summary of the counted bases (the alt is the most
    // frequent other base, the earlier in A, C, G, T on ties); the median
    // mapping quality, after which map_quals is emptied.
    void finalize();
    // Moves the site to its canonical context, mirroring alt base and F1R2
    // counts; a context outside the 64 is left alone.
    void canonicalize();
    bool isUsable(int32_t minMedianMapQual, float maxIndelRatio) const;
};

// The mapping qualities of a site summarised against one threshold t: what
// it takes to tell whether their median, as SiteCounts::finalize takes it
// (the middle value, or the truncated mean of the two middle values), is at
// least t, without keeping the list.
struct MapQualTally {
    int32_t n = 0;
    int32_t below = 0;                // values below t
    int32_t maxBelow = -1;            // the largest of them
    int32_t minAtOrAbove = INT32_MAX; // the smallest value at or above t

    void add(int32_t q, int32_t t) {
        ++n;
        if (q < t) {
            ++below;
            if (q > maxBelow) maxBelow = q;
        } else if (q < minAtOrAbove) {
            minAtOrAbove = q;
        }
    }
    bool medianAtLeast(int32_t t) const {
        if (n == 0) return 0 >= t;
        if (n % 2) return below <= (n - 1) / 2;
        if (below < n / 2) return true;
        if (below > n / 2) return false;
        // The two middle values straddle t.
        return (maxBelow + minAtOrAbove) / 2 >= t;
    }
};

} // namespace quiravel
