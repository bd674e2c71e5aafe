/*
 * Passes reads on to the handle, turns a negative result into an exception and removes the PG tag
 * from each record it delivers.
 */
#include "readdata/reads/BamStream.h"

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"

namespace quiravel {

int BamStream::readHeader() {
    return handle->readHeader();
}

bam_header_t* BamStream::getHeader() {
    return handle->getHeader();
}

int BamStream::read(bam1_t*& b) {
    const int r = handle->bam_read1(b);
    if (r < 0)
        throw RuntimeError(err_msg("Failed to read %s: %s off %ld\n", handle->shownPath().c_str(),
                                   handle->getErrorMessage(), static_cast<long>(handle->tell())));
    // The end returns before the tag is dropped, since no new record has arrived in b.
    if (r == 0) return 0;
    bam_drop_pg_tag(b);
    return 1;
}

int BamStream::readWithId(bam1_t*& b, int& sourceId) {
    sourceId = id;
    return read(b);
}

} // namespace quiravel
