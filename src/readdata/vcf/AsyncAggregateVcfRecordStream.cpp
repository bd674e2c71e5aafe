#include "readdata/vcf/AsyncAggregateVcfRecordStream.h"

#include <utility>

namespace quiravel {

AsyncAggregateVcfRecordStream::RecordBuffer::~RecordBuffer() {
    for (VcfLineRecord& r : records) freeText(r);
}

AsyncAggregateVcfRecordStream::AsyncAggregateVcfRecordStream(VcfRecordStream* inner, bool ownsInner)
    : inner(inner), ownsInner(ownsInner) {}

AsyncAggregateVcfRecordStream::~AsyncAggregateVcfRecordStream() {
    // A reader waiting for a free block wakes up, closes ready and ends.
    free.close();
    if (started) coop.shutdown();
    current.reset();
    while (ready.pop()) {}
    if (ownsInner) delete inner;
}

void AsyncAggregateVcfRecordStream::start() {
    current.reset();
    for (int i = 0; i < 3; ++i) free.push(std::make_unique<RecordBuffer>());
    started = true;
    coop.start([this] { fillBuffers(); });
}

void AsyncAggregateVcfRecordStream::fillBuffers() {
    // An exception may not leave the reader thread's initial function: it
    // is kept for the consumer, who gets every record read before it (the
    // block being filled included), then the failure.
    std::unique_ptr<RecordBuffer> b;
    try {
        for (;;) {
            b = free.pop();
            if (!b) break;
            b->count = 0;
            b->bytes = 0;
            bool more = true;
            while (b->bytes < b->byteBudget && b->count < b->capacity) {
                VcfLineRecord& r = b->records[(size_t)b->count];
                if (!inner->next(r)) {
                    more = false;
                    break;
                }
                ++b->count;
                b->bytes += r.len + 24;
            }
            ready.push(std::move(b));
            if (!more) break;
        }
    } catch (...) {
        failure = std::current_exception();
        if (b) ready.push(std::move(b));
    }
    ready.close();
}

bool AsyncAggregateVcfRecordStream::next(VcfLineRecord& rec) {
    for (;;) {
        if (current && current->cursor < current->count) break;
        if (current) free.push(std::move(current)); // destroyed when free is closed
        current = ready.pop();
        if (!current) {
            // ready is closed and drained: the reader has ended, and its
            // failure, if any, was stored before the close.
            if (failure) std::rethrow_exception(failure);
            return false;
        }
        current->cursor = 0;
    }
    std::swap(rec, current->records[(size_t)current->cursor++]);
    return true;
}

} // namespace quiravel
