// Reads the records of one VCF or gVCF file (plain or bgzip-compressed, with
// its .idx or .tbi index) by region.
//
// An algorithm opens one VCFCache per input while it is set up; each engine
// then reads through its own clone (the copy constructor), which shares the
// index but has its own handle and cache. Per contig: setContig, then for each
// window advance(start, end) and fetch(start, end, events), windows moving
// forward. The cache keeps the records that can still overlap later windows,
// reads on sequentially when the next window is near, and seeks through the
// index when it is far.
//
// Records stay as raw text in large blocks, split in place into columns
// (Event). Blocks of the process-wide size are recycled through a per-thread
// free list, so the steady state allocates nothing.
//
// Records are held to the index as they are read: a record that starts
// before its window's first offset, a file that ends inside the contig's
// indexed range, or a record of the contig after its indexed end shows an
// index that does not describe the file (blocks lost or added after
// indexing), and the read fails instead of losing records.
//
// Threading: one object per thread. The opening object is used for set-up
// (header, contig checks, cloning) and must outlive its clones. Failures
// throw RuntimeError; a cache that threw is only fit to be destroyed.
//
// Settings, read once by the first VCFCache of the process (a number, with
// an optional K, M or G suffix): MAX_VCF_RECORD_SIZE (largest block a long
// record may force, 16M), VCFCACHE_BLOCKSIZE (16K), VCFCACHE_MINSKIP (a window
// starting less than this many bases after the data read so far is reached by
// reading on, 2000); VCFCACHE_DUMPSTAT (any value) prints a "stat:" line when
// the opening object is destroyed.
#pragma once

#include "readdata/io/GenomeIndex.h"
#include "readdata/io/Locus.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

class IOHandle;
class VCFHeader;

class VCFCache {
public:
    // One data line, split in place: the tabs after CHROM, POS and the
    // columns ID to FORMAT become null bytes (CHROM is at `line`), the tabs
    // between samples stay. The event does not own the line.
    struct Event {
        enum Column { ID, REF, ALT, QUAL, FILTER, INFO, FORMAT, SAMPLES };

        char* line;
        int32_t pos; // POS - 1
        int32_t end; // END of the INFO column when sound, else pos + length of REF
        // Entries 0..7: offsets of the columns ID .. first sample; entry 9:
        // how many of them were found; every entry from that one up to 8 is
        // the line length + 1, so column k spans col[k+1] - col[k] - 1 bytes.
        uint32_t col[10];

        // 0, or -1 for a line that is not a record: no tab after CHROM, POS
        // missing, not a number or above 2^31 - 1, or fewer than eight
        // columns; kEndBeforePos when its INFO END lies before its POS (a
        // damaged block, whose extent cannot be trusted).
        static constexpr int kEndBeforePos = -2;
        int parse(char* text);
        // Number of tab-separated columns of a parsed line.
        int countColumns() const;

        const char* chrom() const { return line; }
        const char* column(Column c) const { return line + col[c]; }
        int columnCount() const { return (int)col[9] + 2; }
    };

    // Walks the INFO items of an event (sample < 0), or the FORMAT keys with
    // the values of one sample, by pointers into the line. Keys and values
    // are not null-terminated; their lengths delimit them. An INFO flag has a
    // null value; a sample with fewer values than keys gives empty values.
    class FieldIterator {
    public:
        FieldIterator(const Event& event, int sample);
        void next();
        bool done() const { return index < 0; }

        int index = 0; // 1-based number of the current item, -1 at the end
        const char* key = nullptr;
        const char* value = nullptr;
        int keyLength = 0;
        int valueLength = 0;

    private:
        int sample_;
        const char* sampleEnd_ = nullptr;
        const char* cursor_ = nullptr;      // INFO: behind the previous item; FORMAT: next key
        const char* valueCursor_ = nullptr; // FORMAT: next value
    };

    // Opens the file and its index; throws RuntimeError.
    explicit VCFCache(const char* path, const GenomeIndex::Param& param = {});
    // A clone for one engine: shares the index, duplicates the handle.
    VCFCache(const VCFCache& other);
    VCFCache& operator=(const VCFCache&) = delete;
    ~VCFCache();

    // Selects the contig later calls read; null, or a contig the index does
    // not know, yields nothing.
    void setContig(const char* name);
    // Makes sure the cache holds every record overlapping [start, end) and
    // drops what lies wholly before start.
    void advance(Locus start, Locus end);
    // Appends, in file order, every cached event overlapping [start, end).
    // The pointers stay valid until the next advance, setContig or
    // destruction.
    void fetch(Locus start, Locus end, std::vector<const Event*>& out);
    // The reading step of advance.
    void fill(Locus start, Locus end, Locus from);

    // Reads the file's header; the read position is kept.
    void readHeader(VCFHeader& header);
    // The header and the first data line of the file (parsed into an event at
    // the front of buffer, the line behind it); null when there is none.
    const Event* readFirstRecord(VCFHeader& header, std::vector<char>& buffer);
    // A block size of the smallest power of two above n when that exceeds
    // the process-wide size; only while the cache holds no block.
    void setCacheBlockSize(unsigned n);

    // The index's contigs (those with records, in file order), completed with
    // the header's lengths when the index stores none (opening object only).
    const std::vector<Contig>& getContigs();
    // Reads the header and compares its contigs with the reference.
    bool checkContigs(const std::vector<Contig>& refContigs, const std::map<std::string, int>& refIndex,
                      bool reportMissing);
    // Compares the header's contigs (the assembly group that best matches the
    // index) with the reference; prints every problem to standard error.
    bool compareContigs(const VCFHeader& header, const std::vector<Contig>& refContigs,
                        const std::map<std::string, int>& refIndex, bool reportMissing) const;

    const std::string& path() const { return path_; }
    GenomeIndex* index() const { return index_; }

    struct Stats {
        uint64_t fills = 0, seeks = 0, records = 0, skipped = 0, dropped = 0, fetched = 0;
        uint64_t maxBlocks = 0, maxBlockSize = 0;
    };
    const Stats& stats() const { return stats_; }

    struct Block;

private:
    void clear();
    Block* newBlock();
    void releaseBlock(Block* b);
    void appendBlock(Block* b);
    void recordMaxBlocks();
    uint32_t currentBlockSize() const;
    void readHeaderShape();
    // Checks a parsed record against the header (column count, END within
    // the contig); throws naming the file, the record and, when known, its
    // line number.
    void checkRecord(const Event& ev, int parsed, const char* chrom, uint64_t contigLength,
                     long lineNo) const;
    uint64_t contigLength(const char* name) const;
    // The line put before a reading error: the last record read, so that
    // the damage can be found in the file.
    std::string lastRead(Locus from) const;
    // The line that names the index as not describing the data file.
    std::string staleIndex() const;
    // Throws: the data file's records lie elsewhere than its index places
    // them (a block lost or added after indexing, another file's index).
    [[noreturn]] void indexMismatch(const std::string& detail) const;

    // What the header says about every data line: how many columns the
    // #CHROM line has and how long each declared contig is. Shared by clones.
    struct HeaderShape {
        int columns = 0;
        long headerLines = 0; // up to and including the #CHROM line
        std::map<std::string, uint64_t> contigLengths;
    };

    std::string path_;
    std::string shown_;            // the path as messages show it (a URL's credentials hidden)
    GenomeIndex* index_ = nullptr; // owned unless isClone_
    std::unique_ptr<GenomeIndex> ownedIndex_;
    std::unique_ptr<IOHandle> handle_;
    bool isClone_ = false;
    GenomeIndex::ContigIndex* contigIndex_ = nullptr;
    Locus winStart_ = 0;
    Locus filledTo_ = 0;
    std::deque<Event> events_;
    bool positioned_ = false;
    Stats stats_;
    Stats* parentStats_ = nullptr;
    Block* head_ = nullptr;
    Block* tail_ = nullptr;
    int32_t blockCount_ = 0;
    uint32_t blockSize_ = 0;
    std::shared_ptr<const HeaderShape> shape_;
    uint64_t contigLength_ = 0; // of the current contig, 0 when the header gives none
    int32_t lastPos_ = -1;      // POS - 1 of the last record read on the current contig
    // The line after the index's end of the current contig's records was
    // looked at since the last seek.
    bool endChecked_ = false;
};

} // namespace quiravel
