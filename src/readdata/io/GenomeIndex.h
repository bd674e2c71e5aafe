// The common base of the position indexes of sorted text files (".idx"
// linear indexes and ".tbi" tabix indexes): the index settings, the contigs in
// file order and one per-contig index for each contig that has entries. It
// also decides which kind of index a data file uses.
//
// Offsets are file positions of the data file: byte offsets for plain files,
// BGZF virtual offsets (block address << 16 | offset in the block) for
// compressed ones. Positions are 0-based; a record covers [s, e).
//
// Threading: an index being written, and its open contig index, belong to one
// thread. A loaded index is shared by every reader of the file:
// getContigIndex, releaseContigIndex and ContigIndex::query may run on several
// threads at once and only read (Tabix in lazy mode loads under its own lock).
#pragma once

#include "readdata/io/IOHandle.h"
#include "readdata/io/Locus.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

// The half-open file range [begin, end) of a data file.
struct Chunk {
    int64_t begin;
    int64_t end;
};

inline bool operator==(const Chunk& a, const Chunk& b) {
    return a.begin == b.begin && a.end == b.end;
}

// Maps offsets of a piece copied in from another file to offsets of the
// receiving file. With an empty BlockMap the piece was appended byte for byte
// at `appendedAt` (the receiving contig's end before the merge) and every
// offset moves by appendedAt - pieceStart. Otherwise the entry with the
// greatest key at or below an offset gives its shift. Offsets may come in any
// order; the current entry is kept, so ascending runs cost no lookup.
class OffsetTranslator {
public:
    OffsetTranslator(const BlockMap& map, int64_t pieceStart, int64_t appendedAt);
    int64_t operator()(int64_t off);

private:
    const BlockMap& map_;
    int64_t delta_ = 0;
    // [lo_, hi_) of source offsets for which delta_ holds.
    int64_t lo_ = 0;
    int64_t hi_ = 0;
};

class GenomeIndex {
public:
    // Index settings, copied into the index at construction.
    struct Param {
        std::string preset;   // tabix preset for a new .tbi; empty: from the file name
        bool partial = false; // one part of a sharded output that is joined later
        bool gvcf = false;    // gVCF data
        bool lazy = false;    // load each contig's data on first use
    };

    // The index of one contig. While writing: setStart, then add for every
    // record (or add(other, map) for every piece copied in, after an optional
    // trim), then finish. While reading: query.
    class ContigIndex {
    public:
        explicit ContigIndex(std::string contigName) : name(std::move(contigName)) {}
        virtual ~ContigIndex() = default;
        ContigIndex(const ContigIndex&) = delete;
        ContigIndex& operator=(const ContigIndex&) = delete;

        // Appends file ranges that together hold every record overlapping
        // [start, end) (and maybe others); true when one was appended.
        virtual bool query(uint32_t start, uint32_t end, std::vector<Chunk>& out) const = 0;
        // The smallest offset at which a record starting at `pos` may lie
        // for a query of pos to find it (0: no bound). A record read from
        // before it shows that the index describes another file.
        virtual int64_t firstOffsetAt(uint32_t pos) const { return 0; }
        // Writing of the contig begins at `offset`.
        virtual void setStart(int64_t offset);
        // No more records will be added.
        virtual void finish() {}
        // One record [s, e) whose bytes run from endOffset to `off`. Starts
        // must not decrease: a smaller s throws RuntimeError.
        virtual void add(uint32_t s, uint32_t e, int64_t off) = 0;
        // Appends the index of the same contig built for another file whose
        // range [other.startOffset, other.endOffset) was just copied to the
        // end of this data file; `map` translates its offsets. An index of
        // another kind or shape throws RuntimeError.
        virtual void add(const ContigIndex& other, const BlockMap& map) = 0;
        // The first n records, whose bytes end at `offset`, were consumed
        // elsewhere: no range starts before offset any more.
        virtual void trim(int64_t n, int64_t offset) = 0;
        // The bytes from `offset` on are not the contig's (the lines after
        // its records that the index took in): no range runs past offset.
        virtual void clipEnd(int64_t offset) = 0;

        std::string name;
        int64_t startOffset = 0; // where the contig's records begin
        int64_t endOffset = 0;   // just after the last record added
        uint32_t pos = 0;        // start of the last record added
        int64_t recordCount = 0;

    protected:
        // Throws unless s >= pos (records arrive sorted by start).
        void checkOrder(uint32_t s) const;
    };

    // The kinds of index a data file can have.
    enum class Kind { Linear, Tabix };
    // Whether the index is for an existing data file being read, or for an
    // output being written.
    enum class Use { Read, Write };

    // The kind of index for `dataPath`. For reading, an existing
    // dataPath + ".idx" wins, then an existing dataPath + ".tbi"; with neither,
    // and always for writing (a leftover index file next to a new output must
    // not decide its kind), a last path component ending in ".gz" gives Tabix
    // and anything else Linear.
    static Kind chooseKind(const char* dataPath, Use use = Use::Read);
    // True when the text after the last '.' of the last path component is
    // exactly "gz".
    static bool hasGzExtension(const char* path);
    // A new, empty index of the kind chooseKind(dataPath, use) names; nothing
    // is read (readers call load).
    static std::unique_ptr<GenomeIndex> create(const char* dataPath, const Param& param, Use use = Use::Read);

    // Sorts chunks by begin, then end, and joins each chunk into the one
    // before it unless its begin >> shift lies beyond that one's end >> shift
    // (shift 0: ranges that touch or overlap join; 16 on BGZF data: ranges
    // that meet within one compressed block join).
    static void mergeChunks(std::vector<Chunk>& chunks, int shift);

    explicit GenomeIndex(const Param& param);
    virtual ~GenomeIndex();
    GenomeIndex(const GenomeIndex&) = delete;
    GenomeIndex& operator=(const GenomeIndex&) = delete;

    // A new, empty index of the same kind with the same settings and contigs;
    // the caller owns it.
    virtual GenomeIndex* clone() const = 0;
    // A new, empty contig index of the kind this index writes; the caller owns
    // it until it is handed to addContigIndex.
    virtual ContigIndex* createContigIndex(const char* name) = 0;
    // Read or write the index file of `dataPath`; false after a message on
    // standard error.
    virtual bool load(const char* dataPath) = 0;
    bool save(const char* dataPath) { return saveAs(dataPath, dataPath, indexFileName(dataPath)); }
    // Writes the index of the data named `dataPath` to `indexFile`, taking
    // the data's size and time from `dataFile` (a working name that is
    // renamed to dataPath later, or dataPath itself).
    virtual bool saveAs(const char* dataPath, const char* dataFile, const std::string& indexFile) = 0;
    // The index file that belongs to `dataPath` (".idx" or ".tbi" beside it).
    virtual std::string indexFileName(const char* dataPath) const = 0;
    // The contig index of `name`; null when the name is unknown or has no
    // contig index yet. It stays the index's.
    virtual ContigIndex* getContigIndex(const char* name);
    // The caller is done with a contig index from getContigIndex.
    virtual void releaseContigIndex(ContigIndex* ci);

    // Replaces the contig list with a copy of `list`; each name is entered
    // (without a contig index unless it has one) and the copy's names point
    // at text the index owns.
    void setContigs(const std::vector<Contig>& list);
    // Takes ownership of `ci` and enters it under its contig name. A contig
    // not known yet is appended to the contig list as {name, 0, 0}. A second
    // contig index for one contig is a programming error: RuntimeError (ci is
    // destroyed, the index unchanged).
    void addContigIndex(ContigIndex* ci);

    const Param& param() const { return param_; }
    const std::vector<Contig>& contigs() const { return contigs_; }
    // Sum of the entry counts of every contig index added.
    int64_t recordCount() const { return recordCount_; }

protected:
    Param param_;
    // In file order; names point at the keys of indices_.
    std::vector<Contig> contigs_;
    // Contig name -> its contig index (null: known without entries yet).
    std::map<std::string, std::unique_ptr<ContigIndex>> indices_;
    int64_t recordCount_ = 0;
};

} // namespace quiravel
