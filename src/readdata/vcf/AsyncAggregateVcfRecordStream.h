// A record stream that reads ahead: a thread of its own pulls records from
// an inner stream into blocks while the consumer takes records from blocks
// already filled, so that parsing and merging a group of inputs overlaps
// with writing the output.
//
// Three blocks of at most 5120 records or 20 MiB of text (a longer single
// record travels alone) circulate free -> reader -> ready -> consumer ->
// free, which bounds the read-ahead. Records are handed out by swapping, so
// texts are neither copied nor freed on the consumer's side.
//
// Threads: the reader thread alone uses the inner stream; the consumer
// calls next() and destroys the stream; a block belongs to one side at a
// time, handed over under the queues' locks. A failure of the inner stream
// on the reader thread is kept and rethrown by the consumer's next() once
// the blocks filled before it are read, so the merge ends with that message
// as it would on one thread. Destroying the stream early stops the reader
// and joins it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "base/thread_coop.h"
#include "readdata/vcf/Queue.h"
#include "readdata/vcf/VcfRecordStream.h"

namespace quiravel {

class AsyncAggregateVcfRecordStream : public VcfRecordStream {
public:
    class RecordBuffer {
    public:
        static constexpr int32_t kCapacity = 5120;
        static constexpr int64_t kByteBudget = 20971520;

        RecordBuffer() : records((size_t)kCapacity) {}
        RecordBuffer(const RecordBuffer&) = delete;
        RecordBuffer& operator=(const RecordBuffer&) = delete;
        virtual ~RecordBuffer();

        int32_t capacity = kCapacity;
        int32_t count = 0;
        int32_t cursor = 0;
        int64_t byteBudget = kByteBudget;
        int64_t bytes = 0; // sum of len + 24 over the filled records
        std::vector<VcfLineRecord> records;
    };

    // inner: the source, owned when ownsInner. start() begins reading.
    AsyncAggregateVcfRecordStream(VcfRecordStream* inner, bool ownsInner);
    ~AsyncAggregateVcfRecordStream() override;

    void start();
    bool next(VcfLineRecord& rec) override;

private:
    void fillBuffers();

    thread_coop coop;
    std::unique_ptr<RecordBuffer> current;
    Queue<RecordBuffer> ready;
    Queue<RecordBuffer> free;
    VcfRecordStream* inner;
    bool ownsInner;
    bool started = false;
    std::exception_ptr failure; // written by the reader before it closes ready
};

} // namespace quiravel
