/*
 * Reads one chunk of a file by holding an ordinary handle and testing its position against end_
 * before each record. open() covers the whole file; reopen() duplicates the inner handle, hands
 * over the header and seeks through setRange, and dup() is a reopen with the same limits.
 */
#include "readdata/reads/BamChunkImpl.h"

#include "base/Exception.h"

namespace quiravel {

// The base is initialised before inner_, so inner still holds its handle when the format is read
// and is moved from only afterwards.
BamChunkImpl::BamChunkImpl(std::unique_ptr<BAMHandle> inner, const std::string& path)
    : BAMHandle(path.c_str(), inner->getFormat().c_str()), inner_(std::move(inner)) {}

std::unique_ptr<BamChunkImpl> BamChunkImpl::open(const std::string& path) {
    std::unique_ptr<BAMHandle> h = BAMHandle::open(path.c_str(), nullptr, false);
    std::unique_ptr<BamChunkImpl> c(new BamChunkImpl(std::move(h), path));
    if (c->readHeader() < 0)
        throw RuntimeError(err_msg("Failed to read %s: %s\n", path.c_str(), c->getErrorMessage()));
    return c;
}

int BamChunkImpl::readHeader() {
    const int r = inner_->readHeader();
    if (r >= 0) header_ = inner_->getHeader();
    return r;
}

std::unique_ptr<BamChunkImpl> BamChunkImpl::reopen(uint64_t start, uint64_t end) {
    // The wrapped handle's dup shares the header and throws "Failed to
    // re-open %s: %s\n" when the duplicate stream fails.
    std::unique_ptr<BAMHandle> d(inner_->dup());
    if (!d) return nullptr;
    if (d->getError())
        throw RuntimeError(err_msg("Failed to re-open %s: %s\n", path_.c_str(), d->getErrorMessage()));
    std::unique_ptr<BamChunkImpl> c(new BamChunkImpl(std::move(d), path_));
    c->header_ = header_;
    c->setRange(start, end);
    return c;
}

BAMHandle* BamChunkImpl::dup() {
    // The duplicate begins at the chunk's start, not at this handle's current position.
    return reopen(start_, end_).release();
}

void BamChunkImpl::setRange(uint64_t start, uint64_t end) {
    start_ = start;
    end_ = end;
    if (inner_->seek(static_cast<int64_t>(start)) < 0)
        throw RuntimeError(err_msg("Failed to read %s: %s\n", path_.c_str(), "corrupted or truncated"));
}

int BamChunkImpl::bam_read1(bam1_t*& b) {
    const int64_t pos = inner_->tell();
    // Tested before the cast: -1 as unsigned equals kNoLimit and would pass for the end of the
    // chunk.
    if (pos < 0) return -1;
    if (static_cast<uint64_t>(pos) >= end_) return 0;
    return inner_->bam_read1(b);
}

} // namespace quiravel
