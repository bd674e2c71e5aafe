#include "readdata/reads/AsyncReadStream.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "base/thread_coop.h"

namespace quiravel {

AsyncReadStream::BamBuffer::BamBuffer() : records(kCapacity), ids(kCapacity, -2) {
    for (bam1_t& r : records) memset(&r, 0, sizeof r);
}

AsyncReadStream::BamBuffer::~BamBuffer() {
    for (bam1_t& r : records) free(r.data);
}

AsyncReadStream::AsyncReadStream(ReadStream* source, thread_coop* pool) : pool_(pool), source_(source) {
    for (int i = 0; i < 3; ++i) free_.push_back(std::make_unique<BamBuffer>());
    startFetch();
}

AsyncReadStream::~AsyncReadStream() {
    try {
        close();
    } catch (...) {
        // The failure was the reader's to report; a stream going away while
        // an exception unwinds has nothing to add.
    }
}

int AsyncReadStream::readHeader() {
    return source_->readHeader();
}

bam_header_t* AsyncReadStream::getHeader() {
    return source_->getHeader();
}

void AsyncReadStream::startFetch() {
    if (!pool_) {
        fillBuffer();
        return;
    }
    waitFetch();
    fetch_ = pool_->submit([this] { fillBuffer(); });
}

void AsyncReadStream::waitFetch() {
    if (!fetch_.valid()) return;
    std::future<void> f = std::move(fetch_);
    pool_->get(f);
}

void AsyncReadStream::fillBuffer() {
    std::vector<BlockPtr> mine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return;
        while (!free_.empty()) {
            mine.push_back(std::move(free_.front()));
            free_.pop_front();
        }
    }
    for (size_t k = 0; k < mine.size(); ++k) {
        BamBuffer& blk = *mine[k];
        blk.count = 0;
        blk.bytes = 0;
        blk.pos = 0;
        bool stopped = closing_.load(std::memory_order_relaxed);
        while (!stopped && blk.count < blk.capacity) {
            bam1_t* slot = &blk.records[blk.count];
            int id = -2;
            int r;
            try {
                r = source_->readWithId(slot, id);
            } catch (...) {
                // The blocks taken stay with the stream, so that they are
                // freed with it; the failure goes to the reader.
                std::lock_guard<std::mutex> lock(mutex_);
                ended_ = true;
                for (BlockPtr& b : mine)
                    if (b) free_.push_back(std::move(b));
                throw;
            }
            if (r <= 0) break;
            blk.ids[blk.count] = id;
            ++blk.count;
            blk.bytes += slot->data_len + 32;
            if (blk.bytes >= blk.byteBudget) break;
            stopped = closing_.load(std::memory_order_relaxed);
        }
        const bool sourceEnded = blk.count < blk.capacity && blk.bytes < blk.byteBudget && !stopped;
        std::lock_guard<std::mutex> lock(mutex_);
        if (blk.count > 0) data_.push_back(std::move(mine[k]));
        if (sourceEnded) ended_ = true;
        if (sourceEnded || closing_.load(std::memory_order_relaxed)) {
            // Blocks not needed any more go; with the source ended the
            // stream shrinks to the blocks that still hold records.
            if (!sourceEnded)
                for (size_t j = k + 1; j < mine.size(); ++j) free_.push_back(std::move(mine[j]));
            return;
        }
    }
}

int AsyncReadStream::read(bam1_t*& b) {
    int id;
    return readWithId(b, id);
}

int AsyncReadStream::readWithId(bam1_t*& b, int& id) {
    for (;;) {
        if (current_ && current_->pos < current_->count) {
            const int i = current_->pos++;
            exchangeRecord(b, &current_->records[i]);
            id = current_->ids[i];
            return 1;
        }
        bool refetch = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (current_) {
                if (ended_)
                    current_.reset();
                else
                    free_.push_back(std::move(current_));
            }
            if (closing_.load(std::memory_order_relaxed)) return 0;
            if (data_.empty()) refetch = !fetch_.valid() && !ended_;
        }
        if (refetch) startFetch();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (data_.empty()) {
                lock.unlock();
                // The pending fetch has the next block, or finds the end.
                waitFetch();
                lock.lock();
                if (data_.empty()) {
                    if (ended_ || free_.empty()) return 0;
                    continue;
                }
            }
            current_ = std::move(data_.front());
            data_.pop_front();
            current_->pos = 0;
            refetch = !ended_ && !free_.empty();
        }
        // Read ahead while the reader works through this block (without a
        // pool, fetching waits until the ready blocks are used up).
        if (refetch && pool_ &&
            (!fetch_.valid() || fetch_.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
            startFetch();
    }
}

void AsyncReadStream::close() {
    if (closed_) return;
    closed_ = true;
    closing_.store(true);
    std::exception_ptr failure;
    try {
        waitFetch();
    } catch (...) {
        failure = std::current_exception();
    }
    // The source is closed only once no fetch reads it any more.
    try {
        source_->close();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace quiravel
