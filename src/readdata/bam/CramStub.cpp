// Recognising CRAM inputs, and refusing them until the CRAM reader exists.
#include "readdata/bam/CramStub.h"

#include <cstring>
#include <memory>

#include "base/Exception.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {

bool isCramFile(const char* path) {
    std::unique_ptr<IOHandle> io(IOHandle::open(path, "r"));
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

BAMHandle* openCramInput(const char* path, FAHandle* ref, bool withIndex) {
    throw RuntimeError(err_msg("Failed to open %s: CRAM input is not supported yet\n", path));
}

void BAMHandle::releaseReference(FAHandle* ref) {
    // No CRAM reference data is kept yet.
}

} // namespace quiravel
