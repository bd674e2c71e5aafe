// Cutting spliced RNA reads into one record per exon piece, and clipping the
// short ends of reads that reach across an exon boundary into an intron.
//
// A spliced alignment (N operations in its CIGAR) cannot be given to callers
// that expect contiguous alignments. Each piece between two N operations
// becomes a read of its own whose hard clips keep the distance to the input
// read's unclipped ends, so a piece still tells where its read began and
// ended. An end of a read that overhangs a splice seen in another read, a
// few bases into the intron, is most often a misaligned exon end: when its
// bases disagree with the reference where it lies, it is hard-clipped away.
//
// One step works on the reads fetched around one output window; everything
// made here lives only for that step. Reads that need no change pass through
// as the cache's own objects; pieces and clipped reads are new BAMReads owned
// by their record until they are handed on.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {

// One splice gap on the current contig: an N operation's reference start
// and its end (exclusive).
struct Splice {
    int32_t start = 0;
    int32_t end = 0;
    bool operator<(const Splice& o) const { return start != o.start ? start < o.start : end < o.end; }
    bool operator==(const Splice& o) const { return start == o.start && end == o.end; }
};

// Records reused while reads are rebuilt: the input read as a record (for
// its aux data) and the CIGAR under construction.
struct SplitScratch {
    SplitScratch();
    BamRecordPtr input;
    BamRecordPtr built;
    std::vector<uint32_t> cigar;
    std::vector<char> bases;
};

// One read on its way to the output of a step.
struct SplitRecord {
    const Read* read = nullptr;   // the read now standing for the record
    std::unique_ptr<BAMRead> own; // set when the record made (and owns) the read
    int32_t unclippedStart = 0;   // read start less its leading soft clips
    int32_t unclippedEnd = 0;     // read end plus its trailing soft clips
    int32_t windowStart = 0;      // the part to keep: [windowStart, windowEnd)
    int32_t windowEnd = 0;
    int32_t length = 0; // bases of the read

    // Makes the record stand for `r` (owned when `owned` holds it) with its
    // window reset to the whole read.
    void reset(const Read* r, std::unique_ptr<BAMRead> owned);
    bool owned() const { return own != nullptr; }
    // Replaces the read by its cut to the window, when that cuts anything.
    void apply(SplitScratch& scratch);
};

// Soft clips at the two ends of a CIGAR (hard clips passed over); a CIGAR
// made only of clips has them all at the front.
void softClipLengths(const uint32_t* cigar, int nops, int32_t& lead, int32_t& trail);

// Merges the D and N operations next to a leading or a trailing H into it.
// Returns by how much the alignment start moves (the merged leading length).
int32_t normalizeHardClips(std::vector<uint32_t>& cigar);

// A new read over `read`'s fields (name, flags, contig, mapping quality,
// mate fields, read group and aux data) at `pos` with `cigar` and the bases
// and qualities [queryOffset, queryOffset + queryLength) of the input.
std::unique_ptr<BAMRead> newSplitRead(const Read& read, int32_t pos, const std::vector<uint32_t>& cigar,
                                      int queryOffset, int queryLength, SplitScratch& scratch);

// The read of CIGAR elements [first, end): the piece between two N
// operations, with hard clips reaching back to the read's unclipped ends.
std::unique_ptr<BAMRead> buildPiece(const Read& read, int first, int end, SplitScratch& scratch);

// The record's read cut to its window: null when nothing is to be cut.
std::unique_ptr<BAMRead> clipToWindow(const SplitRecord& record, SplitScratch& scratch);

// The splices seen in one step and the records that may overhang them.
class OverhangFixer {
public:
    // Empties the fixer for a new step with its limits and the reference
    // [refStart, refEnd) held in `ref`.
    void reset(int32_t maxBases, int32_t maxMismatches, const char* ref, int32_t refStart, int32_t refEnd);

    // Registers a splice, first clipping every queued record it reveals as
    // an overhang.
    void addSplice(const Splice& s);
    // Clips the record against the splices already known, then queues it.
    void addRecord(SplitRecord&& record);
    // Clips the record when it overhangs the splice by a few bases that
    // disagree with the reference.
    void fixOverhang(const Splice& s, SplitRecord& record);

    std::deque<SplitRecord>& records() { return queue_; }
    size_t spliceCount() const { return registered_.size(); }
    SplitScratch& scratch() { return scratch_; }

private:
    int32_t maxBases_ = 40;
    int32_t maxMismatches_ = 1;
    const char* ref_ = nullptr;
    int32_t refStart_ = 0, refEnd_ = 0;
    std::set<Splice> registered_;
    std::map<int32_t, std::set<Splice>> byStart_, byEnd_;
    std::deque<SplitRecord> queue_;
    SplitScratch scratch_;
    std::vector<Splice> candidates_;
};

// Adds the records of one read: its pieces inside [lo, hi), each followed
// by the splice after it (registered with the fixer), or the read itself
// when it has no N operation. Without a fixer records go to `plain`.
void splitRead(const Read& read, int32_t lo, int32_t hi, OverhangFixer* fixer, std::deque<SplitRecord>& plain,
               SplitScratch& scratch);

} // namespace quiravel
