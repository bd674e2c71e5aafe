// Writes one VCF output, plain text or BGZF, with its position index (.idx
// or .tbi), shard by shard.
//
// The owner opens a main writer on the final output; each engine holds a
// clone, which writes the records of one shard at a time to a shard file of
// the same stream kind and hands the shard's contig index over in a Result.
// The main writer appends each shard file strictly in shard order: it moves
// the shard's bytes (whole compressed blocks for BGZF) and its index entries
// with translated offsets, so the final index is built without reading the
// records again. merge(path) appends whole indexed VCF files the same way.
//
// Calling order. Main writer: construct, open, setCoop (optional; with a
// task queue of two or more threads), writeHeader, merge per shard result in
// order, close. Clone: clone() once per engine, then per shard open(shard
// path), beginContig, the records, finishContig(result) and close.
//
// Outputs: the final output and its index are written under working names
// (OutputFile) and published by close() only, the index after its data and
// after the final name's stale index files are gone. A writer destroyed
// without close(), or whose close() failed, publishes nothing and leaves no
// end-of-file block and no index. "-" writes plain text to standard output
// and saves no index.
//
// Threading: a clone belongs to one engine's thread; the main writer is
// driven by the merger thread (merge) and the main thread (open,
// writeHeader, close), never both at once. Clones use the main writer's
// index only as a factory of contig indexes. Index entries of a BGZF output
// in asynchronous mode are resolved by the output's block callback on the
// thread that writes to it, so the pending queue needs no lock.
//
// Errors are thrown as RuntimeError whose text begins with the writer's name.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>

#include "readdata/io/GenomeIndex.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {

class AbandonableIOHandle;

class OutputFile;
class VCFHeader;
class VcfPartReader;
class thread_coop;

class VCFWriter {
public:
    // The index piece of one shard for one contig.
    class Result {
    public:
        virtual ~Result();
        std::unique_ptr<GenomeIndex::ContigIndex> ci;
        // The starts of the piece's first and last records, when known
        // (hasStarts): the merge checks them against the records before it
        // without reading the piece. A shard writer saw both; a part's are
        // read from the part.
        uint32_t firstStart = 0;
        uint32_t lastStart = 0;
        bool hasStarts = false;
    };

    // Index entries of the records written through a writer: added to the
    // current contig index at once, or, with asynchronous BGZF compression,
    // queued with their provisional offset until the output's block
    // callback knows where the block landed.
    class AsyncIndexCache {
    public:
        AsyncIndexCache(std::unique_ptr<IOHandle>& out, std::unique_ptr<GenomeIndex::ContigIndex>& ci,
                        const VCFWriter* owner = nullptr)
            : out_(out), ci_(ci), owner_(owner) {}
        AsyncIndexCache(const AsyncIndexCache&) = delete;
        AsyncIndexCache& operator=(const AsyncIndexCache&) = delete;

        // The entry [start, end) of the record just written; dropped when
        // there is no current contig index. Starts must not decrease: a
        // smaller one, or any record on a contig whose records already
        // ended, throws RuntimeError naming both records.
        void add(uint32_t start, uint32_t end);
        // Throws as add would for a record starting at `start`, without
        // adding it.
        void checkNext(uint32_t start) const {
            if (start < lastStart_) outOfOrder(start);
        }
        // A piece whose records start from `first` to `last` was appended
        // whole.
        void continueAt(uint32_t first, uint32_t last) {
            if (!haveFirst_) {
                firstStart_ = first;
                haveFirst_ = true;
            }
            lastStart_ = last;
        }
        // Resolves every queued entry (synchronises the output). Throws
        // RuntimeError (without owner name) when the output failed.
        void flush();
        // Offers the output's asynchronous block compression; true when it
        // was accepted. Null switches back to direct entries (after a flush).
        bool setCoop(thread_coop* coop);
        bool async() const { return coop_ != nullptr; }
        size_t pending() const { return q_.size(); }
        // The start of the last entry still queued, or of the last added.
        uint32_t lastStart() const { return lastStart_; }
        // Forgets the order of the previous contig.
        void resetOrder() {
            lastStart_ = 0;
            haveFirst_ = false;
        }
        // Whether an entry was added since resetOrder, and the first one's
        // start.
        bool haveFirst() const { return haveFirst_; }
        uint32_t firstStart() const { return firstStart_; }
        // Refuses every record until resetOrder: the contig's records ended.
        void refuseAll() { lastStart_ = UINT32_MAX; }

    private:
        struct Entry {
            uint32_t start;
            uint32_t end;
            int64_t seq;
        };
        static void blockDone(void* data, int64_t provisionalEnd, int64_t realEnd);
        [[noreturn]] void outOfOrder(uint32_t start) const;

        std::unique_ptr<IOHandle>& out_;
        std::unique_ptr<GenomeIndex::ContigIndex>& ci_;
        const VCFWriter* owner_;
        std::deque<Entry> q_;
        thread_coop* coop_ = nullptr;
        uint32_t lastStart_ = 0;
        uint32_t firstStart_ = 0;
        bool haveFirst_ = false;
        std::exception_ptr failure_; // thrown inside the block callback
    };

    // Writes one record piecewise; its index entry is added when the guard
    // goes out of scope.
    class RecordGuard {
    public:
        RecordGuard(VCFWriter& w, uint32_t start, uint32_t end);
        ~RecordGuard() noexcept(false);
        RecordGuard(const RecordGuard&) = delete;
        RecordGuard& operator=(const RecordGuard&) = delete;
        ssize_t printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
        ssize_t write(const char* data, size_t n);

    private:
        VCFWriter& w_;
        uint32_t start_, end_;
        int uncaught_;
    };

    // Settings of a new writer: preset "vcf", every flag off.
    static GenomeIndex::Param defaultParam();
    // Throws InvalidArgument, naming `owner` and what is written instead,
    // when the name of a final output promises a format this writer never
    // writes: a name ending in ".bcf" or ".bgz" would hold plain VCF text.
    static void checkOutputName(const std::string& owner, const std::string& path);
    // How many characters at the end of an output name a shard file keeps
    // (".vcf.gz" 7, ".gz" 3, ".vcf" 4, else 0, and 0 for a name that is
    // nothing but the suffix), so that it is written the same way as the output.
    static int partSuffixLength(const std::string& path);

    explicit VCFWriter(const std::string& name, const GenomeIndex::Param& param = defaultParam());
    VCFWriter(const VCFWriter&) = delete;
    VCFWriter& operator=(const VCFWriter&) = delete;
    // Releases memory only: an output not closed is abandoned.
    virtual ~VCFWriter();

    // Appends [ci.startOffset, ci.endOffset) of `in` and ci's entries.
    virtual void copy(IOHandle* in, GenomeIndex::ContigIndex* ci);
    // Appends the records indexed by r->ci from the shard file `in`; null
    // (as close() does) finishes the current contig.
    virtual void merge(Result* r, IOHandle* in);
    // A writer of the same class for one engine's shard files.
    virtual std::unique_ptr<VCFWriter> clone();
    virtual void open(const char* path);
    virtual void close();
    // The two halves of close(), for outputs that appear together: every
    // file is closed (data and index under working names) first, and only
    // when all closed are they published.
    void closeUnpublished();
    void publish();
    virtual void beginContig(const char* contig);
    virtual void finishContig(Result* r);
    // Appends a whole indexed VCF file (a part of a sharded run).
    virtual void merge(const char* path);
    virtual void writeHeader(const VCFHeader& h);
    virtual void setCoop(thread_coop* coop);

    // Opens the shard file `path` of the same stream kind and merges it.
    void merge(Result* r, const char* path);
    // The run tag line ("##runTag=...") a merge of parts writes in place of
    // the parts' own: the parts' tags differ, so their tag lines are left
    // out of the header comparison and not copied. Empty: no tag line.
    void setMergeRunTagLine(const std::string& line) { mergeRunTagLine = line; }
    // With `on`, merge(path) checks each BGZF block it copies from a part as
    // it copies it (the block inflates, and its data matches the CRC32 and
    // length of its trailer), on the task queue given to setCoop, and
    // refuses a damaged part naming the block (VcfPartReader::refuseDamaged).
    // Off by default: the files the system merges for itself (a sorter's
    // buckets) were checked as they were written.
    void setCheckPartBlocks(bool on) { checkPartBlocks_ = on; }

    IOHandle* output() const { return out.get(); }
    const std::string& outputPath() const { return path; }
    // Where the bytes of a final output go until close() publishes them
    // (the output path itself for standard output, a clone or a sibling).
    std::string workingPath() const;
    GenomeIndex* genomeIndex() const { return index; }
    GenomeIndex::ContigIndex* currentContig() const { return contigIndex.get(); }
    bool isClone() const { return is_clone; }

    std::string name;
    GenomeIndex::Param indexParam;
    AsyncIndexCache cache;

protected:
    // Makes `w`, a new writer of the caller's class, a clone of this one: it
    // writes its shard files through this writer's output and index.
    std::unique_ptr<VCFWriter> adoptAsClone(std::unique_ptr<VCFWriter> w);
    // The split writer drives its group writers' contigs.
    friend class VCFSplitWriter;

    // out's position (its virtual offset for BGZF).
    int64_t tell();
    // Ends the current contig: kept in the index when it has records or
    // `keep`, dropped otherwise.
    void finishCurrentContig(bool keep);
    // Starts the contig index of `contig` at the output's position.
    void startContig(const std::string& contig);
    // Appends the records of a shard piece (copy), refusing a piece whose
    // first record comes before the contig's last one (unless !checkFirst:
    // the piece lost its first records and was checked before).
    void copyPiece(Result* r, IOHandle* in, GenomeIndex::ContigIndex* ci, bool checkFirst = true);
    // Throws "Failed to write to file" when out is in error.
    void checkOutput();
    // Reads the header lines of a part file (copied to out when `copyOut`),
    // compares them with the first part's and leaves `in` at the first line
    // that is not a header line. Lines starting "#FGQB\t" end the header.
    // The lines that say how a part was made are not compared: command
    // lines (the driver's, and another tool's "##KEY=" lines whose key ends
    // in "Version" or "Command"), "##reference=", "##runTag=", and the
    // PASS filter's own definition, which rewriting tools add.
    void readPartHeader(IOHandle* in, const char* file, bool copyOut);
    // Has each whole block that a copy from the part file `in` moves checked
    // as it goes (a BGZF part, with setCheckPartBlocks): a part damaged
    // between its ends would otherwise reach the output as it is.
    void checkCopiedBlocks(IOHandle& in) const;
    // Loads the index of a part file; a clone of `index` when it is empty.
    std::unique_ptr<GenomeIndex> loadPartIndex(const char* file);
    // Fails with "out of order" when `contig` is already complete.
    void checkPartOrder(const std::string& contig, const char* file);
    // Moves the range of `ci`, a contig of the part being merged, onto its
    // records (an index made by tabix takes in the lines around them) and
    // notes in `r` the starts of its first and last records.
    void fitPartContig(GenomeIndex::ContigIndex& ci, Result& r);
    // The part file being merged, named in messages, for one scope.
    struct PartScope {
        PartScope(VCFWriter& w, const char* file, VcfPartReader& reader) : w(w) {
            w.source = file;
            w.partReader = &reader;
        }
        ~PartScope() {
            w.source = nullptr;
            w.partReader = nullptr;
        }
        PartScope(const PartScope&) = delete;
        PartScope& operator=(const PartScope&) = delete;
        VCFWriter& w;
    };
    // A failure to read the file being merged: the shard file's message,
    // or, for a part, one naming the part and its index.
    // `why` is the handle's error text.
    [[noreturn]] void failRead(const char* why);

    std::string path;
    std::unique_ptr<IOHandle> out;
    IOHandle* opener = nullptr;
    GenomeIndex* index = nullptr;
    std::unique_ptr<GenomeIndex> ownedIndex;
    std::unique_ptr<GenomeIndex::ContigIndex> contigIndex;
    bool is_clone = false;
    bool haveHeaderDigest = false;
    std::string headerDigest;            // the first part's header lines, compared exactly
    std::string mergeRunTagLine;         // see setMergeRunTagLine
    bool checkPartBlocks_ = false;       // see setCheckPartBlocks
    const char* source = nullptr;        // the part being merged, for messages
    VcfPartReader* partReader = nullptr; // its reader, while a part file is merged

private:
    // Notes the contig whose records follow; on a main writer, one whose
    // records already ended refuses every record until the next contig.
    void enterContig(const std::string& contig);

    std::unique_ptr<OutputFile> output_;
    // Record order across contigs, for messages: the output's name (the
    // main writer's for a clone), the contig being written, and the last
    // contig with records before it and its last record's start.
    std::string shownPath_;
    std::string contigName_;
    std::string prevContig_;
    uint32_t prevStart_ = 0;
    bool resumed_ = false;
    AbandonableIOHandle* guard_ = nullptr; // the stream under a BGZF output, to abandon it
};

} // namespace quiravel
