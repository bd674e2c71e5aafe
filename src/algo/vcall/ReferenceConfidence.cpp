#include "algo/vcall/ReferenceConfidence.h"

#include <algorithm>
#include <cmath>

#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

void ReferenceConfidence::mismatchSuffixSums(const char* bases, const uint8_t* quals, int q, int qEnd,
                                             const char* ref, int r, int refLen, int n, int* out) {
    const int a = std::max(0, std::min(qEnd - q, refLen - r));
    const char* b = bases + q;
    const uint8_t* w = quals + q;
    const char* f = ref + r;
    int k = a - 1;
    int s = 0;
    // The tail past n only feeds the sums.
    for (; k >= n; --k) s += b[k] != f[k] ? w[k] : 0;
    for (; k >= 0; --k) {
        s += b[k] != f[k] ? w[k] : 0;
        out[k] = s;
    }
    for (int j = a; j < n; ++j) out[j] = 0;
}

namespace {

// One shift of the informative test: walks the shifted suffix sums from the
// end of the overlap and marks -1 every sums[k] (k < m) that is not
// strictly below its shifted sum. Suffix sums only grow towards the start,
// and no sums[k] exceeds `bound` (the largest of them, at k = 0): once the
// shifted sum passes it nothing further back can change, and the walk stops
// there, also while still behind position m. The result equals comparing
// against the full shifted sums.
void dropShifted(const char* b, const uint8_t* w, const char* f, int a, int m, int bound, int* sums) {
    int k = a - 1, s = 0;
    for (; k >= m; --k) {
        s += b[k] != f[k] ? w[k] : 0;
        if (s > bound) return;
    }
    for (; k >= 0; --k) {
        s += b[k] != f[k] ? w[k] : 0;
        if (s > bound) return;
        if (sums[k] >= s) sums[k] = -1;
    }
}

} // namespace

void ReferenceConfidence::informativeOffsets(const char* bases, const uint8_t* quals, int q, int qEnd,
                                             const char* ref, int r, int refLen, int maxShift, int n,
                                             std::vector<int>& out) {
    out.resize(2 * (size_t)std::max(n, 0));
    const int avail = std::min(qEnd - q, refLen - r) - maxShift;
    if (avail <= 0) {
        std::fill_n(out.begin(), n, -1);
        return;
    }
    const int m = std::min(n, avail);
    if (m < n) std::fill(out.begin() + m, out.begin() + n, -1);
    int* sums = out.data();
    mismatchSuffixSums(bases, quals, q, qEnd, ref, r, refLen, m, sums);
    const int bound = sums[0];
    for (int i = 1; i <= maxShift; ++i) {
        // The read moved by i, then the reference moved by i.
        dropShifted(bases + q + i, quals + q + i, ref + r, std::min(qEnd - q - i, refLen - r), m, bound,
                    sums);
        dropShifted(bases + q, quals + q, ref + r + i, std::min(qEnd - q, refLen - r - i), m, bound, sums);
    }
}

void ReferenceConfidence::compareStretch(Locus first, int n, int q, bool firstAdjacent, bool lastAdjacent) {
    // Keep to the clip's own bases.
    if (q < 0) {
        first += (Locus)-q;
        n += q;
        q = 0;
        firstAdjacent = false;
    }
    if (q + n > clipLen_) {
        n = clipLen_ - q;
        lastAdjacent = false;
    }
    if (n <= 0) return;
    const int r = (int)(first - origin_);
    informativeOffsets(bases_, quals_, q, clipLen_, ref_, r, refLen_, maxShift_, n, informative_);
    const int W = rowWidth_;
    for (int k = 0; k < n; ++k) {
        const size_t i = (size_t)r + (size_t)k;
        const bool last = k == n - 1;
        if (!(last && lastAdjacent) && informative_[(size_t)k] >= 0) ++out_.clipCount[i];
        const int bq = quals_[q + k];
        if (bq <= minQual_) continue;
        const char refBase = r + k < refLen_ ? ref_[r + k] : 'N';
        const bool nonRef = bases_[q + k] != refBase || (k == 0 && firstAdjacent) || (last && lastAdjacent);
        const double* row = table_.row(bq);
        double* L = out_.likelihoods + i * (size_t)W;
        if (nonRef)
            for (int j = 0; j < W; ++j) L[j] += row[W - 1 - j];
        else
            for (int j = 0; j < W; ++j) L[j] += row[j];
        ++out_.depth[i];
    }
}

void ReferenceConfidence::compute(Locus start, Locus end, Locus origin, const char* ref, Locus refEnd,
                                  const std::vector<ReadClip>& clips, const Filter& filter, int minQual,
                                  int maxShift, const Buffers& out) {
    if (end <= start) return;
    ref_ = ref;
    origin_ = origin;
    refLen_ = refEnd > origin ? (int)(refEnd - origin) : 0;
    minQual_ = minQual;
    maxShift_ = maxShift;
    rowWidth_ = table_.ploidy() + 1;
    out_ = out;
    const int W = rowWidth_;
    constexpr uint32_t kIndel = CigarIterator::kInsertion | CigarIterator::kDeletion;
    const double* delRow = table_.row(30);
    for (const ReadClip& c : clips) {
        const Read* rd = c.read;
        if (!rd) continue;
        if (filter.sampleToOutput) {
            const std::vector<int>& s2o = *filter.sampleToOutput;
            if (!rd->rg || rd->rg->sampleIndex < 0 || (size_t)rd->rg->sampleIndex >= s2o.size() ||
                s2o[(size_t)rd->rg->sampleIndex] < 0)
                continue;
        }
        if (c.eoff - c.soff <= 9 || rd->mapq < filter.minMapQual || (rd->getFlag() & filter.flagMask))
            continue;
        if (c.eloc <= start || c.sloc >= end) continue;
        const char* allBases = rd->getBases();
        if (!allBases || !rd->getQuals()) continue;
        clipLen_ = c.eoff - c.soff;
        if (qualBuf_.size() < (size_t)clipLen_) qualBuf_.resize((size_t)clipLen_);
        quals_ = c.getQuals(qualBuf_.data());
        bases_ = allBases + c.soff;
        const Locus lo = std::max(start, c.sloc), hi = std::min(end, c.eloc);
        if (hi <= rd->pos) {
            compareStretch(lo, (int)(hi - lo), (int)(lo - c.sloc), false, false);
            continue;
        }
        if (rd->end <= lo) {
            compareStretch(lo, (int)(hi - lo), clipLen_ + (int)lo - (int)c.eloc, false, false);
            continue;
        }
        CigarIterator it;
        it.init(*rd, lo, hi, CigarIterator::kMatch | CigarIterator::kDeletion | CigarIterator::kSoftClip);
        while (it.next(*rd)) {
            if (it.cls == CigarIterator::kDeletion) {
                if (minQual > 29) continue;
                for (Locus p = it.rstart; p < it.rend; ++p) {
                    double* L = out.likelihoods + (size_t)(p - origin) * (size_t)W;
                    for (int j = 0; j < W; ++j) L[j] += delRow[W - 1 - j];
                    ++out.depth[p - origin];
                }
            } else if (it.cls == CigarIterator::kMatch) {
                const bool firstAdj = (it.prev_cls & kIndel) && it.rstart != c.sloc;
                const bool lastAdj = (it.next_cls & kIndel) && it.rend != c.eloc;
                compareStretch(it.rstart, (int)(it.rend - it.rstart), (int)it.qstart - c.soff, firstAdj,
                               lastAdj);
            } else if (it.cls == CigarIterator::kSoftClip) {
                const bool firstAdj = (it.prev_cls & kIndel) != 0, lastAdj = (it.next_cls & kIndel) != 0;
                if (it.qstart == 0 && it.rstart == rd->pos) {
                    if (lo < rd->pos)
                        compareStretch(lo, (int)(rd->pos - lo), (int)(lo - c.sloc), firstAdj, lastAdj);
                } else if (it.rstart == rd->end && hi > rd->end) {
                    compareStretch(rd->end, (int)(hi - rd->end), clipLen_ + (int)rd->end - (int)c.eloc,
                                   firstAdj, lastAdj);
                }
            }
        }
    }
    // No position claims more confidence than its informative reads, at most
    // 40 of them, at the fixed error rate would give.
    const double* fixed = table_.row(BaseLikelihoodTable::kFixedRow);
    const double unit = fixed[0] - fixed[1];
    for (Locus p = start; p < end; ++p) {
        double* L = out.likelihoods + (size_t)(p - origin) * (size_t)W;
        if (L[0] == 0) continue;
        double u = INFINITY;
        for (int j = 1; j < W; ++j) {
            L[j] = std::min(L[0], L[j]);
            u = std::min(u, L[0] - L[j]);
        }
        const int cnt = std::min(out.clipCount[p - origin], 40);
        if (u > unit * cnt)
            for (int j = 0; j < W; ++j) L[j] = fixed[j] * cnt;
    }
}

} // namespace quiravel
