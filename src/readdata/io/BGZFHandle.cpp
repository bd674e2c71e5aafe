#include "readdata/io/BGZFHandle.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include "base/Env.h"
#include "base/Logger.h"
#include "base/thread_coop.h"
#include "readdata/io/deflate.h"

namespace quiravel {

const unsigned char BGZFHandle::kEofBlock[BGZFHandle::kEofSize] = {
    0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x06, 0x00, 0x42, 0x43,
    0x02, 0x00, 0x1b, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

namespace {

Logger logger("bgzf");

// The fixed first 16 bytes of every block this system writes.
const unsigned char kHeader[16] = {0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0};

// Room for the deflate data of one block: the block may not exceed 65536
// bytes, of which 18 are header and 8 trailer.
constexpr size_t kDeflateRoom = 0xfff8 - BGZFHandle::kHeaderSize;
static_assert(BGZFHandle::kHeaderSize + kDeflateRoom + BGZFHandle::kFooterSize <=
                  (size_t)BGZFHandle::kBlockSize,
              "a block fits in 64 KiB");

inline uint16_t get16(const unsigned char* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
inline uint32_t get32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void put16(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
inline void put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// One 64 KiB buffer per thread for a block in its compressed form.
unsigned char* threadBuffer() {
    thread_local std::unique_ptr<unsigned char[]> buf;
    if (!buf) buf.reset(new unsigned char[BGZFHandle::kBlockSize]);
    return buf.get();
}

// Builds a whole block from n (<= 65280) bytes. Returns its size, or -1.
int compressBlock(unsigned char* out, const unsigned char* in, int n, int level) {
    memcpy(out, kHeader, sizeof(kHeader));
    unsigned char* data = out + BGZFHandle::kHeaderSize;
    size_t c = deflateBlock(in, (size_t)n, data, kDeflateRoom, level);
    // Data that does not shrink is stored; stored blocks always fit.
    if (c == 0) c = deflateBlock(in, (size_t)n, data, kDeflateRoom, 0);
    if (c == 0) return -1;
    put32(data + c, blockCrc32(0, in, (size_t)n));
    put32(data + c + 4, (uint32_t)n);
    int total = (int)(BGZFHandle::kHeaderSize + c + BGZFHandle::kFooterSize);
    put16(out + 16, (uint32_t)(total - 1));
    return total;
}

bool headerOk(const unsigned char* h) {
    return h[0] == 31 && h[1] == 139 && h[2] == 8 && (h[3] & 4) != 0 && get16(h + 10) == 6 && h[12] == 'B' &&
           h[13] == 'C' && get16(h + 14) == 2;
}

// Reads one whole block from `in` at its position. 1 with *size set; 0 at
// the end of the data; -1 with the error bits and code to record.
int readRaw(IOHandle* in, unsigned char* buf, int* size, int* bits, int* err) {
    ssize_t got = in->read(buf, BGZFHandle::kHeaderSize);
    if (got == 0) return 0;
    if (got < 0) {
        *bits = BGZFHandle::ErrIO;
        *err = in->error() ? in->error() : EIO;
        return -1;
    }
    if (got < BGZFHandle::kHeaderSize || !headerOk(buf)) {
        *bits = BGZFHandle::ErrHeader;
        *err = 0;
        return -1;
    }
    int total = get16(buf + 16) + 1;
    if (total < BGZFHandle::kHeaderSize + BGZFHandle::kFooterSize) {
        *bits = BGZFHandle::ErrHeader;
        *err = 0;
        return -1;
    }
    ssize_t want = total - BGZFHandle::kHeaderSize;
    ssize_t rest = in->read(buf + BGZFHandle::kHeaderSize, (size_t)want);
    if (rest != want) {
        *bits = BGZFHandle::ErrIO;
        *err = rest < 0 ? (in->error() ? in->error() : EIO) : 0;
        return -1;
    }
    *size = total;
    return 1;
}

// Inflates a whole block into `out` (64 KiB) and checks its length and CRC.
// 0, or the error bits.
int inflateRaw(const unsigned char* raw, int size, unsigned char* out, int* outLen) {
    uint32_t isize = get32(raw + size - 4);
    uint32_t crc = get32(raw + size - 8);
    if (isize > (uint32_t)BGZFHandle::kBlockSize) return BGZFHandle::ErrZlib;
    size_t n = (size_t)(size - BGZFHandle::kHeaderSize - BGZFHandle::kFooterSize);
    if (inflateBlock(raw + BGZFHandle::kHeaderSize, n, out, isize, nullptr) != 0) return BGZFHandle::ErrZlib;
    if (blockCrc32(0, out, isize) != crc) return BGZFHandle::ErrChecksum;
    *outLen = (int)isize;
    return 0;
}

bool isEofBlock(const unsigned char* raw, int size) {
    return size == BGZFHandle::kEofSize && memcmp(raw, BGZFHandle::kEofBlock, BGZFHandle::kEofSize) == 0;
}

// Waits for a task's future, helping on the pool; false when the task ended
// with an exception (including a task destroyed unrun).
bool waitTask(thread_coop* pool, std::future<void>& f) {
    try {
        pool->wait(f);
        f.get();
        return true;
    } catch (...) {
        return false;
    }
}

bool dumpStats() {
    static const bool on = Env::isSet("BGZF_DUMPSTAT");
    return on;
}

std::mutex& statsMutex() {
    static std::mutex m;
    return m;
}

// One block in flight: the buffers it goes from and to, and the task that
// turns the one into the other (compression when writing, inflation when
// reading ahead).
struct BlockTask {
    std::future<void> fut;
    std::unique_ptr<unsigned char[]> in{new unsigned char[BGZFHandle::kBlockSize]};
    std::unique_ptr<unsigned char[]> out{new unsigned char[BGZFHandle::kBlockSize]};
};

// Makes the n slots of a writer's or reader's pool, owned by `all` and all of
// them idle to begin with.
template <class Slot>
void makeSlots(int n, std::vector<std::unique_ptr<Slot>>& all, std::deque<Slot*>& idle) {
    all.reserve((size_t)n);
    for (int i = 0; i < n; ++i) {
        all.emplace_back(new Slot);
        idle.push_back(all.back().get());
    }
}

} // namespace

// The checks of the whole blocks a writer's copies move: each block
// inflated and compared with its trailer. With a pool, the blocks are read
// into batches of consecutive blocks, each checked by one task while the
// copy goes on; when every batch is in flight, the copying thread checks
// the batch it has filled itself rather than wait, and at the end of a copy
// it checks itself each batch whose task has not started (the task then
// finds it taken), so that a copy never waits for a worker to be scheduled.
// Without a pool, each block is checked as it is read. The copying thread
// alone calls it; the first damaged block in file order is the one named,
// whichever check finds it first. Four batches per thread (at most 16 MiB
// in all) let the workers take a burst of the copy before the copying
// thread has to check one itself.
struct BGZFHandle::CopyCheck {
    static constexpr int kBatchBlocks = 8;
    static constexpr int kMostBatches = 32;
    enum : int { kQueued, kStarted, kTaken };

    struct Batch {
        std::unique_ptr<unsigned char[]> raw{
            new unsigned char[(size_t)kBatchBlocks * BGZFHandle::kBlockSize]};
        int sizes[kBatchBlocks] = {};
        int64_t addresses[kBatchBlocks] = {};
        int n = 0;
        size_t used = 0;
        std::future<void> fut;
        std::atomic<int> state{kQueued};
        int64_t failAt = -1; // the first damaged block of the batch
        int failBits = 0;
    };

    explicit CopyCheck(thread_coop* pool) : pool(pool && pool->numThreads() > 0 ? pool : nullptr) {
        const int batches = this->pool ? std::min(4 * this->pool->numThreads(), kMostBatches) : 1;
        for (int i = 0; i < batches; ++i) {
            all.emplace_back(new Batch);
            idle.push_back(all.back().get());
        }
        current = take();
    }
    // No task outlives the buffers it reads.
    ~CopyCheck() {
        for (Batch* b : busy) waitTask(pool, b->fut);
        for (Batch* b : retired) waitTask(pool, b->fut);
    }
    CopyCheck(const CopyCheck&) = delete;
    CopyCheck& operator=(const CopyCheck&) = delete;

    // A new copy begins: no block of it is known damaged yet.
    void begin() {
        failedAt = -1;
        failBits = 0;
    }
    // Room for the next block (kBlockSize bytes).
    unsigned char* room() { return current->raw.get() + current->used; }
    // The block of `size` bytes at `address`, read into room(), is to be
    // checked.
    void add(int size, int64_t address) {
        Batch* b = current;
        b->sizes[b->n] = size;
        b->addresses[b->n] = address;
        ++b->n;
        b->used += (size_t)size;
        if (!pool) {
            runHere(b);
        } else if (b->n == kBatchBlocks) {
            dispatch();
        }
    }
    // True once a block of this copy is known to be damaged.
    bool failed() const { return failedAt >= 0; }
    // Checks what is left of this copy; true when every block was sound.
    bool finish() {
        if (current->n > 0) runHere(current);
        // The batches no task has started first, then those being checked.
        for (auto it = busy.begin(); it != busy.end();) {
            Batch* b = *it;
            int queued = kQueued;
            if (!b->state.compare_exchange_strong(queued, kTaken)) {
                ++it;
                continue;
            }
            // Its task will find it taken; the batch waits for that.
            runHere(b);
            retired.push_back(b);
            it = busy.erase(it);
        }
        for (Batch* b : busy) {
            if (!waitTask(pool, b->fut)) fail(b, b->addresses[0], BGZFHandle::ErrZlib);
            settle(b);
            idle.push_back(b);
        }
        busy.clear();
        return !failed();
    }

    // Checks every block of `b`, stopping at the first damaged one.
    static void run(Batch* b) {
        unsigned char* out = threadInflateBuffer();
        const unsigned char* raw = b->raw.get();
        for (int i = 0; i < b->n; raw += b->sizes[i], ++i) {
            int len = 0;
            const int status = inflateRaw(raw, b->sizes[i], out, &len);
            if (status != 0) {
                fail(b, b->addresses[i], status);
                return;
            }
        }
    }
    static void fail(Batch* b, int64_t at, int bits) {
        b->failAt = at;
        b->failBits = bits;
    }
    // One 64 KiB buffer per thread for the data a check inflates.
    static unsigned char* threadInflateBuffer() {
        thread_local std::unique_ptr<unsigned char[]> buf;
        if (!buf) buf.reset(new unsigned char[BGZFHandle::kBlockSize]);
        return buf.get();
    }
    void runHere(Batch* b) {
        run(b);
        settle(b);
    }
    // Notes the result of a checked batch and empties it.
    void settle(Batch* b) {
        if (b->failAt >= 0 && (failedAt < 0 || b->failAt < failedAt)) {
            failedAt = b->failAt;
            failBits = b->failBits;
        }
        b->n = 0;
        b->used = 0;
        b->failAt = -1;
        b->failBits = 0;
    }
    static bool ready(const Batch* b) {
        return b->fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Batches whose tasks have ended come back.
    void recycle() {
        for (auto it = busy.begin(); it != busy.end();) {
            Batch* b = *it;
            if (!ready(b)) {
                ++it;
                continue;
            }
            if (!waitTask(pool, b->fut)) fail(b, b->addresses[0], BGZFHandle::ErrZlib);
            settle(b);
            idle.push_back(b);
            it = busy.erase(it);
        }
        for (auto it = retired.begin(); it != retired.end();) {
            if (!ready(*it)) {
                ++it;
                continue;
            }
            idle.push_back(*it);
            it = retired.erase(it);
        }
    }
    Batch* take() {
        Batch* b = idle.front();
        idle.pop_front();
        return b;
    }
    // Hands the full current batch to a task, or checks it here when no
    // other batch is free.
    void dispatch() {
        recycle();
        if (idle.empty()) {
            runHere(current);
            return;
        }
        Batch* b = current;
        b->state.store(kQueued);
        b->fut = pool->submit([b] {
            int queued = kQueued;
            if (b->state.compare_exchange_strong(queued, kStarted)) run(b);
        });
        busy.push_back(b);
        current = take();
    }

    thread_coop* pool;
    std::vector<std::unique_ptr<Batch>> all;
    std::deque<Batch*> idle;
    std::deque<Batch*> busy;    // batches handed to tasks in this copy
    std::deque<Batch*> retired; // checked here; their tasks still to run
    Batch* current = nullptr;   // the batch being filled
    int64_t failedAt = -1;
    int failBits = 0;
};

// ---------------------------------------------------------------------------
// Asynchronous block compression of a writer.

struct BGZFHandle::AsyncState {
    // in: the uncompressed data; out: the block as it goes to the file.
    struct Block : BlockTask {
        int len = 0;
        // 0 pending, > 0 compressed size, -1 compression failed, -2 placing
        // it in the file failed. Set by the compressing task before its
        // future is ready, or by the placing task under `m`.
        int result = 0;
        int64_t bidx = 0;
    };

    AsyncState(thread_coop* pool, IOHandle* inner, int level, int slots, int64_t first)
        : pool(pool), inner(inner), level(level), size(slots), ring((size_t)slots, nullptr), next(first) {
        makeSlots(slots, blocks, idle);
    }

    // Body of a compression task; places every block that is ready in order.
    void compress(Block* b) {
        int r = compressBlock(b->out.get(), b->in.get(), b->len, level);
        std::unique_lock<std::mutex> lk(m);
        if (r < 0) {
            b->result = -1;
            stop(b->bidx, ErrZlib, 0);
            return;
        }
        b->result = r;
        ring[(size_t)(b->bidx % size)] = b;
        // Whoever is already placing will find this block; otherwise this
        // task places it and any that follow it.
        if (placing) return;
        placing = true;
        for (;;) {
            int64_t n = next.load();
            if (n >= stopAt) break;
            Block*& slot = ring[(size_t)(n % size)];
            if (!slot || slot->bidx != n) break;
            Block* x = slot;
            slot = nullptr;
            lk.unlock();
            // Only the holder of `placing` writes to the inner handle.
            bool ok = inner->write(x->out.get(), (size_t)x->result) == x->result;
            lk.lock();
            if (!ok) {
                x->result = -2;
                int code = inner->error();
                stop(x->bidx, ErrIO, code ? code : EIO);
                break;
            }
            writes.fetch_add(1, std::memory_order_relaxed);
            next.store(n + 1);
        }
        placing = false;
    }

    // Records the first failure in block order; no block from there on is
    // placed. Call with `m` held.
    void stop(int64_t bidx, int bits, int code) {
        if (bidx < stopAt) {
            stopAt = bidx;
            failBits = bits;
            failError = code;
        }
    }

    // Waits until the oldest queued block is compressed and either placed or
    // known never to be placed, and takes it off the active queue.
    Block* reclaim(Stats& stats) {
        Block* b = active.front();
        active.pop_front();
        if (b->fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ++stats.compressWaits;
        if (!waitTask(pool, b->fut)) {
            std::lock_guard<std::mutex> lk(m);
            if (b->result == 0) b->result = -1;
            stop(b->bidx, ErrZlib, 0);
        }
        bool waited = false;
        auto settled = [this, b, &waited] {
            std::lock_guard<std::mutex> lk(m);
            if (b->result < 0 || next.load() > b->bidx || stopAt <= b->bidx) return true;
            waited = true;
            return false;
        };
        if (!settled()) pool->helpUntil(settled);
        if (waited) ++stats.drainWaits;
        return b;
    }

    thread_coop* pool;
    IOHandle* inner;
    int level;
    int size;
    std::vector<std::unique_ptr<Block>> blocks;
    std::deque<Block*> active; // queued, oldest first (writing thread only)
    std::deque<Block*> idle;   // free slots (writing thread only)

    std::mutex m;
    std::vector<Block*> ring; // compressed, not yet placed, at bidx % size
    bool placing = false;
    int64_t stopAt = INT64_MAX;
    int failBits = 0;
    int failError = 0;
    std::atomic<int64_t> next; // index of the next block to place
    std::atomic<uint64_t> writes{0};
};

// ---------------------------------------------------------------------------
// Read-ahead inflation of a reader.

struct BGZFHandle::ReadAhead {
    // Who inflates a queued block: its task, if the task starts first; the
    // reader, if it needs the block before then (it inflates the block
    // itself rather than wait behind other queued work); nobody, if a seek
    // gives the block up first. A slot whose task has not yet run (to find
    // the block taken) waits among the retired slots until it has.
    enum : int { kQueued, kStarted, kGivenUp };
    // in: the block as read from the file; out: its inflated data.
    struct Slot : BlockTask {
        int rawSize = 0;
        int outLen = 0;
        int status = 0;
        bool eof = false;
        int64_t address = 0;
        std::atomic<int> state{kQueued};
    };

    ReadAhead(thread_coop* pool, int n, int64_t pos) : pool(pool), innerPos(pos) {
        makeSlots(n, slots, idle);
    }
    ~ReadAhead() {
        reset();
        for (Slot* s : retired) waitTask(pool, s->fut);
    }

    // True when the caller takes the block from its task.
    static bool take(Slot* s, int to) {
        int expected = kQueued;
        return s->state.compare_exchange_strong(expected, to);
    }

    // Gives up the blocks whose inflation has not started, waits for those
    // being inflated and forgets what was read ahead.
    void reset() {
        for (Slot* s : queued) take(s, kGivenUp);
        for (Slot* s : queued) {
            if (s->state.load() == kGivenUp) {
                retired.push_back(s);
            } else {
                waitTask(pool, s->fut);
                idle.push_back(s);
            }
        }
        queued.clear();
        ended = false;
        failBits = failError = 0;
    }

    // Retired slots whose tasks have run become idle again; with `needOne`
    // and no idle slot, waits for the oldest.
    void recycle(bool needOne) {
        while (!retired.empty() &&
               retired.front()->fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            idle.push_back(retired.front());
            retired.pop_front();
        }
        if (needOne && idle.empty() && !retired.empty()) {
            waitTask(pool, retired.front()->fut);
            idle.push_back(retired.front());
            retired.pop_front();
        }
    }

    thread_coop* pool;
    std::vector<std::unique_ptr<Slot>> slots;
    std::deque<Slot*> queued; // read and being inflated, in file order
    std::deque<Slot*> idle;
    std::deque<Slot*> retired; // done with, their tasks still to run
    int64_t innerPos;          // address the inner handle is positioned at, -1 unknown
    bool ended = false;        // the end of the data, or a failure, was met
    int failBits = 0;
    int failError = 0;
};

// ---------------------------------------------------------------------------

int compressLevelFromMode(const char* mode) {
    if (!mode) return -1;
    if (strchr(mode, 'u')) return 0;
    for (const char* p = mode; *p; ++p) {
        if (isdigit((unsigned char)*p)) {
            int v = 0;
            while (isdigit((unsigned char)*p) && v < 1000) v = v * 10 + (*p++ - '0');
            return v;
        }
    }
    return -1;
}

BGZFHandle::BGZFHandle(IOHandle* inner, int level)
    : IOHandle(inner && inner->isWriter() ? rw_mode : 0), inner_(inner) {
    level_ = (level >= 0 && level <= 9) ? level : -1;
    block_.reset(new unsigned char[kBlockSize]);
    if (inner_) setBufferSize(kBlockSize);
}

BGZFHandle::~BGZFHandle() {
    if (!closed_) closeImpl();
    copyCheck_.reset();
    async_.reset();
    readAhead_.reset();
    if (dumpStats()) {
        if (statsTarget_) {
            std::lock_guard<std::mutex> lk(statsMutex());
            statsTarget_->add(stats_);
        } else if (isWriter()) {
            if (stats_.writes)
                fprintf(stderr, "bgzf: %lu/%lu/%lu writes/cwaits/dwaits\n", (unsigned long)stats_.writes,
                        (unsigned long)stats_.compressWaits, (unsigned long)stats_.drainWaits);
        } else if (stats_.seeks) {
            fprintf(stderr, "bgzf: %lu/%lu seeks/reads %lu/%lu caches/hits %ld\n",
                    (unsigned long)stats_.seeks, (unsigned long)stats_.reads, (unsigned long)stats_.caches,
                    (unsigned long)stats_.hits, (long)(inner_ ? inner_->size() : -1));
        }
    }
    delete inner_;
}

void BGZFHandle::ioError(IOHandle* from) {
    errcode_ |= ErrIO;
    int code = from ? from->error() : errno;
    error_ = code ? code : EIO;
}

const char* BGZFHandle::strerror() const {
    auto codeText = [this]() -> const char* {
        if (inner_ && inner_->error() == error_) return inner_->strerror();
        return ::strerror(error_);
    };
    if (errcode_ & ErrIO) return error_ == 0 ? "truncated file" : codeText();
    if (errcode_ & ErrHeader) return "corrupted or invalid header";
    if (errcode_ & ErrZlib) return "zlib error";
    if (errcode_ & ErrChecksum) return "CRC32 checksum mismatch";
    if (errcode_ & ErrUsage) return "usage error";
    if (inner_) return inner_->strerror();
    return ::strerror(error_);
}

// A stream cut at a block boundary reads as a shorter, sound stream; only its
// missing end-of-file block tells, so readers look at the last bytes once,
// when they open the file, whatever region they go on to read.
int BGZFHandle::hasEofBlock() {
    if (isWriter() || !inner_) return -1;
    const int64_t size = inner_->size();
    if (size < 0) return -1;
    if (size < kEofSize) return 0;
    std::unique_ptr<IOHandle> d(inner_->dup());
    if (!d || d->seek(size - kEofSize, SEEK_SET) != size - kEofSize) return -1;
    unsigned char tail[kEofSize];
    int got = 0;
    while (got < kEofSize) {
        ssize_t n = d->read(tail + got, (size_t)(kEofSize - got));
        if (n <= 0) return -1;
        got += (int)n;
    }
    return isEofBlock(tail, kEofSize) ? 1 : 0;
}

IOHandle* BGZFHandle::dup() {
    if (isWriter() || !inner_) {
        errcode_ |= ErrUsage;
        return nullptr;
    }
    IOHandle* d = inner_->dup();
    if (!d) {
        ioError(inner_);
        return nullptr;
    }
    auto* h = new BGZFHandle(d, level_);
    h->mode_ |= dup_mode;
    h->statsTarget_ = statsTarget_ ? statsTarget_ : &stats_;
    return h;
}

IOHandle* BGZFHandle::openSibling(const char* name, const char* mode) {
    if (!inner_) {
        errno = EBADF;
        return nullptr;
    }
    IOHandle* h = inner_->openSibling(name, mode);
    if (!h) return nullptr;
    int lvl = compressLevelFromMode(mode);
    return new BGZFHandle(h, lvl < 0 ? level_ : lvl);
}

int BGZFHandle::blockEndingAt(const unsigned char* tail, size_t n, unsigned char* data, int* length) {
    // From the end: the nearest start is found first, so an empty block
    // (28 bytes) costs a few steps, not a scan of the whole tail.
    if (n < (size_t)(kHeaderSize + kFooterSize)) return -1;
    for (size_t o = n - kHeaderSize - kFooterSize + 1; o-- > 0;) {
        const unsigned char* h = tail + o;
        if (!headerOk(h) || (size_t)get16(h + 16) + 1 != n - o) continue;
        if (inflateRaw(h, (int)(n - o), data, length) != 0) return -1;
        return (int)o;
    }
    return -1;
}

int BGZFHandle::setBufferSize(size_t n) {
    if (!inner_) return 0;
    if (isWriter() && flush() < 0) return -1;
    return inner_->setBufferSize(n);
}

int64_t BGZFHandle::size() {
    return inner_ ? inner_->size() : -1;
}
int64_t BGZFHandle::mtime() {
    return inner_ ? inner_->mtime() : -1;
}

bool BGZFHandle::isAsync() const {
    return async_ != nullptr;
}

int64_t BGZFHandle::vtell() {
    if (isWriter()) return (blockIndex_ << 16) | blockOffset_;
    return (blockAddress_ << 16) | blockOffset_;
}

// ---------------------------------------------------------------------------
// Reading

void BGZFHandle::noteEnd() {
    if (readSinceSeek_ && !lastWasEof_ && !warnedNoEof_) {
        warnedNoEof_ = true;
        logger.warn("BGZF stream ended without its end-of-file block; the file may be truncated");
    }
}

int BGZFHandle::readBlock() {
    if (!inner_) {
        errcode_ |= ErrUsage;
        return -1;
    }
    // An offset set by a seek before the block was loaded applies to it.
    if (blockLength_ != 0) blockOffset_ = 0;
    blockAddress_ = nextAddress_;
    return readAhead_ ? nextBlockAhead() : nextBlockSync();
}

int BGZFHandle::readBlockSync() {
    if (blockLength_ != 0) blockOffset_ = 0;
    blockAddress_ = nextAddress_;
    return nextBlockSync();
}

int BGZFHandle::nextBlockAhead() {
    ReadAhead& ra = *readAhead_;
    fillReadAhead();
    if (ra.queued.empty()) {
        if (ra.failBits) {
            errcode_ |= ra.failBits;
            error_ = ra.failError;
            return -1;
        }
        blockLength_ = 0;
        noteEnd();
        return 0;
    }
    ReadAhead::Slot* s = ra.queued.front();
    ra.queued.pop_front();
    int status;
    const bool mine = ReadAhead::take(s, ReadAhead::kStarted);
    if (mine)
        status = s->status = inflateRaw(s->in.get(), s->rawSize, s->out.get(), &s->outLen);
    else
        status = waitTask(ra.pool, s->fut) ? s->status : ErrZlib;
    (mine ? ra.retired : ra.idle).push_back(s);
    assert(s->address == blockAddress_);
    nextAddress_ = s->address + s->rawSize;
    ++stats_.reads;
    if (status) {
        errcode_ |= status;
        if (damagedAt_ < 0 && (status & (ErrZlib | ErrChecksum))) damagedAt_ = s->address;
        return -1;
    }
    block_.swap(s->out);
    blockLength_ = s->outLen;
    lastWasEof_ = s->eof;
    readSinceSeek_ = true;
    fillReadAhead();
    return 1;
}

// Reads the next block from the inner handle and inflates it into dst (room
// for kBlockSize bytes): 1 with *len set, 0 at the end of the data, -1 with
// the failure recorded.
int BGZFHandle::inflateNext(unsigned char* dst, int* len) {
    unsigned char* raw = threadBuffer();
    int size = 0, bits = 0, err = 0;
    int r = readRaw(inner_, raw, &size, &bits, &err);
    if (r == 0) {
        noteEnd();
        return 0;
    }
    if (r < 0) {
        errcode_ |= bits;
        if (bits == ErrIO) error_ = err;
        return -1;
    }
    const int64_t address = nextAddress_;
    nextAddress_ += size;
    ++stats_.reads;
    int status = inflateRaw(raw, size, dst, len);
    if (status) {
        errcode_ |= status;
        if (damagedAt_ < 0) damagedAt_ = address;
        return -1;
    }
    lastWasEof_ = isEofBlock(raw, size);
    readSinceSeek_ = true;
    return 1;
}

int BGZFHandle::nextBlockSync() {
    int len = 0;
    int r = inflateNext(block_.get(), &len);
    if (r == 0) blockLength_ = 0;
    if (r <= 0) return r;
    blockLength_ = len;
    return 1;
}

int BGZFHandle::readBlockInto(unsigned char* dst) {
    blockAddress_ = nextAddress_;
    blockLength_ = 0;
    int len = 0;
    int r = inflateNext(dst, &len);
    if (r <= 0) return r == 0 ? -2 : -1;
    // The block is used up at once: the position is the next block's start.
    blockAddress_ = nextAddress_;
    return len;
}

void BGZFHandle::fillReadAhead() {
    ReadAhead& ra = *readAhead_;
    if (ra.ended) return;
    if (ra.queued.empty() && ra.innerPos != nextAddress_) {
        if (inner_->seek(nextAddress_, SEEK_SET) < 0) {
            ra.ended = true;
            ra.failBits = ErrIO;
            ra.failError = inner_->error() ? inner_->error() : EIO;
            return;
        }
        ra.innerPos = nextAddress_;
    }
    ra.recycle(ra.queued.empty());
    while (!ra.ended && !ra.idle.empty()) {
        ReadAhead::Slot* s = ra.idle.front();
        int size = 0, bits = 0, err = 0;
        int r = readRaw(inner_, s->in.get(), &size, &bits, &err);
        if (r <= 0) {
            // Reported when the reader gets there, after the blocks before.
            ra.ended = true;
            ra.failBits = bits;
            ra.failError = err;
            break;
        }
        ra.idle.pop_front();
        s->rawSize = size;
        s->address = ra.innerPos;
        s->status = 0;
        s->eof = isEofBlock(s->in.get(), size);
        s->state.store(ReadAhead::kQueued);
        ra.innerPos += size;
        s->fut = ra.pool->submit([s] {
            if (ReadAhead::take(s, ReadAhead::kStarted))
                s->status = inflateRaw(s->in.get(), s->rawSize, s->out.get(), &s->outLen);
        });
        ra.queued.push_back(s);
    }
}

int BGZFHandle::setReadAhead(thread_coop* pool, int blocks) {
    if (isWriter() || !inner_) return 0;
    if (readAhead_) {
        readAhead_->reset();
        int64_t pos = readAhead_->innerPos;
        readAhead_.reset();
        // The inner handle has run ahead of the reader; bring it back.
        if (pos != nextAddress_ && inner_->seek(nextAddress_, SEEK_SET) < 0) {
            ioError(inner_);
            return -1;
        }
    }
    if (!pool || blocks < 1) return 1;
    readAhead_.reset(new ReadAhead(pool, blocks, nextAddress_));
    return 1;
}

// read and read_until in one: copies from the current block, loading blocks
// as they run out; with kUntil the copy ends after the first `delim` byte.
template <bool kUntil>
ssize_t BGZFHandle::readOut(void* dst, size_t n, int delim) {
    errcode_ &= ~ErrUsage;
    if (failed()) return -1;
    if (n == 0) return 0;
    if (isWriter()) {
        errcode_ |= ErrUsage;
        return -1;
    }
    unsigned char* out = static_cast<unsigned char*>(dst);
    size_t done = 0;
    bool found = false;
    while (done < n && !found) {
        int avail = blockLength_ - blockOffset_;
        if (avail <= 0) {
            if (blockLength_ > 0 && blockOffset_ > blockLength_) {
                // A virtual offset past the end of its block.
                errcode_ |= ErrUsage;
                return -1;
            }
            if constexpr (!kUntil) {
                if (blockOffset_ == 0 && !readAhead_ && inner_ && n - done >= (size_t)kBlockSize) {
                    // Room for a whole block: inflate it straight into the
                    // caller's memory.
                    int r = readBlockInto(out + done);
                    if (r == -1) return -1;
                    if (r == -2) break;
                    done += (size_t)r;
                    continue;
                }
            }
            int r = readBlock();
            if (r < 0) return -1;
            if (r == 0) break;
            continue;
        }
        size_t k = std::min((size_t)avail, n - done);
        const unsigned char* from = block_.get() + blockOffset_;
        if constexpr (kUntil) {
            const void* hit = memchr(from, delim, k);
            if (hit) {
                k = (size_t)(static_cast<const unsigned char*>(hit) - from) + 1;
                found = true;
            }
        }
        memcpy(out + done, from, k);
        blockOffset_ += (int)k;
        done += k;
        if (blockOffset_ == blockLength_) {
            blockAddress_ = nextAddress_;
            blockLength_ = blockOffset_ = 0;
        }
    }
    return (ssize_t)done;
}

ssize_t BGZFHandle::read(void* dst, size_t n) {
    return readOut<false>(dst, n, 0);
}

ssize_t BGZFHandle::read_until(void* dst, size_t n, int delim) {
    return readOut<true>(dst, n, delim);
}

int64_t BGZFHandle::seek(int64_t voffset, int whence) {
    errcode_ &= ~ErrUsage;
    if (voffset == 0 && whence == SEEK_CUR) {
        if (isWriter() && sync() < 0) return -1;
        return (blockAddress_ << 16) | blockOffset_;
    }
    if (whence != SEEK_SET || isWriter() || voffset < 0 || !inner_) {
        errcode_ |= ErrUsage;
        return -1;
    }
    int64_t addr = voffset >> 16;
    int off = (int)(voffset & 0xffff);
    if (addr == blockAddress_) {
        blockOffset_ = off;
        return voffset;
    }
    if (readAhead_) readAhead_->reset();
    blockAddress_ = nextAddress_ = addr;
    blockOffset_ = off;
    blockLength_ = 0;
    readSinceSeek_ = false;
    ++stats_.seeks;
    if (inner_->seek(addr, SEEK_SET) < 0) {
        if (readAhead_) readAhead_->innerPos = -1;
        ioError(inner_);
        return -1;
    }
    if (readAhead_) readAhead_->innerPos = addr;
    return voffset;
}

// ---------------------------------------------------------------------------
// Writing

int BGZFHandle::writeRaw(const void* data, size_t n) {
    if (inner_->write(data, n) != (ssize_t)n) {
        ioError(inner_);
        return -1;
    }
    return 0;
}

ssize_t BGZFHandle::write(const void* src, size_t n) {
    errcode_ &= ~ErrUsage;
    if (failed()) return -1;
    if (!isWriter() || !inner_) {
        errcode_ |= ErrUsage;
        return -1;
    }
    const unsigned char* in = static_cast<const unsigned char*>(src);
    size_t done = 0;
    while (done < n) {
        size_t k = std::min(n - done, (size_t)(kMaxBlockData - blockOffset_));
        memcpy(block_.get() + blockOffset_, in + done, k);
        blockOffset_ += (int)k;
        done += k;
        if (blockOffset_ == kMaxBlockData && flush() < 0) return -1;
    }
    return (ssize_t)n;
}

int BGZFHandle::flush() {
    errcode_ &= ~ErrUsage;
    if (failed()) return -1;
    if (!isWriter() || !inner_) {
        errcode_ |= ErrUsage;
        return -1;
    }
    if (blockOffset_ == 0) return 0;
    if (async_) return queueBlock();
    unsigned char* out = threadBuffer();
    int size = compressBlock(out, block_.get(), blockOffset_, level_);
    if (size < 0) {
        errcode_ |= ErrZlib;
        return -1;
    }
    if (writeRaw(out, (size_t)size) < 0) return -1;
    blockAddress_ += size;
    ++blockAsync_;
    ++blockIndex_;
    ++stats_.writes;
    blockOffset_ = 0;
    return 0;
}

int BGZFHandle::reserve(int n) {
    if (blockOffset_ + n > kMaxBlockData) return flush();
    return failed() ? -1 : 0;
}

// Reports one reclaimed block in block order: the callback and the address
// for a placed block, the error for one that failed. 0 or -1.
int BGZFHandle::reportBlock(void* blockPtr) {
    AsyncState& st = *async_;
    auto* b = static_cast<AsyncState::Block*>(blockPtr);
    int result;
    bool placed;
    int failBits, failError;
    {
        std::lock_guard<std::mutex> lk(st.m);
        result = b->result;
        placed = result > 0 && b->bidx < st.next.load();
        failBits = st.failBits;
        failError = st.failError;
    }
    ++blockAsync_;
    if (!placed) {
        if (!failed()) {
            if (result == -1) {
                errcode_ |= ErrZlib;
            } else {
                errcode_ |= failBits ? failBits : ErrIO;
                if (errcode_ & ErrIO) error_ = failError ? failError : EIO;
            }
        }
        return -1;
    }
    if (failed()) return -1;
    if (blockCb_) blockCb_(cbData_, ((blockAsync_ - 1) << 16) | b->len, (blockAddress_ << 16) | b->len);
    blockAddress_ += result;
    return 0;
}

int BGZFHandle::queueBlock() {
    AsyncState& st = *async_;
    AsyncState::Block* b;
    if (!st.idle.empty()) {
        b = st.idle.front();
        st.idle.pop_front();
    } else {
        b = st.reclaim(stats_);
        int r = reportBlock(b);
        st.idle.push_back(b);
        if (r < 0) return -1;
        st.idle.pop_back();
    }
    block_.swap(b->in);
    b->len = blockOffset_;
    b->result = 0;
    b->bidx = blockIndex_;
    AsyncState* sp = &st;
    b->fut = st.pool->submit([sp, b] { sp->compress(b); });
    st.active.push_back(b);
    ++blockIndex_;
    blockOffset_ = 0;
    return 0;
}

int BGZFHandle::sync() {
    errcode_ &= ~ErrUsage;
    if (!async_) return failed() ? -1 : 0;
    AsyncState& st = *async_;
    while (!st.active.empty()) {
        AsyncState::Block* b = st.reclaim(stats_);
        reportBlock(b);
        st.idle.push_back(b);
    }
    assert(blockAsync_ == blockIndex_);
    if (failed()) return -1;
    if (blockCb_) blockCb_(cbData_, (blockAsync_ << 16) | blockOffset_, (blockAddress_ << 16) | blockOffset_);
    return 0;
}

int BGZFHandle::leaveAsync() {
    if (!async_) return 0;
    int r = sync();
    stats_.writes += async_->writes.load();
    async_.reset();
    blockCb_ = nullptr;
    cbData_ = nullptr;
    budgetCb_ = nullptr;
    return r;
}

int BGZFHandle::setAsync(thread_coop* pool, BlockCallback cb, void* cbData, MemoryBudgetCallback budget) {
    if (!isWriter() || !inner_) return 0;
    if (async_ && leaveAsync() < 0) return -1;
    if (!pool) return 1;
    const int threads = std::max(pool->numThreads(), 1);
    // Twice as many slots as threads: while the writer waits for the oldest
    // block, the threads that finished younger ones find the next blocks
    // already queued instead of idling. A memory budget may raise the count
    // to what it pays for, up to 1024 slots per thread.
    int n = 2 * threads;
    if (budget) {
        int64_t a = budget(cbData, 0) / kBlockSize;
        if (a >= threads && a <= 1024 * (int64_t)threads) n = std::max(n, (int)a);
    }
    async_.reset(new AsyncState(pool, inner_, level_, n, blockIndex_));
    blockCb_ = cb;
    cbData_ = cbData;
    budgetCb_ = budget;
    return 1;
}

int BGZFHandle::asyncSlots() const {
    return async_ ? async_->size : 0;
}

// ---------------------------------------------------------------------------
// Block copy

int BGZFHandle::copy(IOHandle* src, int64_t begin, int64_t end, BlockMap* map) {
    auto* s = dynamic_cast<BGZFHandle*>(src);
    if (!s) {
        error_ = EINVAL;
        return -1;
    }
    if (!isWriter() || s->isWriter() || !inner_ || !s->inner_) {
        errcode_ |= ErrUsage;
        return -1;
    }
    if (end <= begin) return 0;
    // The copy reads the source's inner handle directly: stop its read-ahead
    // and put the inner handle back where the reader is.
    struct ReadAheadGuard {
        BGZFHandle* s;
        ~ReadAheadGuard() {
            if (s->readAhead_) s->readAhead_->innerPos = -1;
        }
    } guard{s};
    if (s->readAhead_) {
        s->readAhead_->reset();
        if (s->readAhead_->innerPos != s->nextAddress_ && s->inner_->seek(s->nextAddress_, SEEK_SET) < 0) {
            s->ioError(s->inner_);
            return -2;
        }
    }
    if (s->seek(begin, SEEK_SET) < 0) return -2;
    const int64_t endAddr = end >> 16;
    const int endOff = (int)(end & 0xffff);

    if ((begin & 0xffff) > 0) {
        if (s->blockLength_ == 0) {
            // Load the block the seek pointed into, keeping the offset.
            if (s->readBlockSync() <= 0) return -2;
        }
        int from = s->blockOffset_;
        int to = s->blockAddress_ == endAddr ? endOff : s->blockLength_;
        if (from > s->blockLength_ || to > s->blockLength_ || to < from) return -2;
        int n = to - from;
        if (blockOffset_ + n > kMaxBlockData && flush() < 0) return -3;
        if (sync() < 0) return -3;
        if (map) (*map)[(off_t)begin] = (off_t)((blockAddress_ << 16) | blockOffset_);
        if (n > 0 && write(s->block_.get() + from, (size_t)n) != n) return -3;
        if (s->blockAddress_ == endAddr) {
            s->blockOffset_ = to;
            return 0;
        }
        s->blockAddress_ = s->nextAddress_;
        s->blockLength_ = s->blockOffset_ = 0;
    }

    if (flush() < 0 || sync() < 0) return -3;
    if (map) (*map)[(off_t)(s->blockAddress_ << 16)] = (off_t)(blockAddress_ << 16);

    if (s->inner_->seek(s->blockAddress_, SEEK_SET) < 0) {
        s->ioError(s->inner_);
        return -2;
    }
    s->nextAddress_ = s->blockAddress_;
    s->blockLength_ = s->blockOffset_ = 0;
    // The blocks are checked as they go, not read again: a damaged block
    // would otherwise reach the output as it is.
    CopyCheck* check = nullptr;
    if (s->checkCopies_) {
        thread_coop* pool = async_ ? async_->pool : nullptr;
        if (!copyCheck_ || copyCheck_->pool != (pool && pool->numThreads() > 0 ? pool : nullptr))
            copyCheck_.reset(new CopyCheck(pool));
        check = copyCheck_.get();
        check->begin();
    }
    // A damaged block is named before any failure after it.
    auto damaged = [&]() {
        if (!check || check->finish()) return false;
        s->errcode_ |= check->failBits;
        if (s->damagedAt_ < 0) s->damagedAt_ = check->failedAt;
        return true;
    };
    unsigned char* raw = threadBuffer();
    while (s->blockAddress_ < endAddr && !(check && check->failed())) {
        unsigned char* buf = check ? check->room() : raw;
        int size = 0, bits = 0, err = 0;
        int r = readRaw(s->inner_, buf, &size, &bits, &err);
        int failed = 0;
        if (r <= 0) {
            s->errcode_ |= r == 0 ? ErrIO : bits;
            if (r == 0 || bits == ErrIO) s->error_ = err;
            failed = -2;
        } else if (writeRaw(buf, (size_t)size) < 0) {
            failed = -3;
        }
        if (failed) return damaged() ? -2 : failed;
        if (check) check->add(size, s->blockAddress_);
        s->blockAddress_ += size;
        s->nextAddress_ = s->blockAddress_;
        blockAddress_ += size;
        ++blockIndex_;
        ++blockAsync_;
    }
    if (async_) {
        // The whole blocks bypassed the queue.
        std::lock_guard<std::mutex> lk(async_->m);
        async_->next.store(blockIndex_);
    }
    if (damaged()) return -2;
    if (s->blockAddress_ != endAddr) return -2; // end does not start a block
    if (endOff > 0) {
        if (s->readBlockSync() <= 0) return -2;
        if (endOff > s->blockLength_) return -2;
        if (write(s->block_.get(), (size_t)endOff) != endOff) return -3;
        s->blockOffset_ = endOff;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Closing

int BGZFHandle::closeImpl() {
    closed_ = true;
    if (!inner_) return 0;
    int r = 0;
    if (isWriter()) {
        if (flush() < 0) r = -1;
        // Leaving the asynchronous mode waits for every task, even after a
        // failure, so that none outlives the state.
        if (leaveAsync() < 0) r = -1;
        // An output that failed must not look finished: no end-of-file block.
        if (r == 0 && !failed()) {
            if (writeRaw(kEofBlock, kEofSize) < 0 || inner_->flush() < 0) {
                if (!(errcode_ & ErrIO)) ioError(inner_);
                r = -1;
            } else {
                blockAddress_ += kEofSize;
                ++blockIndex_;
                ++blockAsync_;
            }
        } else {
            r = -1;
        }
    } else {
        readAhead_.reset();
        errcode_ &= ~ErrUsage;
        if (errcode_) r = -1;
    }
    if (inner_->close() < 0) {
        if (!failed()) ioError(inner_);
        r = -1;
    }
    return r;
}

int BGZFHandle::close() {
    if (closed_) return failed() ? -1 : 0;
    return closeImpl();
}

} // namespace quiravel
