#include "readdata/reads/MultiChunkStream.h"

#include "base/Exception.h"

namespace quiravel {

std::vector<std::unique_ptr<BamChunkImpl>> openChunks(const MultiChunkFileInfo& info) {
    const std::vector<uint64_t>& o = info.second;
    if (o.size() < 2)
        throw InvalidArgument(err_msg("Chunk file %s: a chunk needs a start and an end, %zu offsets given\n",
                                      info.first.c_str(), o.size()));
    std::vector<std::unique_ptr<BamChunkImpl>> chunks;
    chunks.push_back(BamChunkImpl::open(info.first));
    chunks.front()->setRange(o[0], o[1]);
    for (size_t i = 1; i + 1 < o.size(); ++i) {
        std::unique_ptr<BamChunkImpl> c = chunks.front()->reopen(o[i], o[i + 1]);
        if (!c)
            throw RuntimeError(err_msg("Failed to re-open %s: %s\n", info.first.c_str(), "file not open"));
        chunks.push_back(std::move(c));
    }
    return chunks;
}

template <class bam_less>
MultiChunkStream<bam_less>::MultiChunkStream(const MultiChunkFileInfo& info, thread_coop* pool)
    : chunks_(openChunks(info)), header_(std::make_unique<ReadFileHeader>()) {
    // The chunks share the file's decoded header, so their records need no
    // renumbering.
    mergeInputHeaders(*header_, {chunks_.front().get()});
    std::vector<BAMHandle*> handles;
    for (auto& c : chunks_) handles.push_back(c.get());
    stream_ = std::make_unique<HierarchicalReadStream<bam_less>>(header_.get(), handles, pool);
}

template <class bam_less>
MultiChunkStream<bam_less>::~MultiChunkStream() {
    stream_.reset();
    header_.reset();
    // The first chunk owns the header the others share: it goes last.
    while (!chunks_.empty()) chunks_.pop_back();
}

template class MultiChunkStream<BamCoordLess>;
template class MultiChunkStream<BamTagLess>;
template class MultiChunkStream<BamQnameLess>;

} // namespace quiravel
