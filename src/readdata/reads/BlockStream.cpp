/*
 * Moves records from input to output in blocks that are read, filtered and written. Without a pool
 * of two or more threads the steps alternate on the calling thread; otherwise a reader task and,
 * if there are filters, a filter task feed the caller, which writes. Blocks are numbered as they
 * are read and written strictly by number, so both ways give the same order. In the parallel path
 * heapMutex_ guards the counters, the finished heap and the flags, while freeMutex_ guards the
 * block lists. The first failure stops the stages and is rethrown once the tasks have ended.
 */
#include "readdata/reads/BlockStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <iterator>
#include <new>

#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/bam/ReadWriter.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/reads/ReadStream.h"

namespace quiravel {

// The hand-over from the reader to the filter task: a bounded FIFO.
class BlockStream::FilterQueue {
public:
    // At least one slot: with a capacity of 0, only close() could end the wait in push.
    explicit FilterQueue(size_t capacity) : capacity_(std::max<size_t>(1, capacity)) {}

    // False when the queue was closed first (the block stays the caller's).
    bool push(Data* b) {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return items_.size() < capacity_ || closed_; });
        // Closing also ends the wait, so it is tested again here; a closed queue refuses blocks
        // even when it has room.
        if (closed_) return false;
        items_.push_back(b);
        itemsCv_.notify_one();
        return true;
    }
    // Null once the queue is closed and empty.
    Data* pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        itemsCv_.wait(lock, [&] { return !items_.empty() || closed_; });
        // A closed queue still hands out what it holds, so closing at the end of the input loses
        // no block.
        if (items_.empty()) return nullptr;
        Data* b = items_.front();
        items_.pop_front();
        space_.notify_one();
        return b;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        // Both sides are woken, since a full queue may have its reader waiting and an empty one
        // its filter task.
        itemsCv_.notify_all();
        space_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable space_;
    std::condition_variable itemsCv_;
    std::deque<Data*> items_;
    size_t capacity_;
    bool closed_ = false;
};

namespace {

// Min-heap on the block id.
bool laterBlock(const BlockStream::Data* a, const BlockStream::Data* b) {
    // The standard heap functions keep the largest element in front, so comparing with > brings
    // the smallest id there.
    return a->id > b->id;
}

} // namespace

BlockStream::Data::Data(int cap) : capacity(cap), ids(static_cast<size_t>(cap), -1) {
    // Zeroed slots have null data pointers, which clear() can pass to free even if a slot never
    // received a buffer.
    records = static_cast<bam1_t*>(calloc(static_cast<size_t>(cap), sizeof(bam1_t)));
    if (!records) throw std::bad_alloc();
}

BlockStream::Data::~Data() {
    clear();
}

// Frees up to filled, not count: a block that once held 1000 records and now holds 10 still owns
// 1000 buffers. Nulling records makes a second call, as from the destructor, harmless.
void BlockStream::Data::clear() {
    if (records)
        for (int i = 0; i < filled; ++i) free(records[i].data);
    free(records);
    records = nullptr;
    count = filled = capacity = 0;
    bytes = 0;
}

BlockStream::BlockStream() = default;
BlockStream::~BlockStream() = default;

// The free list holds plain pointers; blocks_ owns the blocks. Contents and counts are left as
// they are, since readBlock sets them anew and the slots keep their buffers for reuse.
void BlockStream::recycle(Data* block) {
    std::lock_guard<std::mutex> lock(freeMutex_);
    free_.push_back(block);
}

// Null means that not one record was left. An input that ends inside a block yields a short block
// first, and the next call asks the input again, so it must go on reporting its end.
BlockStream::Data* BlockStream::readBlock() {
    Data* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(freeMutex_);
        if (!free_.empty()) {
            block = free_.front();
            free_.pop_front();
        } else {
            blocks_.push_back(std::make_unique<Data>(std::max(1, blockRecords)));
            block = blocks_.back().get();
        }
    }
    int n = 0;
    int64_t bytes = 0;
    try {
        while (n < block->capacity) {
            bam1_t* slot = &block->records[n];
            int id = -1;
            const int r = input->readWithId(slot, id);
            if (r <= 0) break;
            // A negative id later marks a dropped record, so the input must report source ids of 0
            // or more.
            block->ids[n] = id;
            // The high-water mark covers this slot at once, so its buffer is
            // freed even if a later read fails.
            block->filled = std::max(block->filled, n + 1);
            ++n;
            // Counts the allocated buffer size rather than the bytes used, because the slot keeps
            // the whole buffer. The budget is tested after the record is stored, so one oversized
            // record still makes a block and reading moves on.
            bytes += static_cast<int64_t>(sizeof(bam1_t)) + slot->m_data;
            if (bytes >= byteBudget) break;
        }
    } catch (...) {
        recycle(block);
        throw;
    }
    if (n == 0) {
        recycle(block);
        return nullptr;
    }
    block->count = n;
    block->bytes = bytes;
    recordsRead += n;
    return block;
}

namespace {

// Coordinate order of records: unplaced records (tid -1) last.
uint64_t coordKey(const bam1_t* b) {
    // Contig in the high half, position + 1 in the low half: contig 1 at position 99 gives (1 <<
    // 32) | 100. Contig -1 becomes 0xFFFFFFFF and sorts last; position -1 becomes 0.
    return (static_cast<uint64_t>(static_cast<uint32_t>(b->core.tid)) << 32) |
           static_cast<uint32_t>(b->core.pos + 1);
}

} // namespace

// Filters the records in place. A dropped record keeps its slot and gets id -1, so count stays as
// read and the writer skips it.
void BlockStream::filterBlock(Data* block) {
    if (readFilters.empty() && rawFilters.empty()) return;
    // Taken before any filter runs, because a filter may move or drop the last record, while
    // writeBlock needs the start as it was read.
    if (block->count > 0) block->lastKey = coordKey(&block->records[block->count - 1]);
    for (int i = 0; i < block->count; ++i) {
        bam1_t* rec = &block->records[i];
        const int source = block->ids[i];
        if (!rawFilters.empty()) {
            bam1_t* kept = runRawReadFilters(rawFilters, rec, source);
            if (!kept) {
                block->ids[i] = -1;
                continue;
            }
            // A filter may hand back a record of its own: the block keeps a
            // copy.
            if (kept != rec && !bam_record_copy(rec, kept)) throw std::bad_alloc();
        }
        if (readFilters.empty()) continue;
        const ReadGroup* rg = getReadGroup(*header, rec, source);
        const int extra = sumExtraBytes(readFilters, rg, rec);
        Read* read = runReadFilters(readFilters, new BAMRead(rec, rg, extra));
        if (!read) {
            block->ids[i] = -1;
            continue;
        }
        // Owned before the conversion, so the read is deleted even when the throw below is taken.
        std::unique_ptr<Read> owned(read);
        if (read->toBam(rec) < 0) throw std::bad_alloc();
    }
    if (sorting()) sortBlock(block);
}

// An insertion sort suits records that filters moved only a little: keys 10, 14, 12, 13 need two
// swaps. Swapping whole records exchanges their buffer pointers, so each buffer stays in exactly
// one slot below filled.
void BlockStream::sortBlock(Data* block) {
    // Survivors to the front, in order, so that dropped records do not
    // lengthen the insertion walks; then each record walks back to its place.
    int live = 0;
    for (int i = 0; i < block->count; ++i) {
        if (block->ids[i] < 0) continue;
        if (i != live) {
            std::swap(block->records[i], block->records[live]);
            std::swap(block->ids[i], block->ids[live]);
        }
        ++live;
    }
    for (int i = 1; i < live; ++i) {
        // The strict comparison leaves records with equal keys in the order they were read.
        for (int k = i; k > 0 && coordKey(&block->records[k - 1]) > coordKey(&block->records[k]); --k) {
            std::swap(block->records[k - 1], block->records[k]);
            std::swap(block->ids[k - 1], block->ids[k]);
        }
    }
}

void BlockStream::writeRecord(bam1_t* record) {
    if (output->write(record) < 0)
        throw RuntimeError(err_msg("Failed to write to %s: %s\n", output->getPath().c_str(),
                                   output->getErrorMessage().c_str()));
}

// Gives the block back on success and on failure alike; without an output that is all it does.
// Example with one contig: starts read as 10, 20, 30 set the limit to 30. If a filter moves 20 to
// 35, then 10 and 30 are written and 35 is carried. A next block of 32 and 40 comes out as 32, 35,
// 40.
void BlockStream::writeBlock(Data* block) {
    try {
        if (output && !sorting()) {
            for (int i = 0; i < block->count; ++i)
                if (block->ids[i] >= 0) writeRecord(&block->records[i]);
        } else if (output) {
            // Later blocks hold records whose start, as read, is at least
            // this block's last; filters only move starts right. So every
            // record up to that key can go now, merged with those carried
            // from earlier blocks; the rest waits for the next block.
            const uint64_t limit = block->lastKey;
            std::vector<BamRecordPtr> held;
            size_t c = 0;
            for (int i = 0; i < block->count; ++i) {
                if (block->ids[i] < 0) continue;
                bam1_t* rec = &block->records[i];
                const uint64_t key = coordKey(rec);
                // With <=, a carried record goes before a new one of equal key, which keeps the
                // reading order.
                while (c < carry_.size() && coordKey(carry_[c].get()) <= std::min(key, limit))
                    writeRecord(carry_[c++].get());
                if (key <= limit) {
                    writeRecord(rec);
                } else {
                    BamRecordPtr copy(bam_record_alloc());
                    // A copy is needed because the block is recycled below and its buffers are
                    // overwritten by a later read.
                    if (!copy || !bam_record_copy(copy.get(), rec)) throw std::bad_alloc();
                    held.push_back(std::move(copy));
                }
            }
            std::vector<BamRecordPtr> next;
            // Carried records beyond the block's last survivor can still lie within the limit, for
            // instance when the filters dropped the whole block.
            for (; c < carry_.size(); ++c) {
                if (coordKey(carry_[c].get()) <= limit)
                    writeRecord(carry_[c].get());
                else
                    next.push_back(std::move(carry_[c]));
            }
            // Both rests are sorted; merge them into the new carry.
            carry_.clear();
            // On equal keys std::merge takes from the first range, so records carried from earlier
            // blocks stay ahead.
            std::merge(std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()),
                       std::make_move_iterator(held.begin()), std::make_move_iterator(held.end()),
                       std::back_inserter(carry_), [](const BamRecordPtr& a, const BamRecordPtr& b) {
                           return coordKey(a.get()) < coordKey(b.get());
                       });
        }
    } catch (...) {
        recycle(block);
        throw;
    }
    recycle(block);
}

void BlockStream::closeOutput() {
    // No later block can hold an earlier start any more, so the carry, already sorted, goes out
    // whole. Both run paths call this after their last block.
    if (output)
        for (auto& r : carry_) writeRecord(r.get());
    carry_.clear();
    if (output && output->close() < 0)
        throw RuntimeError(err_msg("Failed to write to %s: %s\n", output->getPath().c_str(),
                                   output->getErrorMessage().c_str()));
}

void BlockStream::freeBlocks() {
    std::lock_guard<std::mutex> lock(freeMutex_);
    free_.clear();
    blocks_.clear();
}

void BlockStream::run() {
    try {
        // Two threads are the minimum: on a single one, a reader waiting for room would keep the
        // filter task from starting, and the writer would wait for blocks that never come.
        if (pool && pool->numThreads() >= 2)
            runParallel();
        else
            runSequential();
    } catch (...) {
        // runParallel waits for its tasks before it rethrows their failure, so neither still uses
        // a block freed here.
        freeBlocks();
        throw;
    }
    freeBlocks();
}

void BlockStream::runSequential() {
    while (Data* block = readBlock()) {
        block->id = ++lastIdRead;
        // If this throws, the block is missing from the free list, but blocks_ still owns it and
        // run() releases it.
        filterBlock(block);
        lastIdWritten = block->id;
        writeBlock(block);
    }
    closeOutput();
}

// Keeps the first failure only and wakes a reader waiting for room and a writer waiting for
// blocks. Takes heapMutex_, so the caller must not hold it.
void BlockStream::fail(std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(heapMutex_);
    if (!failure_) failure_ = e;
    aborted_ = true;
    space_.notify_all();
    ready_.notify_all();
}

void BlockStream::finishBlock(Data* block) {
    std::lock_guard<std::mutex> lock(heapMutex_);
    finished_.push_back(block);
    std::push_heap(finished_.begin(), finished_.end(), laterBlock);
    ready_.notify_all();
}

void BlockStream::readLoop() {
    try {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(heapMutex_);
                if (aborted_) break;
            }
            Data* block = readBlock();
            if (!block) break;
            {
                std::unique_lock<std::mutex> lock(heapMutex_);
                // Numbered only once the read has delivered a block, so lastIdRead is the last
                // number the writer has to expect.
                block->id = ++lastIdRead;
                // Bounds the blocks under way: with blocksInFlight 4 and nothing written, block 5
                // gives 5 - 0 > 4 and waits until the writer takes block 1.
                space_.wait(lock, [&] { return lastIdRead - lastIdWritten <= blocksInFlight || aborted_; });
                if (aborted_) {
                    lock.unlock();
                    recycle(block);
                    break;
                }
            }
            if (filterQueue_) {
                // Refused only after the filter task has failed and closed the queue; the failure
                // is already recorded by then.
                if (!filterQueue_->push(block)) {
                    recycle(block);
                    break;
                }
            } else {
                try {
                    filterBlock(block);
                } catch (...) {
                    recycle(block);
                    throw;
                }
                finishBlock(block);
            }
        }
    } catch (...) {
        fail(std::current_exception());
    }
    {
        std::lock_guard<std::mutex> lock(heapMutex_);
        // Set on failure too, and only after the last block was handed on. Blocks may still be in
        // the filter queue, so the writer also compares the counters before it stops.
        done_ = true;
        ready_.notify_all();
    }
    // Lets the filter task empty the queue and end; otherwise it would wait in pop for good.
    if (filterQueue_) filterQueue_->close();
}

void BlockStream::filterLoop() {
    while (Data* block = filterQueue_->pop()) {
        try {
            filterBlock(block);
        } catch (...) {
            recycle(block);
            // Recorded before the queue is closed, so a reader whose push is refused leaves a
            // writer that already sees the abort.
            fail(std::current_exception());
            // Blocks still queued go back; the reader stops at its next block.
            filterQueue_->close();
            while (Data* rest = filterQueue_->pop()) recycle(rest);
            return;
        }
        finishBlock(block);
        pool->work(0);
    }
}

void BlockStream::writeLoop() {
    std::unique_lock<std::mutex> lock(heapMutex_);
    for (;;) {
        if (aborted_) return;
        if (done_ && lastIdWritten == lastIdRead) return;
        // Only the successor of the last block taken may go: after block 2, a finished block 4
        // waits for block 3.
        if (!finished_.empty() && finished_.front()->id == lastIdWritten + 1) {
            std::pop_heap(finished_.begin(), finished_.end(), laterBlock);
            Data* block = finished_.back();
            finished_.pop_back();
            // Raised when the block is taken, not when it is written, so the reader gains room
            // during the write.
            lastIdWritten = block->id;
            space_.notify_all();
            // Writing without the lock lets the other stages go on, and fail() below needs the
            // mutex free.
            lock.unlock();
            try {
                writeBlock(block);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            lock.lock();
            continue;
        }
        // A reader that stops early after a failure leaves blocks that
        // will never come: done with blocks missing ends the loop too.
        ready_.wait(lock);
    }
}

void BlockStream::runParallel() {
    // State left by an earlier run is reset before the tasks start, since they read it at once.
    // The filter queue is also created before the reader, which tests for it.
    done_ = false;
    aborted_ = false;
    failure_ = nullptr;
    finished_.clear();
    if (!readFilters.empty() || !rawFilters.empty())
        filterQueue_ = std::make_unique<FilterQueue>(static_cast<size_t>(std::max(1, blocksInFlight)));
    std::future<void> reader = pool->submit([this] { readLoop(); });
    std::future<void> filter;
    if (filterQueue_) filter = pool->submit([this] { filterLoop(); });
    writeLoop();
    // The tasks end on their own once done, or at their next step after a
    // failure.
    pool->wait(reader);
    if (filter.valid()) pool->wait(filter);
    filterQueue_.reset();
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(heapMutex_);
        failure = failure_;
        // After an abort, blocks may remain in the heap; these are plain pointers, and the blocks
        // themselves are freed by run().
        finished_.clear();
    }
    try {
        reader.get();
        if (filter.valid()) filter.get();
    } catch (...) {
        // A failure recorded by a stage came first and takes precedence over one delivered by a
        // future.
        if (!failure) failure = std::current_exception();
    }
    // Rethrown before closeOutput, so a failed run does not write its carried records.
    if (failure) std::rethrow_exception(failure);
    closeOutput();
}

} // namespace quiravel
