// Opening an alignment file by its content: the one place that knows every
// kind of BAMHandle, so the handle classes themselves stay independent of
// each other.
#include "readdata/bam/BAMHandle.h"

#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "readdata/bam/BamIndex.h"
#include "readdata/bam/detail/BAMImpl.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/RunInputs.h"

namespace quiravel {

namespace {

// CRAM files are recognised so that they get a clear refusal instead of a
// BGZF error.
std::unique_ptr<BAMHandle> openCramInput(const char* path, FAHandle* ref, bool withIndex) {
    throw RuntimeError(err_msg("Failed to open %s: CRAM input is not supported yet\n", path));
}

} // namespace

bool isCramFile(const char* path) {
    std::unique_ptr<IOHandle> io = IOHandle::open(path, "r");
    if (!io) return false;
    char buf[26];
    size_t got = 0;
    while (got < sizeof buf) {
        ssize_t r = io->read(buf + got, sizeof buf - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got == sizeof buf && memcmp(buf, "CRAM", 4) == 0;
}

std::unique_ptr<BAMHandle> BAMHandle::open(const char* path, FAHandle* ref, bool withIndex) {
    if (isCramFile(path)) return openCramInput(path, ref, withIndex);
    auto h = std::make_unique<BAMImpl>(path);
    h->open("r");
    RunInputs::add(path);
    if (!withIndex) return h;
    auto index = std::make_unique<BamIndex>(path, "0");
    index->load(path);
    index->print(stderr);
    h->setIndex(index.release());
    return h;
}

void BAMHandle::releaseReference(FAHandle* ref) {
    // No CRAM reference data is kept yet.
}

} // namespace quiravel
