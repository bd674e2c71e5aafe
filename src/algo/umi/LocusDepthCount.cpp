#include "algo/umi/LocusDepthCount.h"

#include <algorithm>

#include "algo/umi/LocusAlleleCount.h"
#include "base/AcgtCode.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {
namespace UMI_MODEL {

namespace {

int baseCode(char c) {
    return kAcgtCodesUpper[static_cast<uint8_t>(c)];
}

// The index of the largest of n counts, the first of equal ones; 0 when
// there are fewer than two.
int largest(const int32_t* c, int n) {
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (c[i] > c[best]) best = i;
    return best;
}

} // namespace

void LocusDepthCount::visit(const bam1_t* b) {
    seqBuf.resize(b->core.seq_len > 0 ? b->core.seq_len : 0);
    if (!seqBuf.empty()) bam_unpack_bases(b->core.seq_len, bam_rec_seq(b), seqBuf.data(), false);
    depthStep(b->core.tid, b->core.pos, bam_rec_cigar(b), b->core.cigar_ops, seqBuf.data(),
              (int)seqBuf.size());
}

void LocusDepthCount::visit(const Read* r) {
    depthStep(r->tid, r->pos, r->cigar, r->cigar_ops, r->getBases(), r->len);
}

void LocusDepthCount::depthStep(int32_t tid, int64_t a, const uint32_t* cigar, int nops, const char* bases,
                                int len) {
    if (tid < 0) return;
    const bool indel = modelFlags & 2;
    int64_t d = 0;
    for (int i = 0; i < nops; ++i) {
        const uint32_t w = bam_cigar_word(cigar, i);
        const uint32_t op = bam_cigar_op(w), L = bam_cigar_len(w);
        if (indel && (op == BAM_CIGAR_I || op == BAM_CIGAR_D)) {
            // Counted at the next reference base, for insertions and
            // deletions alike.
            if (DepthCount* e = lookup(tid, a)) {
                const int64_t g = op == BAM_CIGAR_I ? (int64_t)L : -(int64_t)L;
                const int bucket = g < -2 ? 0 : (int)std::min<int64_t>(g + 2, e->nIndel - 1);
                ++e->indelCount[bucket];
            }
        }
        if (bam_cigar_consumes_ref(op)) {
            if (bam_cigar_consumes_query(op) && L > 0) {
                for (uint32_t t = 0; t < L; ++t, ++a) {
                    const int64_t q = d + t;
                    const int code = q < len ? baseCode(bases[q]) : 4;
                    if (code > 3) continue;
                    DepthCount* e = lookup(tid, a);
                    if (!e) continue;
                    if (e->nBase > 0) ++e->baseCount[std::min(code, e->nBase - 1)];
                    if (indel && e->nIndel > 0) ++e->indelCount[std::min(2, e->nIndel - 1)];
                }
            } else {
                a += L;
            }
        }
        if (bam_cigar_consumes_query(op)) d += L;
    }
}

void LocusDepthCount::downsampleSites(std::vector<bool>& sites, int32_t maxSites, int32_t minDepth,
                                      double maxMinorFraction, FILE* log) const {
    std::vector<const DepthCount*> all;
    all.reserve(positions());
    for (const auto& e : statsByInterval)
        for (const DepthCount& d : e.second) all.push_back(&d);
    downsampleDepthSites(all, sites, maxSites, minDepth, maxMinorFraction, log);
}

void LocusDepthCount::selectSites(const std::vector<bool>& sites, LocusAlleleCount& lac) const {
    size_t idx = 0;
    const std::vector<DepthCount> none;
    for (auto& e : lac.statsByInterval) {
        // The depths of the interval holding this one (the same one, or a
        // wider one the sites were picked from).
        const std::vector<DepthCount>* depth = &none;
        int64_t offset = 0;
        auto f = statsByInterval.find(e.first);
        if (f != statsByInterval.end()) {
            depth = &f->second;
        } else {
            for (const auto& d : statsByInterval)
                if (d.first.tid == e.first.tid && d.first.start <= e.first.start &&
                    e.first.end <= d.first.end) {
                    depth = &d.second;
                    offset = e.first.start - d.first.start;
                    break;
                }
        }
        std::vector<AlleleCount>& ac = e.second;
        for (size_t i = 0; i < ac.size(); ++i, ++idx) {
            if (idx >= sites.size() || !sites[idx] || i + (size_t)offset >= depth->size()) continue;
            const DepthCount& dc = (*depth)[i + (size_t)offset];
            ac[i].base.major = largest(dc.baseCount, std::min(dc.nBase, 4));
            ac[i].base.hist.assign(kAlleleHistBuckets, BaseAlleleCount::Bucket());
            ac[i].indel.major = largest(dc.indelCount, std::min(dc.nIndel, 5));
            ac[i].indel.hist.assign(kAlleleHistBuckets, 0);
        }
    }
}

} // namespace UMI_MODEL
} // namespace quiravel
