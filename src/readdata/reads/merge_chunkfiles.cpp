#include "readdata/reads/merge_chunkfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/Env.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/BlockStream.h"
#include "readdata/reads/ChunkIndex.h"
#include "readdata/reads/HierarchicalReadStream.h"
#include "readdata/reads/MultiChunkStream.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

// Refuses an output that would overwrite one of the inputs.
void checkOutputIsNoInput(const std::string& output, const std::vector<MultiChunkFileInfo>& files) {
    struct stat out;
    if (stat(output.c_str(), &out) != 0) return; // a new name cannot be an input
    for (const MultiChunkFileInfo& f : files) {
        struct stat in;
        if (f.first == output ||
            (stat(f.first.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino))
            throw InvalidArgument(err_msg("Output file %s is also an input of this run (%s)\n",
                                          output.c_str(), f.first.c_str()));
    }
}

// The records of every chunk file are written under the first file's
// contig numbering, so every file must number its contigs the same way.
void checkSameDictionary(const bam_header_t* first, const std::string& firstName, const bam_header_t* h,
                         const std::string& name) {
    bool same = h->contig_count == first->contig_count;
    for (int i = 0; same && i < h->contig_count; ++i)
        same = strcmp(h->contig_names[i], first->contig_names[i]) == 0 &&
               h->contig_lengths[i] == first->contig_lengths[i];
    if (!same)
        throw RuntimeError(
            err_msg("Chunk file %s does not have the contigs of %s (names, lengths and order)\n",
                    name.c_str(), firstName.c_str()));
}

// Releases the reference handle with the data kept for it.
struct ReferenceRelease {
    void operator()(FAHandle* ref) const {
        BAMHandle::releaseReference(ref);
        delete ref;
    }
};

// Shuts the merge's task queue down however the merge ends, once the
// streams and the writer that use it are gone.
struct PoolShutdown {
    thread_coop* pool;
    ~PoolShutdown() { pool->shutdown(); }
};

} // namespace

int64_t merge_chunkfiles(const std::string& reference, const std::vector<MultiChunkFileInfo>& files,
                         const std::string& output, bam_header_t* header, const ReadWriterOptions& options,
                         const std::string& format, int threads, bool removeInputs) {
    std::vector<const MultiChunkFileInfo*> inputs;
    for (const MultiChunkFileInfo& f : files)
        if (f.second.size() >= 2) inputs.push_back(&f);
    if (inputs.empty())
        throw InvalidArgument(err_msg(
            "Failed to merge into %s: no chunk file with a start and an end given\n", output.c_str()));
    checkOutputIsNoInput(output, files);
    if (threads < 0) threads = 0;

    const bool debug = Env::isSet("debug_multichunk");
    if (debug) writeChunkIndex(files, output + ".chunks.idx");

    std::unique_ptr<FAHandle, ReferenceRelease> ref;
    if (!reference.empty()) ref.reset(new FAHandle(reference.c_str()));

    thread_coop pool;
    for (int i = 0; i < threads; ++i) pool.start(nullptr);
    PoolShutdown shutdown{&pool};

    ReadWriterOptions opts = options;
    if (opts.find("async_pool_mem") == opts.end())
        opts["async_pool_mem"] = std::to_string(static_cast<unsigned long>(threads) * 4194304ul);
    std::unique_ptr<ReadWriter> writer = createReadWriter(output, ref.get(), opts, format);

    // Every chunk handle, file after file; the first chunk of a file owns
    // the header its other chunks share, so the handles go in reverse.
    std::vector<std::unique_ptr<BamChunkImpl>> chunks;
    struct ReverseRelease {
        std::vector<std::unique_ptr<BamChunkImpl>>& v;
        ~ReverseRelease() {
            while (!v.empty()) v.pop_back();
        }
    } releaseChunks{chunks};
    for (const MultiChunkFileInfo* f : inputs) {
        std::vector<std::unique_ptr<BamChunkImpl>> mine = openChunks(*f);
        if (!chunks.empty())
            checkSameDictionary(chunks.front()->getHeader(), chunks.front()->getPath(),
                                mine.front()->getHeader(), f->first);
        for (auto& c : mine) chunks.push_back(std::move(c));
    }
    std::vector<BAMHandle*> handles;
    for (auto& c : chunks) handles.push_back(c.get());

    ReadFileHeader merged;
    mergeInputHeaders(merged, {handles.front()});

    writer->open(nullptr, header ? header : handles.front()->getHeader(), 1, 1);
    writer->setThreadPool(&pool);

    int64_t count = 0;
    {
        HierarchicalReadStream<BamCoordLess> stream(&merged, handles, &pool);
        BlockStream blocks;
        blocks.header = &merged;
        blocks.input = &stream;
        blocks.output = writer.get();
        blocks.byteBudget = 16777216;
        blocks.blocksInFlight = std::max(1, threads);
        // The overlapped reader holds one worker for the whole merge while
        // the calling thread only waits on the writer: with two workers that
        // would leave one to compress. Below three the calling thread reads
        // and every worker compresses.
        blocks.pool = threads >= 3 ? &pool : nullptr;
        blocks.run();
        count = blocks.recordsRead;
    }
    writer.reset();

    if (removeInputs && !debug)
        for (const MultiChunkFileInfo* f : inputs) unlink(f->first.c_str());
    return count;
}

} // namespace quiravel
