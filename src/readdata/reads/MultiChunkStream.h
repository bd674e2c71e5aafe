// MultiChunkStream: one chunk file read as one sorted stream. Every chunk
// is opened on its own handle (BamChunkImpl.h) and the chunks are merged in
// the order `bam_less` through a HierarchicalReadStream, read ahead on the
// pool. Every record has source id 0: the stream is one source.
//
// Built complete by its constructor, with the read-ahead of every group
// started; read it to the end or close it. Destroying it unclosed closes it.
#pragma once

#include <memory>
#include <vector>

#include "readdata/reads/BamChunkImpl.h"
#include "readdata/reads/HierarchicalReadStream.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

class thread_coop;

template <class bam_less>
class MultiChunkStream : public ReadStream {
public:
    // Throws InvalidArgument for fewer than two offsets, RuntimeError when a
    // chunk cannot be opened (BamChunkImpl.h).
    MultiChunkStream(const MultiChunkFileInfo& info, thread_coop* pool);
    ~MultiChunkStream() override;

    void close() override { stream_->close(); }
    int readHeader() override { return 0; }
    // The header of the file (its first chunk's).
    bam_header_t* getHeader() override { return chunks_.front()->getHeader(); }
    int read(bam1_t*& b) override { return stream_->read(b); }
    int readWithId(bam1_t*& b, int& id) override {
        id = 0;
        return read(b);
    }

    const ReadFileHeader& header() const { return *header_; }
    size_t chunkCount() const { return chunks_.size(); }

private:
    std::vector<std::unique_ptr<BamChunkImpl>> chunks_;
    std::unique_ptr<ReadFileHeader> header_;
    std::unique_ptr<HierarchicalReadStream<bam_less>> stream_;
};

// The chunk handles of one chunk file: the first opened on the file, the
// others on duplicates of its stream, each limited to its chunk. Throws as
// MultiChunkStream does.
std::vector<std::unique_ptr<BamChunkImpl>> openChunks(const MultiChunkFileInfo& info);

extern template class MultiChunkStream<BamCoordLess>;
extern template class MultiChunkStream<BamTagLess>;
extern template class MultiChunkStream<BamQnameLess>;

} // namespace quiravel
