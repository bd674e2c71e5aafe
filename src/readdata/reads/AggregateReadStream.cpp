#include "readdata/reads/AggregateReadStream.h"

#include <algorithm>
#include <cstring>

#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

// True when the stream's own header numbers its contigs as the merged
// header does (same names in the same order); streams without a header of
// their own (merges, read-ahead streams) deliver merged numbering already.
bool sameDictionary(ReadStream* s, const ReadFileHeader* header) {
    bam_header_t* h = s->getHeader();
    if (!h || !header) return true;
    if (static_cast<size_t>(h->contig_count) != header->contigs.size()) return false;
    for (int i = 0; i < h->contig_count; ++i) {
        const char* name = h->contig_names[i] ? h->contig_names[i] : "";
        if (header->contigs[i].name != name) return false;
    }
    return true;
}

} // namespace

template <class T>
AggregateReadStream<T>::AggregateReadStream(const ReadFileHeader* header,
                                            const std::vector<ReadStream*>& streams, bool ownsStreams)
    : header_(header), ownsStreams_(ownsStreams) {
    try {
        for (ReadStream* s : streams) {
            streams_.push_back(s);
            const bool tr = !sameDictionary(s, header);
            translating_.push_back(tr);
            if (tr) ++translateCount_;
            states_.push_back(std::make_unique<ReadStream::FetchState>(s));
            translate(states_.size() - 1);
        }
    } catch (...) {
        // A sub-stream that failed to deliver its first record: the owned
        // streams still go with the merge that was to own them.
        states_.clear();
        if (ownsStreams_)
            for (ReadStream* s : streams) delete s;
        throw;
    }
    heap_.reserve(states_.size());
    for (size_t i = 0; i < states_.size(); ++i)
        if (states_[i]->record) push(states_[i].get(), i);
}

template <class T>
AggregateReadStream<T>::~AggregateReadStream() {
    heap_.clear();
    if (ownsStreams_)
        for (ReadStream* s : streams_) delete s;
    states_.clear();
}

template <class T>
void AggregateReadStream<T>::close() {
    for (ReadStream* s : streams_) s->close();
}

template <class T>
bool AggregateReadStream<T>::iteratorAfter(const ReadStream::iterator& x, const ReadStream::iterator& y) {
    if (!x->record) return y->record != nullptr;
    if (!y->record) return false;
    const int c = T::compare(x->record, y->record);
    if (c) return c > 0;
    return x->id > y->id;
}

template <class T>
void AggregateReadStream<T>::translate(size_t i) {
    ReadStream::FetchState* st = states_[i].get();
    if (translating_[i] && st->record) remapRecordContigs(*header_, st->record, st->id);
}

template <class T>
void AggregateReadStream<T>::push(ReadStream::iterator it, size_t index) {
    heap_.emplace_back(it, index);
    std::push_heap(heap_.begin(), heap_.end(),
                   [](const auto& x, const auto& y) { return iteratorAfter(x.first, y.first); });
}

template <class T>
int AggregateReadStream<T>::read(bam1_t*& b) {
    int id;
    return readWithId(b, id);
}

template <class T>
int AggregateReadStream<T>::readWithId(bam1_t*& b, int& id) {
    if (heap_.empty()) return 0;
    auto after = [](const auto& x, const auto& y) { return iteratorAfter(x.first, y.first); };
    std::pop_heap(heap_.begin(), heap_.end(), after);
    auto [st, index] = heap_.back();
    heap_.pop_back();
    exchangeRecord(b, st->record);
    id = st->id;
    st->advance();
    if (st->record) {
        translate(index);
        push(st, index);
    }
    return 1;
}

template <class T>
int AggregateReadStream<T>::peekSourceId() const {
    return heap_.empty() ? -2 : heap_.front().first->id;
}

template class AggregateReadStream<BamCoordLess>;
template class AggregateReadStream<BamTagLess>;
template class AggregateReadStream<BamQnameLess>;

} // namespace quiravel
