// The .bai index: in memory (BamIndex), loaded, built, saved and queried for
// the chunks of virtual offsets that may hold a region's records; and its
// builder (BamIndexHelper), fed one record at a time while a file is scanned
// or written, able to merge the index data of separately written parts.
//
// Bins follow the published scheme (levels of 2^29, 2^26, ... 2^14 bases,
// bins 0 to 37448) with the pseudo-bin 37450 per contig holding the contig's
// offset range and its mapped/unmapped counts; the linear index has one entry
// per 16384-base window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

struct bam_header_t;

// A range of virtual offsets [first, second).
using BamChunk = std::pair<uint64_t, uint64_t>;

// Anything that receives the chunks of a query (the region cursors).
struct BamChunkHolder {
    std::vector<BamChunk> chunks;
};

constexpr int BAM_INDEX_PSEUDO_BIN = 37450;
constexpr uint32_t BAM_INDEX_MAX_POS = 1u << 29; // 536870912

// Bins of one contig, in increasing bin number.
using BamBinMap = std::map<int, std::vector<BamChunk>>;
using BamBinArray = std::vector<BamBinMap>;
using BamLinearArray = std::vector<std::vector<uint64_t>>;

// Abstract index shared with the CRAM side.
class BamIndexBase {
public:
    BamIndexBase(const std::string& path, const char* policy);
    virtual void finish() = 0;
    virtual ~BamIndexBase();
    // Chunks of [beg, end) on tid written into holder.chunks.
    virtual int query(int tid, uint32_t beg, uint32_t end, BamChunkHolder& holder);
    // 1 when end < beg or tid < 0 (chunks untouched); else 0.
    virtual int query(int tid, uint32_t beg, uint32_t end, std::vector<BamChunk>* chunks) = 0;

    std::string path;
    bool built = false;
    int policy = 0;
    // After a load that found no index file: every index name it tried, in
    // order, so that the caller can say what to make.
    std::vector<std::string> missingNames;
};

class BamIndex : public BamIndexBase {
public:
    BamIndex(const std::string& path, const char* policy);
    ~BamIndex() override;

    // Saves a built index, or reports why it was skipped.
    void finish() override;
    using BamIndexBase::query;
    int query(int tid, uint32_t beg, uint32_t end, std::vector<BamChunk>* chunks) override;

    // Loads path + ".bai" (or the ".bam" -> ".bai" name); throws on failure.
    void load(const std::string& path);
    // Scans a BAM file and fills this index.
    void build(const std::string& path);
    void save(const std::string& indexPath);
    // Sizes the arrays for n contigs (an index being built by a writer).
    void resize(int n);

    // mode 0: end of the placed records; mode 1: start of the last chunk.
    // Returns (offset, exact); (-1, exact) when no contig has bins.
    std::pair<uint64_t, bool> getContigOffset(int mode) const;
    // Records according to the pseudo-bins, plus the unplaced ones.
    uint64_t recordCount() const;
    // Mapped and unmapped counts of one contig's pseudo-bin; false without one.
    bool contigCounts(int tid, uint64_t& mapped, uint64_t& unmapped) const;
    void print(FILE* out) const;
    bool compare(const BamIndex& other, FILE* out) const;

    int status = 0; // -2: building abandoned, a record lay beyond the index's range
    int swapBytes = 0;
    int nRef = 0;
    uint64_t nNoCoor = 0;
    BamBinArray bins;
    BamLinearArray lidx;
};

// false when some contig is longer than 2^29 - 1 (each reported on stderr).
bool checkContigLengths(const bam_header_t* h);

// Abstract index builder shared with the CRAM side.
class BamIndexBaseHelper {
public:
    virtual ~BamIndexBaseHelper();
    virtual void merge_one(BamIndexBaseHelper* other, int tid, uint64_t shift, bool rawLinear) = 0;
    virtual void merge(BamIndexBaseHelper* other, uint64_t shift) = 0;
    virtual void finish() = 0;
    virtual void endContig(uint64_t offset, bool keepOpen) = 0;
    // 0; -1 for an unplaced record starting a new stretch; -2 out of range.
    virtual int add(int tid, uint32_t beg, uint32_t end, int flag, uint64_t offset, const char* name) = 0;
};

class BamIndexHelper : public BamIndexBaseHelper {
public:
    // Feeds the arrays of an index (not owned); nNoCoor starts from the
    // index's count and is stored back there when the builder is destroyed.
    BamIndexHelper(BamIndex* index, uint64_t startOffset);
    // Arrays of its own for nRef contigs numbered from tidBase (a part of a
    // sharded output, or a temporary for merging).
    BamIndexHelper(int tidBase, int nRef, uint64_t startOffset);
    // Arrays owned elsewhere.
    BamIndexHelper(BamBinArray* bins, BamLinearArray* lidx, int tidBase, int nRef, uint64_t startOffset,
                   uint64_t* nNoCoorOut);
    ~BamIndexHelper() override;
    BamIndexHelper(const BamIndexHelper&) = delete;
    BamIndexHelper& operator=(const BamIndexHelper&) = delete;

    void merge_one(BamIndexBaseHelper* other, int tid, uint64_t shift, bool rawLinear) override;
    void merge(BamIndexBaseHelper* other, uint64_t shift) override;
    void finish() override {}
    void endContig(uint64_t offset, bool keepOpen) override;
    int add(int tid, uint32_t beg, uint32_t end, int flag, uint64_t offset, const char* name) override;

    int tidBase = 0;
    int nRef = 0;
    int lastBin = -1;
    int saveBin = -1;
    int firstBin = -1;
    int lastPos = -1;
    int lastTid = -1;
    int saveTid = -1;
    uint64_t saveOff = 0;
    uint64_t lastOff = 0;
    uint64_t nMapped = 0;
    uint64_t nUnmapped = 0;
    uint64_t offBeg = 0;
    uint64_t offEnd = 0;
    uint64_t nNoCoor = 0;
    uint64_t firstNoCoorOff = ~0ull;
    int posBase = 0;
    uint64_t* nNoCoorOut = nullptr;
    BamBinArray* bins = nullptr;
    BamLinearArray* lidx = nullptr;
    bool ownsArrays = false;

private:
    BamBinMap& binsOf(int tid);
    std::vector<uint64_t>& lidxOf(int tid);
    void appendChunk(int tid, int bin, uint64_t beg, uint64_t end);
    void appendPseudoBin(int tid, uint64_t beg, uint64_t end);
    void finalise();

    BamBinArray ownBins_;
    BamLinearArray ownLidx_;
};

// The writers' per-part index data base (a virtual destructor only).
class WriterDataImpl {
public:
    virtual ~WriterDataImpl() = default;
};

// One record as the writers queue it for indexing.
struct BIEntry {
    int tid;
    int beg;
    int end;
    int flag;
    uint64_t offset;
};

// The index data of one written BAM part: a part builder or queued entries.
class BamIndexData : public WriterDataImpl {
public:
    BamIndexData() = default;
    ~BamIndexData() override;
    std::deque<BIEntry> entries;
    std::unique_ptr<BamIndexHelper> helper;
};

} // namespace quiravel
