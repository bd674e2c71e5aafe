// AggregateReadStream: merges any number of sorted read streams into one
// sorted stream with a heap of their current records (a k-way merge).
//
// The order is a class T of BamLess.h. Records that T cannot tell apart
// leave in source-id order, lowest first, so the output is the same however
// the sources were grouped or read ahead.
//
// A sub-stream whose header numbers its contigs otherwise than the merged
// header has its records renumbered into the merged dictionary as they are
// read (before they are compared), using the record's source id as its input
// index in the merged header.
//
// The merge never closes its sub-streams by itself; close() passes on to
// them. With ownsStreams, destruction deletes them.
#pragma once

#include <memory>
#include <vector>

#include "readdata/reads/BamLess.h"
#include "readdata/reads/ReadStream.h"

namespace quiravel {

class ReadFileHeader;

template <class T>
class AggregateReadStream : public ReadStream {
public:
    // Reads the first record of every sub-stream at once.
    AggregateReadStream(const ReadFileHeader* header, const std::vector<ReadStream*>& streams,
                        bool ownsStreams);
    ~AggregateReadStream() override;

    void close() override;
    int readHeader() override { return 0; }
    bam_header_t* getHeader() override { return nullptr; }
    int read(bam1_t*& b) override;
    int readWithId(bam1_t*& b, int& id) override;
    // The source id of the next record; -2 when the merge is exhausted.
    virtual int peekSourceId() const;

    // True when x is to be delivered after y; a state without a record sinks
    // below every state with one.
    static bool iteratorAfter(const ReadStream::iterator& x, const ReadStream::iterator& y);

    // Number of sub-streams whose records are renumbered.
    int translateCount() const { return translateCount_; }

private:
    // Renumbers the state's record when its stream needs it.
    void translate(size_t i);
    void push(ReadStream::iterator it, size_t index);

    const ReadFileHeader* header_;
    std::vector<ReadStream*> streams_;
    std::vector<std::unique_ptr<ReadStream::FetchState>> states_;
    std::vector<bool> translating_;
    bool ownsStreams_;
    int translateCount_ = 0;
    // The heap of states holding a record; the front is the earliest. The
    // index of each heap entry's state rides along for the translation test.
    std::vector<std::pair<ReadStream::iterator, size_t>> heap_;
};

extern template class AggregateReadStream<BamCoordLess>;
extern template class AggregateReadStream<BamTagLess>;
extern template class AggregateReadStream<BamQnameLess>;

} // namespace quiravel
