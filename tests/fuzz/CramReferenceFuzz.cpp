// Fuzz target of whole CRAM files decoded as a run decodes them: against a
// real reference of several contigs (the packaged C. elegans excerpt the
// seeds were written against), with the container and block CRC32s and the
// slices' reference MD5s checked. A mutation would almost always stop at
// the first checksum, so the target computes every CRC32 of the mutated
// bytes again, as far as they still parse, before the file is read: the
// damage reaches the decoders the way a writer's fault would.
#include <unistd.h>

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "FuzzTarget.h"
#include "FuzzUtil.h"
#include "base/Exception.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/cram/cram_io.h"
#include "readdata/genome/FAHandle.h"

using namespace quiravel;

namespace {

const char* const kReference = "/usr/share/htslib-test/test/ce.fa";

FAHandle* reference() {
    static std::unique_ptr<FAHandle> ref = []() -> std::unique_ptr<FAHandle> {
        if (access(kReference, R_OK) != 0 || access((std::string(kReference) + ".fai").c_str(), R_OK) != 0)
            return nullptr;
        try {
            return std::make_unique<FAHandle>(kReference);
        } catch (const Exception&) {
            return nullptr;
        }
    }();
    return ref.get();
}

void putLe32(std::string& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>(v >> (8 * i));
}

uint32_t crcOf(const std::string& d, size_t from, size_t to) {
    return static_cast<uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(d.data() + from), static_cast<uInt>(to - from)));
}

// The CRC32 that ends the bytes from `from` to `at` (a container header's or
// a block's) is written again; false when it would lie past `end`.
bool refresh(std::string& d, size_t from, size_t at, size_t end) {
    if (at + 4 > end) return false;
    putLe32(d, at, crcOf(d, from, at));
    return true;
}

// Walks the containers of a CRAM 3.x file and the blocks of their bodies,
// writing each CRC32 again; stops where the bytes no longer parse.
void refreshCrcs(std::string& d) {
    if (d.size() < 26 || d.compare(0, 4, "CRAM") != 0 || d[4] != 3) return;
    size_t p = 26;
    while (p + 4 <= d.size()) {
        const auto* base = reinterpret_cast<const uint8_t*>(d.data());
        CramCursor c(base + p, d.size() - p);
        const int32_t length = static_cast<int32_t>(c.le32());
        for (int i = 0; i < 4; ++i) c.itf8();
        c.ltf8();
        c.ltf8();
        c.itf8(); // blocks
        const int32_t landmarks = c.itf8();
        if (c.bad || length < 0 || landmarks < 0 || static_cast<size_t>(landmarks) > c.left()) return;
        for (int32_t i = 0; i < landmarks; ++i) c.itf8();
        if (c.bad) return;
        const size_t crcAt = static_cast<size_t>(c.p - base);
        if (!refresh(d, p, crcAt, d.size())) return;
        const size_t body = crcAt + 4;
        const size_t end = std::min(d.size(), body + static_cast<size_t>(length));
        for (size_t b = body; b < end;) {
            CramCursor bc(base + b, end - b);
            const int method = bc.byte();
            bc.byte();
            bc.itf8();
            const int32_t stored = bc.itf8();
            const int32_t raw = bc.itf8();
            if (bc.bad || stored < 0 || raw < 0 || !bc.take(static_cast<size_t>(method == 0 ? raw : stored)))
                return;
            const size_t at = static_cast<size_t>(bc.p - base);
            if (!refresh(d, b, at, end)) return;
            b = at + 4;
        }
        if (body + static_cast<size_t>(length) > d.size()) return;
        p = body + static_cast<size_t>(length);
    }
}

} // namespace

QUIRAVEL_FUZZ_TARGET(cram_reference) {
    FAHandle* ref = reference();
    if (!ref) return;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    refreshCrcs(bytes);
    const std::string path = fuzz::scratchDir() + "/r" + std::to_string(getpid()) + ".cram";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    try {
        CRAMImpl h(path.c_str());
        h.open("r");
        h.setReference(ref);
        h.setOptions({{"decode_md", "1"}});
        fuzz::readRecords(h);
    } catch (const Exception&) {}
    unlink(path.c_str());
}
