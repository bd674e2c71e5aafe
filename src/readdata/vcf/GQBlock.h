// A gVCF reference block: a run of reference-confidence positions whose
// genotype quality falls in one GQ band, with its per-position values.
//
// Calling engines build blocks position by position; the gVCF writer joins
// blocks across shard and part boundaries (mergeGQBlock) and writes each one
// as a reference-block record (VariantContext::setGQBlock). In the part files
// of a sharded run, a block that may still continue in the next part travels
// as a "#FGQB" line:
//
//   #FGQB <len> <lowGQ> <highGQ> <contig> <start+1> <bases> <DPs> <GQs> <PL>
//
// tab-separated, where bases are run-length coded ("A3G": four A then one
// G), DPs and GQs are run-length integer lists (each ending with its own
// tab) and PL is the comma-separated minPL.
//
// A plain value type.
#pragma once

#include <cstdint>
#include <vector>

namespace quiravel {

class IOHandle;

struct GQBlock {
    int32_t lowGQ = -1;         // band, inclusive; -1: none
    int32_t highGQ = -1;        // band, exclusive; -1: none
    uint32_t start = 0;         // 0-based first position
    uint32_t end = 0;           // exclusive
    std::vector<int> minPL;     // per genotype, the smallest PL over the block
    std::vector<int> GQs;       // per position
    std::vector<int> DPs;       // per position
    std::vector<char> refBases; // per position; '.' where unknown

    bool empty() const { return start == end; }
    // Empties the block at `at`: no values, no band.
    void clearAt(uint32_t at);
    // Keeps only the first n positions.
    void cutTo(uint32_t newEnd);
    // Drops positions before newStart.
    void dropBefore(uint32_t newStart);

    // Writes the "#FGQB" line; true when the handle reports no error.
    bool write(IOHandle* out, const char* contig) const;
    // Reads a "#FGQB" line at the handle's position. When the next line is
    // not one, the handle is put back, the block emptied and contigBuf set
    // to "" (result true). False for a malformed line or a contig name that
    // does not fit contigBuf.
    bool read(IOHandle* in, char* contigBuf, int contigBufSize);
};

// Fills a block whose start and end are set from a block record's FORMAT
// keys and one sample's values (DP, GQ and PL); false when the two texts have
// different numbers of parts or DP or GQ is missing.
bool parseGQBlock(GQBlock& gqblk, const char* keys, const char* vals);

// Joins or trims two neighbouring blocks: b1 the earlier (pending) one, b2
// the later. Afterwards b2 holds what may continue and b1 what is finished
// (or nothing). Blocks join when they touch or overlap and share lowGQ; the
// earlier block's values win where they overlap. False, with nothing
// changed, when joining blocks of different PL counts.
bool mergeGQBlock(GQBlock& b1, GQBlock& b2);

} // namespace quiravel
