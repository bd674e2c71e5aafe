// The aligned blocks of one alignment record: its CIGAR cut into gap-free
// pieces wherever an insertion or deletion reaches the smallest SV size.
//
// Query offsets count every base of the read, hard clips included, from the
// start of the read as sequenced (for a reverse-strand record, from the end
// of the stored sequence). A forward block has ref_start < ref_end; a
// reverse block has them swapped (ref_start is then the exclusive upper
// end), so that q_start < q_end always.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quiravel {

class Read;

struct AlignedBlock {
    int32_t tid = 0;
    uint32_t ref_start = 0;
    uint32_t ref_end = 0;
    int32_t q_start = 0;
    int32_t q_end = 0;

    bool isRefNeg() const { return ref_end < ref_start; }
};

struct ReadBlocks {
    // Ascending q_start. A record has a few blocks, and the read pass keeps
    // one list per record of the run until collection: a vector holds them
    // in a few dozen bytes where a deque takes over half a kilobyte.
    std::vector<AlignedBlock> blocks;
    std::string name;
    int32_t read_len = 0; // query bases of the CIGAR, hard clips included

    // Fills the blocks of one record on contig `tid` from its CIGAR. Returns
    // false (and leaves no blocks) for a record without CIGAR or with an
    // operation that is not followed (N, P, B: reported on standard error).
    // An operation code beyond the known ones throws RuntimeError.
    bool parse(const Read& read, int32_t tid, int32_t minSvSize);
};

} // namespace quiravel
