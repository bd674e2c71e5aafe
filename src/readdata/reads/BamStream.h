// BamStream: the leaf read stream over one open alignment file, reading it
// from its current position to the end (or to the end of a chunk, for a
// BamChunkImpl). Every record arrives without its PG tag, which would name a
// program of the input instead of the output's chain.
#pragma once

#include "readdata/reads/ReadStream.h"

namespace quiravel {

class BAMHandle;

class BamStream : public ReadStream {
public:
    // The handle stays open and owned by the caller; `id` is reported as
    // the source id of every record.
    BamStream(BAMHandle* handle, int id) : handle(handle), id(id) {}

    void close() override {}
    int readHeader() override;
    bam_header_t* getHeader() override;
    // Throws RuntimeError "Failed to read %s: %s off %ld\n" when the file
    // cannot be read.
    int read(bam1_t*& b) override;
    // Sets the id first, even at the end.
    int readWithId(bam1_t*& b, int& sourceId) override;

    BAMHandle* handle;
    int id;
};

} // namespace quiravel
