// Duplicate marking of one window of reads: the duplicate score of a read,
// library numbering, the key records of read pairs (PairInfo) and single
// reads (SingleInfo) with their sort orders and key strings, read clusters,
// the optical-duplicate count of a duplicate group, mate fixing, and
// markDup, which decides the duplicates of a window.
//
// Two pairs are duplicates when they come from the same library and their
// ends have the same unclipped 5' positions and strands; of each group the
// pair with the highest score survives (then the smaller first-end start,
// the smaller ordinal, the smaller name). Single reads are compared among
// themselves the same way, and a single read at an end of a surviving pair
// is a duplicate. A pair split over two windows is described in both from
// the score file, so both build the same key and score.
//
// Records hold pointers to the window's reads, which they never own. All
// functions work on the caller's data only; each engine thread calls them
// on its own window.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "algo/dedup/DupCounters.h"
#include "algo/dedup/MateInfoBase.h"
#include "algo/dedup/UmiContext.h"
#include "algo/umi/ReadCluster.h"
#include "base/Histogram.h"
#include "readdata/io/Locus.h"

namespace quiravel {

class Read;
class ReadFileHeader;
class UmiContext;
class thread_coop;

// Sum of the base qualities of at least 15 over every base (soft clips
// included), each quality byte read as an unsigned value.
int32_t baseQualityScore(const Read& read);
int32_t baseQualityScore(const uint8_t* quals, int n);
// The same, one byte at a time (the reference of the vector path).
int32_t baseQualityScoreScalar(const uint8_t* quals, int n);

// Libraries numbered by the LB values of the read groups in header order
// (no LB: the library with the empty name).
struct LibraryTable {
    std::map<std::string, int32_t> libraryIndex;
    std::vector<std::string> libraryNames;
    std::vector<int32_t> rgToLibrary;

    void assign(const ReadFileHeader& header);
    // A read without a read group belongs to the library with the empty
    // name (the only library when the header has no read groups), or to the
    // first library when no read group lacks LB.
    int32_t of(const Read& read) const;
    int32_t noGroupLibrary = -1;
};

struct PairInfo {
    int32_t library = 0;
    int32_t mateContig = 0; // relative to the window's contig once sorted
    int32_t pos1 = 0;       // 5' position of the first end
    int32_t pos2 = 0;       // 5' position of the second end
    int32_t score = 0;
    int32_t ordinal = 0;
    const Read* read1 = nullptr;
    const Read* read2 = nullptr;
    uint8_t orientation = 0; // bit 0: first end reverse; bit 1: second end reverse
    uint8_t umiMapped = 0;
    uint8_t umiClass = 0;
    uint8_t duplicate = 0;
    uint8_t isolated = 0; // never grouped with another record
};

struct SingleInfo {
    int32_t library = 0;
    int32_t pos = 0;
    int32_t score = 0;
    int32_t ordinal = 0;
    uint8_t reverse = 0;
    uint8_t umiMapped = 0;
    uint8_t umiClass = 0;
    uint8_t duplicate = 0;
    uint8_t hasMappedMate = 0;
    const Read* read = nullptr;
};

// The sort orders: equal grouping keys adjacent, the best record of each
// group last.
bool pairInfoLess(const PairInfo& a, const PairInfo& b, bool byName, bool umi);
bool singleInfoLess(const SingleInfo& a, const SingleInfo& b, bool byName, bool umi);
// Adjacent sorted records of one duplicate group.
bool samePairGroup(const PairInfo& a, const PairInfo& b);
bool sameSingleCluster(const SingleInfo& a, const SingleInfo& b);

// Eight hexadecimal digits of the CRC-32 of the key fields, least
// significant nibble first.
std::string pairKeyString(const PairInfo& p);
std::string singleKeyString(const SingleInfo& s);

void buildReadClusters(const std::vector<PairInfo>& pairs, const std::vector<SingleInfo>& singles,
                       std::vector<PairedReadCluster>& pcOut, std::vector<SingleReadCluster>& scOut);
// Finishes a paired cluster; true when it was re-expressed as the single
// cluster (its pairs all miss the same end). A cluster missing first ends
// in some pairs and second ends in others is an internal error.
bool reclassify_pc(PairedReadCluster& pc, SingleReadCluster& sc, const PairInfo& info);

// The reads of a window: those starting in [low, end) and ending after
// intervalStart; the others are partners and context only.
struct DedupWindow {
    Locus low = 0, intervalStart = 0, end = 0;
    bool holds(const Read& r) const;
};

// Optical duplicates of the group [first, first + n): points (x, y) from the
// read names (tile:x:y after the third ':' from the end), per read group and
// tile; neighbours within `distance` in x and y form clusters, and a cluster
// of k points holds k - 1 optical duplicates. 0 unless the first record's
// read1 lies in the window.
int countOpticalDuplicates(const PairInfo* first, size_t n, const DedupWindow& w, int distance);

// Corrected (flag word, insert size) of the reads whose mate fields change.
using FixMap = std::map<const Read*, std::pair<int32_t, int32_t>>;

void fixMatePair(FixMap& fix, const Read& a, const Read& b, const DedupWindow& w);
void fixMateFromInfo(FixMap& fix, const Read& r, int32_t mateEnd, uint32_t mateFlags, const DedupWindow& w);
// True when the mate lies on another contig or at least `thr` bases away,
// so that the score file must describe it.
bool mateIsFar(const Read& r, int thr);

struct DedupParams {
    int pair_start_dist_thr = 600;
    int clip = 1;
    int output_dup_read_name = 0;
};

// Fills the fix map of a window's reads (mate fixing without marking).
void findPairEnds(const DedupParams& params, const MateInfoBase* mates, const DedupWindow& w,
                  const std::vector<Read*>& reads, uint32_t mask, FixMap& fix);

// Per-library results of marking, indexed by library number.
struct DedupTotals {
    std::vector<DupCounters> counters;
    std::vector<Histogram> optical;
    explicit DedupTotals(size_t libraries = 0)
        : counters(libraries), optical(libraries, makeOpticalHistogram()) {}
};

// With duplex UMIs, the first end's strand bit (1) instead of its
// first-of-pair bit in umiClass: reads of the two strands of one molecule
// then share a class.
void setDuplexStrand(const UmiContext& umi, PairInfo& p);

// Decides the duplicates among the window's reads (coordinate order) and
// puts them into `dups`; reads with a flag bit of `mask` take no part.
// opticalDistance <= 0 turns the optical count off; fix (may be null) turns
// mate fixing on. Counters count only reads the window holds.
//
// With a UMI context the duplicate groups also keep their reads' mapping
// state and first-of-pair bit apart, are split into UMI families, and
// everything the window writes (family records, their duplicates, and the
// masked reads unchanged) goes to `umiOut`; `dups` comes back empty. `coop`
// (may be null) runs the families' tasks.
void markDup(const DedupParams& params, const MateInfoBase* mates, const DedupWindow& w,
             const std::vector<Read*>& reads, uint32_t mask, std::unordered_set<const Read*>& dups,
             const LibraryTable& libraries, DedupTotals& totals, int opticalDistance, FixMap* fix,
             UmiContext* umi = nullptr, UmiOutputQueue* umiOut = nullptr, thread_coop* coop = nullptr);

} // namespace quiravel
