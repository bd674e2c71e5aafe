// Helpers shared by the fuzz targets.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "readdata/bam/BAMHandle.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/IOHandle.h"

namespace quiravel {
namespace fuzz {

// Reads a handle to its end in small steps; the bytes are dropped.
inline void drain(IOHandle& h) {
    char buf[4096];
    while (h.read(buf, sizeof buf) > 0) {}
}

// Reads an opened handle's records (100,000 at most), checking their tags.
inline void readRecords(BAMHandle& h) {
    if (!h.getHeader()) return;
    BamRecordPtr rec(bam_record_alloc());
    bam1_t* b = rec.get();
    for (int n = 0; n < 100000 && h.bam_read1(b) > 0; ++n) bam_tags_valid(b);
}

// Bytes as BGZF blocks.
inline std::string toBgzf(const uint8_t* data, size_t size) {
    auto* mem = new MallocIOHandle();
    BGZFHandle w(mem, 1);
    w.write(data, size);
    w.close();
    return std::string(mem->data(), static_cast<size_t>(mem->length()));
}

// A private scratch directory for the targets that need files.
inline const std::string& scratchDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/quiravel-fuzz-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

} // namespace fuzz
} // namespace quiravel
