// IndelRealigner: the realignment of the reads around one target, a short
// reference interval holding indels. Each indel seen in the reads (or given
// as a known site) inside the target makes one consensus: the reference with
// that indel applied. Every read is scored by the summed qualities of its
// mismatches in its best ungapped placement near its current position, on
// the reference and on each consensus; the consensus that lowers the sum
// over all reads (each read taking the better of reference and consensus)
// the most is taken when it lowers it by at least kMinImprovement. The reads
// it improves get a new position and a left-aligned CIGAR through the
// consensus.
//
// The result depends only on the reads given and the reference, so every
// shard that realigns a target from the same reads moves them alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/io/Locus.h"

namespace quiravel {

class Read;

// One indel: `deleted` reference bases from `pos`, or the bases `inserted`
// before `pos`.
struct RealignIndel {
    Locus pos = 0;
    int32_t deleted = 0;
    std::string inserted;

    bool operator<(const RealignIndel& o) const;
    bool operator==(const RealignIndel& o) const {
        return pos == o.pos && deleted == o.deleted && inserted == o.inserted;
    }
    // The reference interval the indel touches, with one anchor base on each
    // side: [pos - 1, pos + deleted + 1).
    Locus spanStart() const { return pos > 0 ? pos - 1 : 0; }
    Locus spanEnd() const { return pos + deleted + 1; }
};

// A read's new place.
struct RealignMove {
    Locus pos = 0;
    std::vector<uint32_t> cigar;
};

class IndelRealigner {
public:
    // The smallest drop of the summed mismatch qualities for which a
    // consensus is taken.
    static constexpr int64_t kMinImprovement = 50;
    // Consensuses tried per target, the most often seen first.
    static constexpr size_t kMaxConsensuses = 32;
    // Reads farther than this from their old position are left in place.
    static constexpr Locus kMaxShift = 600;

    // Appends the indels of the read's CIGAR.
    static void readIndels(const Read& read, std::vector<RealignIndel>& out);

    struct Outcome {
        bool realigned = false;         // a consensus was taken
        std::vector<int> moved;         // indexes into reads
        std::vector<RealignMove> moves; // their new places
        std::vector<int> heldBack;      // improved but not movable, or refused
    };

    // Realigns the reads (all overlapping [targetStart, targetEnd)); only
    // reads with `movable` set may move. `known` holds known indels of the
    // target. `ref` holds the reference from `refStart` to `refEnd`, which
    // must cover every read with kMaxShift and the longest deletion to
    // spare where the contig allows.
    static Outcome realign(Locus targetStart, Locus targetEnd, const std::vector<const Read*>& reads,
                           const std::vector<bool>& movable, const std::vector<RealignIndel>& known,
                           const char* ref, Locus refStart, Locus refEnd);
};

} // namespace quiravel
