// Fuzz input as an indexed VCF file, for the targets whose readers take
// their records from a VCFCache: the bytes become a plain file of the
// scratch directory with a linear index made as writers make theirs, and
// the records of each contig of its header are handed out window by window.
#pragma once

#include "FuzzUtil.h"
#include "readdata/io/Locus.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfIndexBuilder.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quiravel {
namespace fuzz {

// The path of the indexed file, or "" when its records are not sorted (an
// index describes sorted files only), one lies before position 1, or no
// index could be made.
inline std::string indexedVcf(const uint8_t* data, size_t size, const std::string& name) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::set<std::string> done;
    // No contig yet: an empty CHROM is a name like any other, so the first
    // record must start a contig whatever its CHROM holds.
    bool started = false;
    std::string contig;
    int32_t last = -1;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line.empty() || line[0] == '#') continue;
        VCFCache::Event e;
        if (e.parse(&line[0]) < 0) return "";
        if (!started || contig != e.line) {
            if (!done.insert(e.line).second) return "";
            started = true;
            contig = e.line;
            last = -1;
        }
        // Before position 1 a record has no place in the index.
        if (e.pos < 0 || e.end < 0 || e.pos < last) return "";
        last = e.pos;
    }
    const std::string path = scratchFile(name, data, size);
    return testutil::buildVcfIndex(path, false) ? path : "";
}

// The header's contigs (names point into `header`), each record of each
// contig given once, in windows of 1,000 bases as the readers walk them; the
// first 16 contigs and 100,000 bases of each, so that a header claiming
// long or many contigs costs no more than the seeds.
inline void forEachRecord(VCFCache& cache, const VCFHeader& header,
                          const std::function<void(const Contig&, const VCFCache::Event&)>& fn) {
    std::vector<const VCFCache::Event*> events;
    int walked = 0;
    for (const auto& group : header.getContigs())
        for (const Contig& c : group.second) {
            if (++walked > 16) return;
            cache.setContig(c.name);
            const Locus end = std::min<Locus>(c.end, 100000);
            for (Locus s = c.start; s < end; s += 1000) {
                const Locus e = std::min<Locus>(end, s + 1000);
                cache.advance(s, e);
                events.clear();
                cache.fetch(s, e, events);
                for (const VCFCache::Event* ev : events)
                    if (ev->pos >= static_cast<int32_t>(s)) fn(c, *ev);
            }
        }
}

} // namespace fuzz
} // namespace quiravel
