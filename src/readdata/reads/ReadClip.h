// ReadClip: one read restricted to a reference window, as the local callers
// see it: the query and reference ranges they look at, optionally linked to
// the clip of its mate where the two overlap, with the quality caps that
// apply over the overlap so that the shared bases are not counted twice at
// full quality.
//
// Clips are values in vectors. A `mate` pointer refers into the same vector
// or into a side vector, so clips are linked only after their vector has been
// sorted, and a linked clip must not move while it is used. No clip owns its
// read.
//
// The clips of a window are cut by Read::getWindowClip (the aligned part
// inside the window), Read::getQualTrimmedClip (after quality trimming, with
// soft clips and the fragment end handled by option bits) and
// Read::getAdaptorTrimmedClip (around one target position).
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "readdata/io/Locus.h"

namespace quiravel {

class Read;

// Option bits of Read::getQualTrimmedClip.
constexpr int kClipNoSoftClips = 1;     // never include soft-clipped bases
constexpr int kClipFragmentEnd = 2;     // soft clips only for a pair in the expected
                                        // orientation, cut at the fragment end
constexpr int kClipNoShiftIntoClip = 4; // do not shift a read whose kept bases all
                                        // lie before its alignment start

struct ReadClip {
    Read* read = nullptr;
    int32_t soff = 0; // first query offset
    int32_t eoff = 0; // query offset one past the clip
    Locus sloc = 0;   // first reference position
    Locus eloc = 0;   // reference position one past the clip
    ReadClip* mate = nullptr;
    int32_t ooff = 0;    // start of the overlap with the mate, from soff
    int32_t olen = 0;    // bases in the overlap
    uint32_t astart = 0; // reference position query offsets are mapped from
    uint32_t aend = 0;   // reference end of that mapping
    uint8_t qcap_match = 20;
    uint8_t qcap_mismatch = 0;
    uint8_t qcap_indel = 255; // above 221: no cap

    int32_t length() const { return eoff - soff; }
    // The reference span the whole read would cover if the clip were
    // extended to both of its ends without gaps.
    int64_t readSpanStart() const { return static_cast<int64_t>(sloc) - soff; }
    int64_t readSpanEnd() const;

    // Links two clips of one pair by reference positions; false when they do
    // not overlap.
    bool setMateOverlap(ReadClip& other, uint8_t capMatch, uint8_t capMismatch, uint8_t capIndel);
    // Links two clips whose reads are aligned independently, by each read's
    // own CIGAR; false when they do not overlap.
    bool setMateOverlap2(ReadClip& other, uint8_t capMatch, uint8_t capMismatch, uint8_t capIndel);

    // The clip's qualities (eoff - soff of them): a pointer into the read
    // without a mate, else `buf` (room for eoff - soff bytes) with the
    // overlap capped.
    const uint8_t* getQuals(uint8_t* buf) const;
    // The quality at query offset p of the read, capped alike.
    uint8_t getQual(int p) const;
    // The clip's BI / BD text (phred+33; "N"s when the read has none) with
    // the overlap capped at qcap_indel; `buf` has room for eoff - soff bytes.
    const char* getBIQuals(char* buf) const;
    const char* getBDQuals(char* buf) const;

    // By sloc, then by Read::compare.
    static bool less(const ReadClip& a, const ReadClip& b);

    // Links overlapping mate clips inside one vector.
    static void pairMates(std::vector<ReadClip>& clips, uint8_t capMatch, uint8_t capMismatch,
                          uint8_t capIndel);

private:
    const char* indelQuals(char* buf, const char* text) const;
};

// The clips of a window, sorted by ReadClip::less; the vector is cleared
// first.
void getWindowReadClips(Locus start, Locus end, const std::list<Read*>& reads, std::vector<ReadClip>& out);
void getReadClips(Locus start, Locus end, uint8_t qualThreshold, const std::list<Read*>& reads,
                  std::vector<ReadClip>& out, int options);
// getWindowReadClips, then per clip the index of its mate's clip (by name),
// or -1.
void getWindowReadClipsWithMates(Locus start, Locus end, const std::list<Read*>& reads,
                                 std::vector<ReadClip>& out, std::vector<int32_t>& mates);
// For window clips whose mate is in `reads`, appends a whole-read clip of the
// mate to `side` and links the two by their own CIGARs. `side` is reserved
// once and must not grow afterwards: window clips point into it.
void linkMateClips(std::vector<ReadClip>& clips, const std::list<Read*>& reads, std::vector<ReadClip>& side,
                   uint8_t capMatch, uint8_t capMismatch, uint8_t capIndel);

} // namespace quiravel
