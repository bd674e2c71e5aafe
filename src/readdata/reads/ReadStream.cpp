/*
 * Keeps a merge cursor either on a current record or empty, and passes records between owners by
 * swapping.
 */
#include "readdata/reads/ReadStream.h"

#include <new>
#include <utility>

namespace quiravel {

ReadStream::~ReadStream() = default;

ReadStream::FetchState::FetchState(ReadStream* s) : stream(s) {
    if (!next()) clear();
}

ReadStream::FetchState::~FetchState() {
    bam_record_free(record);
}

void ReadStream::FetchState::clear() {
    bam_record_free(record);
    record = nullptr;
    stream = nullptr;
}

bool ReadStream::FetchState::next() {
    if (!stream) return false;
    return stream->readWithId(record, id) != 0;
}

void ReadStream::FetchState::advance() {
    if (stream && !next()) clear();
}

void exchangeRecord(bam1_t*& to, bam1_t* from) {
    if (!to) {
        to = bam_record_alloc();
        if (!to) throw std::bad_alloc();
    }
    // Swapping the whole structs also trades their data pointers, so each buffer keeps one owner
    // and `from` can be read into again.
    std::swap(*to, *from);
}

} // namespace quiravel
