// The data model that every step of VariantPhaser shares: a SNP site as the
// phaser keeps it, the input variants queued for region cutting, phase
// blocks with their read weights, BED regions, and the engine's moving
// pileup window (ReadVariantTracker).
//
// Positions are 0-based and ranges half-open everywhere, BED regions
// included. Allele codes: 0 the reference, k the k-th alternative of the
// site, -1 when a read shows no usable allele.
//
// Threading: the lookup tables are built before main and only read; every
// other type belongs to one engine, or to the merge state, at a time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Check.h"

namespace quiravel {

// Base letter to bucket: A 0, C 1, G 2, T 3 (upper case only); every other
// byte, N included, goes to the fifth bucket 4 so that it never counts as A.
extern const std::array<uint8_t, 256> baseToIndex;
// Bucket to letter; the fifth bucket reads as 'N'.
extern const char indexToBase[6];

// One single-nucleotide site: a pileup site, an input variant, or both.
struct SNPEvent {
    // Bits of `flags`.
    static constexpr uint8_t kPileup = 0x01;   // seen in the reads' pileup
    static constexpr uint8_t kSelected = 0x02; // a selected input variant

    std::string chr;
    uint32_t pos = 0;
    char ref = 'N';
    uint8_t flags = 0;
    std::vector<char> alts; // one letter per alternative allele, in ALT order

    // 0 for the reference, i for the i-th alternative, -1 for any other base.
    int alleleOf(char base) const;
};

// An input variant queued in an engine until it is cut into a region.
struct PhaseLocus {
    SNPEvent event;
    uint32_t rs = 0; // smallest start of the reads covering the site (pos when none)
    uint32_t re = 0; // largest end of those reads (pos + 1 when none)
    int link = 0;    // those reads that also reach the locus queued before it
};

// The reads used for a phase block and their weight for each haplotype.
struct PhaseReadInfo {
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<double> weights;
};

// A run of variants phased together on one contig.
struct PhaseBlock {
    // Bits of `variant_tags`.
    static constexpr uint8_t kPoor = 0x08;
    static constexpr uint8_t kBiased = 0x10;
    static constexpr uint8_t kFewReads = 0x80;

    const char* chr = nullptr;      // borrowed from the run's contig list
    uint32_t s = 0, e = 0;          // the phased range
    uint32_t rs = 0, re = 0;        // span of the reads used
    uint32_t ext_s = 0, ext_e = 0;  // records in here are written with this block
    std::vector<SNPEvent> variants; // strictly increasing pos
    std::vector<uint8_t> variant_tags;
    std::vector<std::vector<int>> haps; // per haplotype, allele index per variant (-1 none)
    std::unordered_map<std::string, PhaseReadInfo> reads;

    // The range invariants (s < e, the read span and the extension enclose
    // the phased range); a broken one ends the program.
    void check() const;
    // The shape invariants: tags and every haplotype as long as the variants,
    // positions strictly increasing.
    void checkShape() const;
    // Keeps the variants (with their tags and alleles) in [ext_s, ext_e);
    // the first variant at or after ext_s always stays.
    void trimToExt();
};

// One BED line.
struct PhaseRegion {
    // Bits of `flags`.
    static constexpr uint8_t kPhased = 0x01;
    static constexpr uint8_t kLowCoverage = 0x02;
    static constexpr uint8_t kBias = 0x04;
    static constexpr uint8_t kPoor = 0x08;
    static constexpr uint8_t kLowExtension = 0x10;

    const char* contig = nullptr;
    uint32_t s = 0, e = 0;
    uint8_t flags = 0;
};

// A stretch of the input VCF copied to the output without phase.
struct UnphasedRegion {
    const char* contig = nullptr;
    uint32_t s = 0, e = 0;
};

struct ReadSpan {
    uint32_t start = 0;
    uint32_t end = 0;
};

// The engine's moving pileup window: per-position read depth, the sites
// found so far, and the spans of the reads seen, from `start` on.
class ReadVariantTracker {
public:
    uint32_t getStart() const { return start; }
    // One past the last position held.
    uint32_t getEnd() const { return start + static_cast<uint32_t>(depth.size()); }
    // Empties the window and restarts it at p.
    void reset(uint32_t p);
    // Forgets everything before p; past the window's end it empties it.
    // Spans are dropped from the front while they end at or before p.
    void moveStart(uint32_t p);

    uint32_t start = 0;
    std::deque<int> depth;
    std::deque<SNPEvent> events;
    std::deque<ReadSpan> readSpans;
};

} // namespace quiravel
