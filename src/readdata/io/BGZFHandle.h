// BGZF streams: blocked gzip over any inner IOHandle, with virtual offsets.
//
// A BGZF file is a series of gzip members ("blocks") of at most 65536 bytes,
// each holding at most 65280 uncompressed bytes, ended by a fixed 28-byte
// empty block. A virtual offset is (block address << 16) | offset inside the
// block's uncompressed data; the reader seeks to them and the writer reports
// them. BAM files, bgzip-compressed VCF files and their indexes are BGZF.
//
// Writers may compress blocks as tasks on a thread_coop (setAsync): blocks
// still reach the file in order, vtell() then answers a provisional offset
// (block index << 16 | offset) and the block callback translates provisional
// ends into real ones block by block. Readers may inflate ahead of the
// reading position on a thread_coop (setReadAhead).
//
// Errors are sticky bits (errcode): error() answers them, strerror() their
// text. Nothing here throws.
#pragma once

#include <cstdint>
#include <memory>

#include "readdata/io/IOHandle.h"

namespace quiravel {

class BGZFHandle : public IOHandle {
public:
    static constexpr int kBlockSize = 65536;     // largest block, compressed or not
    static constexpr int kMaxBlockData = 0xff00; // uncompressed bytes per written block
    static constexpr int kHeaderSize = 18;
    static constexpr int kFooterSize = 8;
    static constexpr int kEofSize = 28;
    static const unsigned char kEofBlock[kEofSize];

    // errcode bits. Every bit but ErrUsage stays set once set.
    enum : int {
        ErrZlib = 1,      // deflate or inflate failed, or ISIZE disagrees
        ErrHeader = 2,    // not a BGZF block header (or cut inside one)
        ErrIO = 4,        // inner handle failure, or input cut inside a block
        ErrUsage = 8,     // wrong call for this handle (cleared by the next call)
        ErrChecksum = 16, // a block's CRC32 does not match its data
    };

    // Takes ownership of `inner` (may be null). A writer when inner writes.
    // level: -1 (the default, 6) or 0..9; anything else means -1.
    BGZFHandle(IOHandle* inner, int level);
    ~BGZFHandle() override;

    IOHandle* dup() override;
    IOHandle* openSibling(const char* name, const char* mode) override;
    int close() override;
    int setBufferSize(size_t n) override;
    ssize_t read(void* dst, size_t n) override;
    ssize_t read_until(void* dst, size_t n, int delim) override;
    ssize_t write(const void* src, size_t n) override;
    // Readers: SEEK_SET to a virtual offset. Any handle: seek(0, SEEK_CUR)
    // is the virtual position (a writer first waits for queued blocks).
    int64_t seek(int64_t voffset, int whence) override;
    // Compresses and places (or queues) the current block.
    int flush() override;
    // Appends the virtual range [begin, end) of another BGZF reader, moving
    // whole blocks without recompressing them. `map` receives source virtual
    // offset -> this handle's virtual offset at each point where the shift
    // changes. 0, -1 (source not BGZF), -2 (read failure), -3 (write failure).
    // A source set to checkCopiedBlocks has each whole block checked as it
    // is moved, as tasks on this writer's queue when it compresses on one
    // (setAsync), else on the calling thread; a block that fails ends the
    // copy with -2, all checks finished, and the source's damagedBlock()
    // names it.
    int copy(IOHandle* src, int64_t begin, int64_t end, BlockMap* map) override;
    // Readers: with `on`, a copy() from this reader checks each whole block
    // it moves (the block inflates, and its data matches the CRC32 and
    // length of its trailer); blocks of which a copy takes a part are
    // inflated, and so checked, in any case. Off by default: a run's own
    // shard files were checked as they were written.
    void checkCopiedBlocks(bool on) { checkCopies_ = on; }
    // Readers: the compressed address of the first block found damaged
    // (its data does not inflate to the length its trailer gives, or does
    // not match its CRC32: error() holds ErrZlib or ErrChecksum), -1 when
    // none was.
    int64_t damagedBlock() const { return damagedAt_; }
    int64_t size() override;
    int64_t mtime() override;
    // Writers: compress blocks as tasks on `pool` (null turns it off again).
    // The slot count is twice the pool's thread count, raised to
    // budget(data, 0) / 65536 when that lies between 1x and 1024x the
    // thread count. Readers answer 0.
    int setAsync(thread_coop* pool, BlockCallback cb, void* cbData, MemoryBudgetCallback budget) override;
    // Writers: (block index << 16) | block offset, the provisional offset
    // that the block callback translates. Readers: the virtual position.
    int64_t vtell() override;
    int error() const override { return errcode_; }
    const char* strerror() const override;

    // Starts a new block first when n more bytes would not fit the current one.
    int reserve(int n);
    // Readers: 1 when the stream's last bytes are the end-of-file block, 0
    // when they are not (the file was cut), -1 when that cannot be told
    // (no size known, or a read failure). Leaves the reading position alone.
    int hasEofBlock();
    // Waits until every queued block is in the file and reported. -1 when a
    // failure is recorded.
    int sync();
    // Readers: inflate up to `blocks` blocks ahead of the reading position as
    // tasks on `pool` (null or blocks < 1 turns it off). Sequential reading
    // then uses all threads; a block the reader needs before its task has
    // started is inflated by the reader itself. Seeks give up the blocks not
    // yet started and restart the read-ahead at the target.
    int setReadAhead(thread_coop* pool, int blocks);
    // The sound block (its header, inflated length and CRC32 agree) that
    // ends exactly at the end of `tail`, at most one block's worth of bytes
    // of a stream: its start in `tail`, with its data inflated into `data`
    // (room for kBlockSize bytes) and their count in *length; -1 when no
    // sound block ends there. Lets a reader of a file's end step back
    // through its blocks, as the blocks give no link to the one before.
    static int blockEndingAt(const unsigned char* tail, size_t n, unsigned char* data, int* length);

    bool isAsync() const;
    int level() const { return level_; }
    IOHandle* inner() const { return inner_; }
    // Reader: compressed address of the current block; writer: compressed
    // bytes placed so far.
    int64_t blockAddress() const { return blockAddress_; }
    int blockOffset() const { return blockOffset_; }
    int64_t blockIndex() const { return blockIndex_; }

    // Counters printed at close when BGZF_DUMPSTAT is set. A reader counts
    // seeks, blocks read, and block-cache entries and hits; a writer counts
    // blocks written and the times it waited for a busy compression slot
    // (compressWaits) and, once that slot was taken, for its task to finish
    // (drainWaits).
    struct Stats {
        uint64_t seeks = 0, reads = 0, caches = 0, hits = 0;
        uint64_t writes = 0, compressWaits = 0, drainWaits = 0;
        void add(const Stats& o) {
            seeks += o.seeks;
            reads += o.reads;
            caches += o.caches;
            hits += o.hits;
            writes += o.writes;
            compressWaits += o.compressWaits;
            drainWaits += o.drainWaits;
        }
    };
    const Stats& stats() const { return stats_; }

    struct AsyncState;
    struct ReadAhead;
    struct CopyCheck;

    // Number of compression slots in asynchronous mode (0 when off).
    int asyncSlots() const;

private:
    // Load the next block: 1 loaded, 0 end of the data, -1 failure.
    int readBlock();
    int readBlockSync();
    int nextBlockSync();
    // Inflates the next block into dst (room for kBlockSize bytes), bypassing
    // the block buffer: its length, -2 at the end, -1 on failure.
    int readBlockInto(unsigned char* dst);
    // Reads and inflates the next block into dst: 1 (*len set), 0 at the
    // end, -1 on failure. The one path of nextBlockSync and readBlockInto.
    int inflateNext(unsigned char* dst, int* len);
    // The body of read (kUntil false) and read_until (kUntil true).
    template <bool kUntil>
    ssize_t readOut(void* dst, size_t n, int delim);
    int nextBlockAhead();
    void fillReadAhead();
    int writeRaw(const void* data, size_t n);
    int queueBlock();
    int reportBlock(void* block); // an AsyncState::Block, private to the source
    int leaveAsync();
    void noteEnd();
    int closeImpl();
    bool failed() const { return (errcode_ & ~ErrUsage) != 0; }
    void ioError(IOHandle* from);

    IOHandle* inner_ = nullptr;
    int errcode_ = 0;
    int level_ = -1;
    std::unique_ptr<unsigned char[]> block_;
    int blockLength_ = 0;
    int blockOffset_ = 0;
    int64_t blockAddress_ = 0;
    int64_t nextAddress_ = 0;
    int64_t blockIndex_ = 0;
    int64_t blockAsync_ = 0;
    bool closed_ = false;
    bool lastWasEof_ = false;    // the block read last was the end-of-file block
    bool readSinceSeek_ = false; // a block was read since the last seek
    bool warnedNoEof_ = false;
    bool checkCopies_ = false;
    int64_t damagedAt_ = -1;

    std::unique_ptr<AsyncState> async_;
    BlockCallback blockCb_ = nullptr;
    void* cbData_ = nullptr;
    MemoryBudgetCallback budgetCb_ = nullptr;
    std::unique_ptr<ReadAhead> readAhead_;
    std::unique_ptr<CopyCheck> copyCheck_; // writers: checks of copied blocks

    Stats stats_;
    Stats* statsTarget_ = nullptr;
};

// Compression level in an open mode: the first run of digits, 0 when the
// mode contains 'u', -1 otherwise ("wb1" -> 1, "wbu" -> 0, "wb" -> -1).
int compressLevelFromMode(const char* mode);

} // namespace quiravel
