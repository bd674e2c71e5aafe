// Builds the index of a sorted VCF file the way writers do: every record is
// reported with its start, end and the file offset just after it. Test
// programs use it to make our own .tbi and .idx files for existing data.
#pragma once

#include "readdata/io/IOHandle.h"
#include "readdata/io/LinearIndex.h"
#include "readdata/io/Tabix.h"
#include "readdata/vcf/VCFCache.h"

#include <cstdio>
#include <memory>
#include <string>

namespace quiravel {
namespace testutil {

// Writes path + ".tbi" (tabix true) or path + ".idx"; false with a message
// on standard error, for a record the index cannot hold too.
inline bool buildVcfIndex(const std::string& path, bool tabix, const GenomeIndex::Param& param = {}) {
    std::unique_ptr<GenomeIndex> idx;
    if (tabix)
        idx = std::make_unique<Tabix>(param);
    else
        idx = std::make_unique<LinearIndex>(param);
    std::unique_ptr<IOHandle> h(IOHandle::openGz(path.c_str(), "r"));
    if (!h) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::unique_ptr<GenomeIndex::ContigIndex> ci;
    auto flush = [&]() {
        if (!ci) return;
        ci->finish();
        idx->addContigIndex(ci.release());
    };
    std::string line;
    char buf[65536];
    for (;;) {
        int64_t start = h->seek(0, SEEK_CUR);
        line.clear();
        ssize_t n;
        while ((n = h->read_until(buf, sizeof buf, '\n')) > 0) {
            line.append(buf, (size_t)n);
            if (buf[n - 1] == '\n') break;
        }
        if (n < 0) {
            fprintf(stderr, "read error in %s\n", path.c_str());
            return false;
        }
        if (line.empty()) break;
        if (line[0] == '#') continue;
        if (line.back() == '\n') line.pop_back();
        int64_t after = h->seek(0, SEEK_CUR);
        VCFCache::Event ev;
        if (ev.parse(&line[0]) < 0) {
            fprintf(stderr, "bad record in %s\n", path.c_str());
            return false;
        }
        // POS 0 (or an end before position 1) has no place in an index,
        // whose positions are unsigned: it is refused as a damaged record,
        // not entered as 4294967295.
        if (ev.pos < 0 || ev.end < 0) {
            fprintf(stderr, "record at %s:%d in %s: an index holds positions from 1 on\n", ev.line,
                    ev.pos + 1, path.c_str());
            return false;
        }
        if (!ci || ci->name != ev.line) {
            flush();
            ci.reset(idx->createContigIndex(ev.line));
            ci->setStart(start);
        }
        ci->add((uint32_t)ev.pos, (uint32_t)ev.end, after);
    }
    flush();
    return idx->save(path.c_str());
}

} // namespace testutil
} // namespace quiravel
