// Per-locus evidence of the tumor/normal pileup caller: one element per read
// per candidate locus, the flag views through which the somatic tests read a
// pileup, the merging of overlapping mates, and the per-read marks (indel
// neighbourhoods, deletion positions, noisy reads) the elements carry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "readdata/reads/Read.h"

namespace quiravel {

struct TNsnvPileupElement {
    // Flag bits.
    static constexpr uint32_t kTumor = 0x1;
    static constexpr uint32_t kForward = 0x2;
    static constexpr uint32_t kReverse = 0x4;
    static constexpr uint32_t kKept = 0x8; // cleared for the dropped mate
    static constexpr uint32_t kMinBaseQual = 0x10;
    static constexpr uint32_t kMapqNonZero = 0x20;
    static constexpr uint32_t kNotNoisy = 0x40;
    static constexpr uint32_t kBase = 0x80; // clear for a deletion
    static constexpr uint32_t kNearDeletion = 0x100;
    static constexpr uint32_t kNearInsertion = 0x200;

    // Views: an element belongs to a view when all its bits are set.
    static constexpr uint32_t kViewAll = 0;
    static constexpr uint32_t kViewKept = 0x8;
    static constexpr uint32_t kViewKeptBases = 0x88;
    static constexpr uint32_t kViewQuality = 0x98;
    static constexpr uint32_t kViewFinal = 0xb8;
    static constexpr uint32_t kViewT2 = 0xf8;
    // Strand views leave out the kept bit: both mates of a pair count on
    // their own strands.
    static constexpr uint32_t kViewT2Forward = 0xf2;
    static constexpr uint32_t kViewT2Reverse = 0xf4;
    static constexpr uint32_t kViewFinalForward = 0xb2;
    static constexpr uint32_t kViewFinalReverse = 0xb4;

    uint32_t flags = 0;
    double errorProb = 0;       // 10^(-q/10); 1e-6 for a deletion
    const Read* read = nullptr; // owned by the interval's read list
    uint8_t base = 0;           // 0..3; 0 for a deletion
    uint8_t qual = 0;           // 60 for a deletion

    bool inView(uint32_t mask) const { return (flags & mask) == mask; }

    // A base element; flags from the read's strand and mapping quality and
    // the caller's tests.
    static TNsnvPileupElement makeBase(const Read& read, bool tumor, uint8_t base, uint8_t qual,
                                       int32_t minBaseQual, bool noisy, bool nearDeletion,
                                       bool nearInsertion);
    static TNsnvPileupElement makeDeletion(const Read& read, bool tumor, bool noisy);
};

using TNsnvPileup = std::vector<TNsnvPileupElement>;

// The order in which the somatic tests sort a pileup: quality descending,
// then base ascending, then mapping quality descending.
bool pileupQualityBefore(const TNsnvPileupElement& a, const TNsnvPileupElement& b);

// Sets the kept bit of every element, then clears it so that each read name
// (a fragment) is represented at most once. Equal observations keep the
// higher quality (the earlier on a tie). Differing observations drop both
// when preferNonRef is off; when on, the one differing from the reference
// base ref wins (a deletion differs; between two non-reference ones the
// later wins).
void resolveOverlappingMates(TNsnvPileup& pileup, uint8_t ref, bool preferNonRef);

// Marks, per read base, the neighbourhood within 5 read bases of an
// insertion (1) or a deletion (2); a base keeps its first mark.
void readIndelNeighbourhood(const Read& read, std::vector<uint8_t>& marks);

// The reference positions covered by the read's deletions inside its
// fragment, in cigar order.
void readDeletionPositions(const Read& read, std::vector<uint32_t>& positions);

// A read is noisy when it carries XT:A:M or has no bases, when its soft clips
// make up at least maxClipFrac of its cigar length, or when the qualities of
// its aligned bases that differ from the reference sum above maxMismatchQual.
// ref holds the reference from refStart; positions outside it are skipped.
bool isNoisyRead(const Read& read, const std::vector<char>& ref, uint32_t refStart, float maxClipFrac,
                 int32_t maxMismatchQual = 100);

// Trace: for the elements of the view, "name base qual strand" lines sorted
// as byte strings, then the count.
void dumpPileup(FILE* out, const TNsnvPileup& pileup, uint32_t mask);

} // namespace quiravel
