// Line records of sorted VCF text and the streams that merge them.
//
// The sorters and mergers of VCF text never parse a record beyond what its
// place in the output needs: CHROM, POS, the REF length and an END= in
// INFO. A `VcfLineRecord` carries that key and the whole line; records are
// ordered by (contig, pos, text), the text compared byte-wise.
//
// `VcfHandle` is one input range of a sorted text file (plain, or BGZF when
// the name ends in ".gz"); its `FetchState` reads lines in batches into one
// text store of `VCF_MAX_LEN` bytes that is reused batch after batch, so
// reading allocates nothing per line. `AggregateVcfRecordStream` merges many
// fetch states under a priority queue and hands out copies of the smallest
// record.
//
// Ownership: a record handed out by `VcfRecordStream::next` owns its text
// (malloc'ed, `cap` bytes); passing the same record in again recycles that
// buffer. Records inside a batch borrow their text (cap 0). Whoever holds
// an owning record releases it with `freeText`.
//
// Threads: none of these objects is shared; a handle, its fetch state and
// the aggregate stream that holds it are used by one thread at a time.
// Parallel readers of one file use clones of its handle.
#pragma once

#include <cstdint>
#include <memory>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "readdata/io/IOHandle.h"
#include "readdata/io/Locus.h"

namespace quiravel {

struct VcfLineRecord {
    int32_t contig = 0; // index of CHROM in the run's contig list
    int32_t pos = 0;    // POS as written, 1-based
    int32_t len = 0;    // bytes of the line including its newline
    int32_t span = 1;   // reference bases the record covers in the index
    char* text = nullptr;
    int32_t cap = 0; // bytes owned at text; 0 when the text is borrowed
};

// (contig, pos, text) order; texts compare byte-wise over their len bytes
// and need no NUL.
int compareVcfLineRecords(const VcfLineRecord& a, const VcfLineRecord& b);
inline bool operator<(const VcfLineRecord& a, const VcfLineRecord& b) {
    return compareVcfLineRecords(a, b) < 0;
}

// Copies src's key and text into dst, reusing dst's own buffer when it is
// large enough.
void copyVcfLineRecord(VcfLineRecord& dst, const VcfLineRecord& src);
// Releases an owning record's text.
void freeText(VcfLineRecord& rec);

// The line-length limit in bytes from the value of VCF_MAX_LEN: a positive
// number, optionally followed by K, M or G (powers of 1024); unset, zero,
// negative, any other suffix, or a size beyond a 32-bit int give 1048576.
int32_t parseVcfMaxLen(const char* value);
// VCF_MAX_LEN of this process, read once.
int32_t vcfMaxLen();

// Contig name to its index in a contig list; a repeated name keeps the last
// index. Names are borrowed from the list.
class VcfContigNames {
public:
    explicit VcfContigNames(const std::vector<Contig>* contigs);
    // -1 when the name is not in the list.
    int32_t find(std::string_view name) const {
        auto it = index_.find(name);
        return it == index_.end() ? -1 : it->second;
    }
    const std::vector<Contig>& contigs() const { return *contigs_; }

private:
    const std::vector<Contig>* contigs_;
    std::unordered_map<std::string_view, int32_t> index_;
};

// What parsing a line found.
enum class VcfLineKind { Record, UnknownContig, Corrupted };

// Parses the line[0, len) (its newline included) into rec's key: CHROM in
// the list, POS a number from 1 to 2^31-1 followed by a tab, a tab after the
// third column. A line with a tab whose CHROM is unknown is UnknownContig
// before any further check. rec.span is END - POS + 1 when INFO holds END,
// else the length of REF ("*" counts 1), at least 1. rec.text is untouched.
VcfLineKind parseVcfLine(const char* line, int32_t len, const VcfContigNames& names, VcfLineRecord& rec);

class VcfHandle {
public:
    // Opens path for reading (BGZF when its name ends in ".gz"). Throws
    // RuntimeError "%s: Cannot not open file %s, %s".
    VcfHandle(const std::string& name, const std::vector<Contig>* contigs, const char* path);
    virtual ~VcfHandle();
    VcfHandle(const VcfHandle&) = delete;
    VcfHandle& operator=(const VcfHandle&) = delete;

    // A handle on the same file with its own position, at the start.
    std::unique_ptr<VcfHandle> clone() const;
    // Reads [start, end) from now on; end 0 or below reads to the end.
    void setRange(int64_t start, int64_t end);
    bool atEnd();

    // The reading state of one handle: batches of records whose texts live
    // in one text store.
    class FetchState {
    public:
        explicit FetchState(VcfHandle* handle);
        FetchState(const FetchState&) = delete;
        FetchState& operator=(const FetchState&) = delete;
        virtual ~FetchState();

        // Starts a new batch; false when it holds no record.
        bool fill();
        // Makes the next record current; false at the end.
        bool next();
        // next(); at the end releases the buffers and clears handle.
        void advance();
        // Parses line[0, len) (len counts the NUL) into rec with its text
        // in the text store; false when the contig is unknown.
        bool parse(char* line, int32_t len, VcfLineRecord& rec);

        VcfHandle* handle;
        VcfLineRecord* current = nullptr;

    private:
        // Reads one line into lineBuf; its length, 0 at the end.
        int32_t readLine();

        std::vector<char> lineBuf;
        bool pending = false; // lineBuf holds a line that did not fit the last batch
        int32_t lineLen = 0;
        std::vector<char> textStore;
        std::vector<VcfLineRecord> batch;
        int32_t used = 0;
        size_t cursor = 0;
    };
    using iterator = std::shared_ptr<FetchState>;

    std::string name;
    std::shared_ptr<const VcfContigNames> names;
    std::unique_ptr<IOHandle> io;
    std::string path;
    int64_t start = 0;
    int64_t end = -1;
    // Lines left out because their contig is not in the list.
    int64_t unknownContigLines = 0;

private:
    VcfHandle() = default;
};

// Smallest current record first.
struct VcfHandleIteratorGreater {
    bool operator()(const VcfHandle::iterator& a, const VcfHandle::iterator& b) const {
        return *b->current < *a->current;
    }
};

class VcfRecordStream {
public:
    virtual ~VcfRecordStream();
    // The next record into rec (which then owns its text); false at the end.
    virtual bool next(VcfLineRecord& rec) = 0;

    // A cursor over a stream: its current record, owned.
    class FetchState {
    public:
        explicit FetchState(VcfRecordStream* s) : stream(s) {}
        FetchState(const FetchState&) = delete;
        FetchState& operator=(const FetchState&) = delete;
        virtual ~FetchState();
        virtual void clear();
        virtual bool next();
        virtual void advance();
        bool has() const { return stream != nullptr; }

        VcfRecordStream* stream;
        VcfLineRecord current;
    };
    using iterator = std::shared_ptr<FetchState>;
};

// a after b: the order of a priority queue that yields the smallest current
// record first and cursors without a record last.
bool vcf_record_stream_iterator_cmp(const VcfRecordStream::iterator& a, const VcfRecordStream::iterator& b);

struct VcfRecordStreamIteratorCmp {
    bool operator()(const VcfRecordStream::iterator& a, const VcfRecordStream::iterator& b) const {
        return vcf_record_stream_iterator_cmp(a, b);
    }
};

// The k-way merge of fetch states. Equal records leave in no fixed order,
// which cannot matter: they are equal byte for byte.
class AggregateVcfRecordStream : public VcfRecordStream {
public:
    AggregateVcfRecordStream() = default;
    // Fills the state once and keeps it when it has a record.
    void add(VcfHandle::iterator state);
    bool next(VcfLineRecord& rec) override;
    bool empty() const { return queue.empty(); }

private:
    std::priority_queue<VcfHandle::iterator, std::vector<VcfHandle::iterator>, VcfHandleIteratorGreater>
        queue;
};

} // namespace quiravel
