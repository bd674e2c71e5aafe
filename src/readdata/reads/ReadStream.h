// ReadStream: a source of alignment records delivered one at a time in a
// fixed order, from one file (BamStream) or merged from many
// (AggregateReadStream, HierarchicalReadStream, MultiChunkStream), possibly
// read ahead on the task queue (AsyncReadStream). readstream.h gathers them.
//
// Record hand-over: the caller owns the record it passes (a null pointer
// gets a zero-filled record allocated for it). A stream that holds records of
// its own hands one over by exchanging storage with the caller's record: the
// caller gets the whole record, the stream keeps the caller's old data buffer
// for its next record. No record data is copied on the way through a merge,
// so a steady merge allocates nothing per record.
//
// Source ids name the leaf source of a record (a BamStream's id; merging and
// read-ahead streams pass it on). -2 means "no record".
//
// One stream, with its sub-streams, is read by one thread at a time. Errors
// are thrown (RuntimeError) to the reader, also when they happened on a
// read-ahead task.
#pragma once

#include "readdata/bam/BamRecord.h"

namespace quiravel {

class ReadStream {
public:
    // The cursor of a merging stream on one sub-stream: its current record
    // and the record's source id. A fresh state already holds the first
    // record of its stream, or is empty.
    class FetchState {
    public:
        explicit FetchState(ReadStream* stream);
        FetchState(const FetchState&) = delete;
        FetchState& operator=(const FetchState&) = delete;
        virtual ~FetchState();
        // Frees the record and forgets the stream.
        virtual void clear();
        // Reads the next record into `record`; false at the end (or without
        // a stream).
        virtual bool next();
        // next(), and clear() once the stream has ended.
        virtual void advance();

        ReadStream* stream = nullptr; // not owned; null once exhausted
        bam1_t* record = nullptr;     // owned
        int id = -2;
    };
    using iterator = FetchState*;

    ReadStream() = default;
    ReadStream(const ReadStream&) = delete;
    ReadStream& operator=(const ReadStream&) = delete;
    virtual ~ReadStream();

    // No further reading follows; merging streams pass it to their
    // sub-streams, read-ahead streams stop fetching.
    virtual void close() = 0;
    // Reads the header of the underlying file (negative on failure); 0 for
    // streams without a file of their own.
    virtual int readHeader() = 0;
    // The header of the underlying file; null for a stream over several.
    virtual bam_header_t* getHeader() = 0;
    // 1 with the next record in `b`, 0 at the end.
    virtual int read(bam1_t*& b) = 0;
    // read(), also giving the record's source id.
    virtual int readWithId(bam1_t*& b, int& id) = 0;
};

// Hands the record `from` over to the caller's record `to` by exchanging
// their storage; `to` is allocated zero-filled first when null.
void exchangeRecord(bam1_t*& to, bam1_t* from);

} // namespace quiravel
