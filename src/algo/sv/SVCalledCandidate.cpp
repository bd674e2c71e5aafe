#include "algo/sv/SVCalledCandidate.h"

#include <algorithm>
#include <cstdio>

#include "algo/sv/SvCluster.h"

namespace quiravel {

bool passesCallFilter(const SVCandidate& c, const LongReadSvParam& param, const std::vector<Contig>& contigs,
                      bool* offMainContig) {
    if (offMainContig) *offMainContig = false;
    if (!c.kind || c.filter != 0) return false;
    if (c.bnds[0].tid != c.bnds[1].tid || c.bnds[0].strand == c.bnds[1].strand) return false;
    const int32_t span = static_cast<int32_t>(c.bnds[1].pos - c.bnds[0].pos);
    int64_t size;
    if (c.svlen > span) {
        size = static_cast<int64_t>(c.svlen) - span;
    } else {
        size = static_cast<int64_t>(span) - c.svlen;
        if (span >= param.min_long_del_len && span >= param.max_long_del_len) return false;
    }
    if (size < param.min_sv_size) return false;
    const int tid = c.bnds[0].tid;
    if (tid < 0 || static_cast<size_t>(tid) >= contigs.size()) return false;
    const bool main = isMainContig(contigs[tid].name);
    if (offMainContig) *offMainContig = !main;
    return main;
}

void OffMainContigs::add(const std::string& contig) {
    ++count;
    if (std::find(contigs.begin(), contigs.end(), contig) == contigs.end()) contigs.push_back(contig);
}

void OffMainContigs::report(const std::string& algoName) const {
    if (count == 0) return;
    std::string list;
    for (size_t i = 0; i < contigs.size() && i < 10; ++i) list += (i ? ", " : "") + contigs[i];
    if (contigs.size() > 10) list += " and " + std::to_string(contigs.size() - 10) + " more";
    fprintf(
        stderr,
        "%s: %d candidates not called: only contigs whose names have at most 5 characters are called, and "
        "they lie on %s\n",
        algoName.c_str(), count, list.c_str());
}

} // namespace quiravel
