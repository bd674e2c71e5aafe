// Helpers shared by the fuzz targets.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/ExitCleanup.h"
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

// The start of the names of the harnesses' scratch folders.
constexpr const char* kScratchPrefix = "quiravel-fuzz-";

// A new private scratch folder in TMPDIR (/tmp when unset), removed with
// everything in it when the process ends through exit, as a fuzzing run
// that reached its limit and the replay test do. Its name carries the
// owner tag, so the folder of a fuzzer that ended by a crash, a timeout or
// a kill goes with the next harness that starts beside it.
inline std::string makeScratchDir() {
    const char* t = getenv("TMPDIR");
    const std::string root = t && *t ? t : "/tmp";
    ExitCleanup::removeStaleLeftovers(root, kScratchPrefix);
    std::string tmpl = root + "/" + kScratchPrefix + ExitCleanup::ownerTag() + ".XXXXXX";
    if (!mkdtemp(&tmpl[0])) {
        fprintf(stderr, "cannot make a scratch folder in %s: %s\n", root.c_str(), strerror(errno));
        abort();
    }
    ExitCleanup::watchDirectory(tmpl, true);
    return tmpl;
}

// The process's scratch folder for the targets that need files (a forked
// child makes its own).
inline const std::string& scratchDir() {
    static std::mutex m;
    static long owner = -1;
    static std::string dir;
    std::lock_guard<std::mutex> lock(m);
    if (owner != static_cast<long>(getpid())) {
        dir = makeScratchDir();
        owner = static_cast<long>(getpid());
    }
    return dir;
}

// Writes the bytes to a file of the scratch directory named `name` (the
// process id keeps parallel fuzzing jobs apart); its path.
inline std::string scratchFile(const std::string& name, const void* data, size_t size) {
    const std::string path = scratchDir() + "/" + std::to_string(getpid()) + "." + name;
    if (FILE* f = fopen(path.c_str(), "wb")) {
        if (size) fwrite(data, 1, size, f);
        fclose(f);
    }
    return path;
}

// The text between separator lines "===": part k of up to n parts.
inline std::vector<std::string> splitParts(const uint8_t* data, size_t size, size_t n) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t at = 0;
    while (parts.size() + 1 < n) {
        const size_t sep = text.find("\n===\n", at);
        if (sep == std::string::npos) break;
        parts.push_back(text.substr(at, sep + 1 - at));
        at = sep + 5;
    }
    parts.push_back(text.substr(at));
    parts.resize(n);
    return parts;
}

} // namespace fuzz
} // namespace quiravel
