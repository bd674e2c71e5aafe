// Read: the aligned read every algorithm consumes, a flat set of fields
// behind a small table of virtual operations; BAMRead: the Read of one record
// of an input file, over a private copy of the record; CigarIterator: the
// walk over a read's CIGAR inside a reference window.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/bam/BamRecord.h"
#include "readdata/io/Locus.h"

namespace quiravel {

struct ReadClip;
struct ReadGroup;

class Read {
public:
    Read() = default;
    Read(const Read&) = default;
    Read& operator=(const Read&) = default;
    virtual ~Read();

    // Decoded base letters, len of them, not NUL-terminated.
    virtual const char* getBases() const;
    // len raw phred qualities.
    virtual const uint8_t* getQuals() const;
    // Base-insertion / base-deletion qualities as phred+33 text of len
    // characters, or null.
    virtual const char* getBIQuals() const;
    virtual const char* getBDQuals() const;
    // Writes the read into `out` (a zero-initialised or reused record): core
    // fields from the read, name, CIGAR, packed bases and qualities, no aux
    // data; the cached end becomes `end`. 0, or -1 when the buffer cannot be
    // allocated.
    virtual int toBam(bam1_t* out) const;
    // Sets the fields from a record without copying: name, cigar and quals
    // point into `in`, which must outlive the read. flag_ext, rg and input are
    // left alone; bases are forgotten.
    virtual void initFromBam(bam1_t* in);

    // The 24-bit flag word: the derived bits above the SAM flag.
    uint32_t getFlag() const { return static_cast<uint32_t>(flag_ext) << 16 | flag; }
    int getLength() const { return len; }

    // False when the read ends at or before `start` or starts at or after
    // `wend`; else true with the query offsets of max(start, pos) and
    // min(wend, end).
    bool getAlignment(Locus start, Locus wend, int& soff, int& eoff) const;

    // The query offset of reference position `target`, walking the CIGAR from
    // the cursor (operation index, reference position and query offset at
    // that operation's start), which is left at the operation where the walk
    // stopped so that a later target continues from there. With
    // stopBeforeInsertion an insertion right at the target is not entered.
    static int cigarQueryOffset(const uint32_t* cigar, int nops, int& opIndex, Locus& refPos, int& queryOff,
                                Locus target, bool stopBeforeInsertion);
    // The inverse walk: the reference position of query offset `target`.
    // Bases outside the alignment (insertions, soft clips) map to where they
    // are inserted; with stopAtDeletion a target right before a deletion maps
    // to the position before it.
    static Locus cigarRefOffset(const uint32_t* cigar, int nops, int& opIndex, Locus& refPos, int& queryOff,
                                int target, bool stopAtDeletion);

    // Clips of the read inside the window [start, end), defined in
    // ReadClip.cpp: the aligned part; the part left after quality trimming
    // (options: kClip* of ReadClip.h); the part around `target` within
    // `margin`, cut at the fragment end. False when nothing is left.
    bool getWindowClip(Locus start, Locus end, ReadClip& out) const;
    bool getQualTrimmedClip(Locus start, Locus end, uint8_t qualThreshold, ReadClip& out, int options) const;
    bool getAdaptorTrimmedClip(Locus start, Locus end, Locus target, int margin, uint8_t qualThreshold,
                               ReadClip& out) const;

    // pos less the leading soft clips (hard clips passed over), not below 0.
    Locus getUnclippedStart() const;
    // end plus the trailing soft clips.
    Locus getUnclippedEnd() const;
    // Summed S lengths at each end (H passed over, stopping at any other op).
    void getSoftClips(int& lead, int& trail) const;
    // Length of a leading H; of a trailing H when there are at least two ops.
    void getHardClips(int& lead, int& trail) const;
    // Leading and trailing soft-clipped bases with quality >= threshold.
    void countClippedHighQualBases(int& lead, int& trail, int threshold) const;

    std::string getFlagString() const;
    std::string getCigarString() const;
    // Name of contig tid (mtid) in the contig list of the merged header that
    // owns the read group; null without a read group or for an index outside
    // the list.
    const char* getContigName() const;
    const char* getMateContigName() const;

    // The order of reads at one position: forward before reverse, then names,
    // flags, mapping qualities, mate contigs, mate positions, insert sizes.
    int compare(const Read& other) const;

    int32_t input = 0;          // index of the input file the read came from
    const char* name = nullptr; // NUL-terminated read name
    char* bases = nullptr;      // decoded letters; null until decoded
    uint8_t* quals = nullptr;   // len raw phred qualities
    int32_t len = 0;            // number of bases
    uint8_t mapq = 0;
    uint8_t flag_ext = 0; // derived bits 16-22 of the flag word
    uint16_t flag = 0;    // SAM flag bits
    int32_t tid = -1;     // contig (merged dictionary once in the read cache)
    Locus pos = 0;        // 0-based start of the alignment
    Locus end = 0;        // 0-based exclusive end of the alignment
    int32_t mtid = -1;
    int32_t mpos = -1;
    int32_t isize = 0;
    uint32_t* cigar = nullptr; // length << 4 | code
    int32_t cigar_ops = 0;
    const ReadGroup* rg = nullptr;
};

// The CIGAR as text: length and letter ("MIDNSHP=XB") per operation; empty
// for an empty CIGAR.
std::string cigarToString(int nops, const uint32_t* cigar);

class BAMRead : public Read {
public:
    // Copies the record (the caller keeps it) with `extra` spare bytes behind
    // its data for the read filters and room for the decoded bases.
    BAMRead(const bam1_t* record, const ReadGroup* rg, int extra);
    ~BAMRead() override;
    BAMRead(const BAMRead&) = delete;
    BAMRead& operator=(const BAMRead&) = delete;

    // Makes this read a copy of another record, reusing the buffer when it is
    // large enough: the read cache recycles its reads this way.
    void assign(const bam1_t* record, const ReadGroup* rg, int extra);

    const char* getBases() const override;
    const char* getBIQuals() const override;
    const char* getBDQuals() const override;
    // A copy of the private record with tid, mtid and flag taken from the
    // read's fields, without its PG tag. The cached end of `out` is left as
    // it was.
    int toBam(bam1_t* out) const override;

    // After a filter changed `bam` (appended tags, grew or replaced the data
    // buffer, changed core fields): derives the fields, the flag word and the
    // cached views again from the record and restores the room for the
    // decoded bases.
    void refresh();
    // Sets or clears the M bit for the contig length check against the
    // contig `tid` currently names (the read cache calls it once tid is in
    // the merged numbering).
    void checkContigEnd();

    // The private record; its data is owned. Layout of the buffer: data_len
    // bytes of data, the spare bytes, an aligned copy of the CIGAR when the
    // record's own is misaligned (`cigar` points to it), then len bytes for
    // the decoded bases.
    bam1_t bam;
    // Cached positions of the BI and BD values: 0 not looked up, -1 absent,
    // else the offset of the type character in bam.data plus one. Storing 0
    // makes the read look the tag up again.
    mutable std::atomic<int32_t> biPos{0};
    mutable std::atomic<int32_t> bdPos{0};

private:
    void fillFields();
    const char* findQualTag(std::atomic<int32_t>& pos, const char tag[2], bool bi) const;

    // Takes the CIGAR from the CG tag when the stored one is its placeholder.
    void takeLongCigar();

    uint8_t recordExt_ = 0; // bam_flag_ext_bits of the record
    // The CIGAR of a record of more operations than a BAM record holds: kept
    // in its CG tag behind the placeholder "<len>S<span>N", read from there.
    std::vector<uint32_t> longCigar_;
    // 0: bases not decoded, 1: being decoded, 2: decoded.
    mutable std::atomic<uint8_t> basesState_{0};
};

// A cursor over one read's CIGAR restricted to a reference window: reports
// the segments of the wanted operation classes, cut to the window.
struct CigarIterator {
    // Operation classes.
    static constexpr uint32_t kMatch = 1;           // M, =, X
    static constexpr uint32_t kInsertion = 2;       // I
    static constexpr uint32_t kDeletion = 4;        // D
    static constexpr uint32_t kSoftClip = 16;       // S
    static constexpr uint32_t kOther = 0x80000000u; // N, P, B, H as next op, invalid codes

    uint32_t rstart = 0; // reference start of the current segment
    uint32_t rend = 0;   // its reference end; the walk's reference cursor
    uint32_t wstart = 0; // the window
    uint32_t wend = 0;
    uint32_t qstart = 0;   // query start of the current segment
    uint32_t qend = 0;     // its query end; the walk's query cursor
    uint32_t op = 0;       // letter of the current operation
    uint32_t next_op = 0;  // index of the next operation
    uint32_t mask = 0;     // the classes wanted
    uint32_t cls = 0;      // class of the current operation
    uint32_t prev_cls = 0; // class of the operation before the reported segment
    uint32_t next_cls = 0; // class of the operation after it

    // Starts a walk over [start, end) intersected with the read.
    void init(const Read& read, Locus start, Locus end, uint32_t classMask);
    // Advances to the next reported segment; false at the end.
    bool next(const Read& read);

    static uint32_t classOf(uint32_t code);
};

// Restricts a walk to the read's own DNA fragment when a short insert lets a
// mapped pair on opposite strands read into adapter: a reverse-strand read
// starts no earlier than its mate, a forward-strand read ends at its start
// plus the insert size. Call between CigarIterator::init and the first next.
void adapterClip(const Read& read, CigarIterator& it);

} // namespace quiravel
