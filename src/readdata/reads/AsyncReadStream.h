// AsyncReadStream: reads another stream ahead in blocks of records on the
// task queue, so that decoding and merging a source overlap with its reader.
//
// Three blocks of up to 5120 records or 20 MiB each cycle between the free
// list, one fetch task, the ready queue and the reader; their record slots
// keep their data buffers, so steady reading allocates nothing and the
// memory of one stream is bounded by its blocks, not by its source.
//
// Threads: exactly one fetch task per stream is queued or running at a time,
// and it alone reads the source; the reader (one thread at a time) starts
// fetches and waits for them with the queue's helping wait, so a reader on a
// pool worker runs queued tasks instead of blocking. The ready and free lists
// and the closing flag are guarded by the stream's mutex. Without a pool
// every fetch runs inside the reading call.
//
// Failures of the fetch (a damaged record, a read error) are kept and
// rethrown to the reader by the read that needed the fetch, and by close().
// Destroying a stream that was not closed closes it first, so a stream
// abandoned while an exception unwinds waits for its fetch instead of
// leaving it running.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "readdata/reads/ReadStream.h"

namespace quiravel {

class thread_coop;

class AsyncReadStream : public ReadStream {
public:
    // One block of prefetched records.
    class BamBuffer {
    public:
        static constexpr int kCapacity = 5120;
        static constexpr int64_t kByteBudget = 20971520;

        BamBuffer();
        BamBuffer(const BamBuffer&) = delete;
        BamBuffer& operator=(const BamBuffer&) = delete;
        virtual ~BamBuffer();

        int capacity = kCapacity;
        int count = 0;
        int pos = 0;
        int64_t byteBudget = kByteBudget;
        int64_t bytes = 0; // sum over the records of data length + 32
        std::vector<bam1_t> records;
        std::vector<int> ids;
    };

    // Starts the first fetch at once. pool null: synchronous fetches.
    AsyncReadStream(ReadStream* source, thread_coop* pool);
    ~AsyncReadStream() override;

    // Stops fetching, waits for the pending fetch (rethrowing its failure),
    // then closes the source. Reading afterwards yields what the current
    // block still holds, then the end.
    void close() override;
    int readHeader() override;
    bam_header_t* getHeader() override;
    int read(bam1_t*& b) override;
    int readWithId(bam1_t*& b, int& id) override;

private:
    using BlockPtr = std::unique_ptr<BamBuffer>;

    void startFetch();
    // The fetch: fills the free blocks taken at its start.
    void fillBuffer();
    // Waits for the pending fetch; rethrows its failure.
    void waitFetch();

    thread_coop* pool_;
    ReadStream* source_;
    BlockPtr current_;
    std::mutex mutex_;
    std::deque<BlockPtr> data_; // filled blocks, in fetch order
    std::deque<BlockPtr> free_;
    bool ended_ = false; // the source reached its end (under mutex_)
    bool closed_ = false;
    std::atomic<bool> closing_{false};
    std::future<void> fetch_;
};

} // namespace quiravel
