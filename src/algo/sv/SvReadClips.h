// The reads of a calling window cut at the window's two borders: a read
// whose alignment (one record, or a primary record with supplementary
// records of the same read) crosses both borders gives a two-sided clip, its
// version of the haplotype across the event; a read that crosses one border
// is kept per read name as one-sided, to be matched to a consensus later.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "readdata/reads/ReadClip.h"

namespace quiravel {

class Read;

// One border crossing of one alignment record; read null when absent.
struct ClipBnd {
    int idx = -1;         // record index in the window's list; negated for a fetched primary record
    Read* read = nullptr; // the record crossing the border
    uint32_t loc = 0;     // reference position of the crossing
    int aoff = 0;         // crossing offset in the read as sequenced, hard clips included
    int qoff = 0;         // crossing offset in the record's stored bases
};

// The head (left border) and tail (right border) crossings of one read.
struct ReadSvClip {
    ClipBnd bnds[2];

    bool twoSided() const { return bnds[0].read && bnds[1].read; }
    bool oneSided() const { return (bnds[0].read != nullptr) != (bnds[1].read != nullptr); }
    void print(FILE* out) const;
};

// A stretch of one read's bases and its alignment figures against a
// consensus.
struct AlignedClip {
    ReadClip rc;
    Cigar cigar; // against the consensus
    int cstart = 0;
    int cend = 0;
    bool reversed = false;
    bool twoSided = false;
    std::string rcSeq; // reverse-complemented bases, filled on first use
    int nMatch = 0;
    int nMismatch = 0;
    int nGap = 0;
    int nExt = 0;
    int maxGap = 0;
    int32_t score = INT32_MIN; // of that alignment: what the next one against a like consensus nears

    // The clip's bases in clip orientation; (null, 0) for an empty range.
    const char* getSequence(int& length);
};

struct ConsensusCluster {
    std::string consensus;
    std::vector<AlignedClip> clips;
};

struct SvReadClipSettings {
    int32_t min_sv_size = 40;
    int32_t max_clip_len = 30000;
    int32_t debug = 0;
};

class SvReadClips {
public:
    // Reverse complement, upper case; characters other than ACGT map to 'N'.
    static std::string reverseComplement(const std::string& bases);

    // The primary record of a read's molecule, or null when none is found.
    using MainReadFetch = std::function<Read*(Read*)>;

    // The crossings of `reads` (the window's records, already filtered by
    // flag and mapping quality) over [start, end), combined per read name
    // into `readClips`, and the two-sided clips, in read-name order, into
    // `clips`. With `checkSupport`, a record whose name is not in
    // `supportNames` counts as crossing a border only when its alignment
    // reaches `headLimit` (`tailLimit`) on that side.
    static void collect(const std::vector<Read*>& reads, uint32_t start, uint32_t end, bool checkSupport,
                        const std::map<std::string, int>& supportNames, uint32_t headLimit,
                        uint32_t tailLimit, const SvReadClipSettings& settings,
                        const MainReadFetch& fetchMain, std::map<std::string, ReadSvClip>& readClips,
                        std::vector<AlignedClip>& clips);
    // Folds record X's crossings into the read's entry E: a record with both
    // crossings wins over a partial one; among alternatives the crossing
    // with the smaller offset in the read as sequenced is kept.
    static void combine(ReadSvClip& e, const ReadSvClip& x);
    // An offset in the read as sequenced, expressed in the stored bases of
    // record m.
    static int storedOffset(const Read& m, int aoff);
};

} // namespace quiravel
