#include "algo/sv/SVCalledCandidate.h"

#include "algo/sv/SvCluster.h"

namespace quiravel {

bool passesCallFilter(const SVCandidate& c, const LongReadSvParam& param,
                      const std::vector<Contig>& contigs) {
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
    return isMainContig(contigs[tid].name);
}

} // namespace quiravel
