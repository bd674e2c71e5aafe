#include "algo/metrics/HsMetric.h"

#include <algorithm>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

constexpr uint32_t kPaired = 0x1, kUnmapped = 0x4, kMateUnmapped = 0x8, kFirst = 0x40, kSecondary = 0x100,
                   kQcFail = 0x200, kDuplicate = 0x400, kSupplementary = 0x800;

inline void addSaturating(int16_t& d, int32_t n) {
    const int32_t v = d + n;
    d = static_cast<int16_t>(v > TargetMetric::kMaxDepth ? TargetMetric::kMaxDepth : v);
}

inline bool isAligned(uint32_t op) {
    return op == BAM_CIGAR_M || op == BAM_CIGAR_EQ || op == BAM_CIGAR_X;
}

} // namespace

TargetMetric::TargetMetric(const HsMetricBuilder& config)
    : baseQualityHistogram(static_cast<size_t>(config.options.coverageCap) + 1, 0),
      targetCoverageHistogram(static_cast<size_t>(config.options.coverageCap) + 1, 0), config_(config) {}

int64_t TargetMetric::depthBytes() const {
    int64_t bytes = 0;
    for (const auto& e : highQualityCoverage)
        bytes += static_cast<int64_t>(e.second.size() * sizeof(int16_t));
    for (const auto& e : unfilteredCoverage) bytes += static_cast<int64_t>(e.second.size() * sizeof(int16_t));
    return bytes;
}

void TargetMetric::collect(const std::vector<Interval>* intervals, int64_t p, int32_t& cursor, int64_t s,
                           int64_t e, std::vector<const Interval*>& out) {
    out.clear();
    if (!intervals) return;
    const int32_t n = static_cast<int32_t>(intervals->size());
    while (cursor < n && static_cast<int64_t>((*intervals)[static_cast<size_t>(cursor)].end) + p < s)
        ++cursor;
    for (int32_t i = cursor; i < n; ++i) {
        const Interval& iv = (*intervals)[static_cast<size_t>(i)];
        const int64_t a = static_cast<int64_t>(iv.start) - p, b = static_cast<int64_t>(iv.end) + p;
        if (std::max(a, s) < std::min(b, e))
            out.push_back(&iv);
        else if (a > e)
            break;
    }
}

int64_t TargetMetric::mateOverlap(const Read& r) {
    // A mate on another contig shares no bases with the read, whatever its
    // position.
    if ((r.flag & (kPaired | kMateUnmapped)) != kPaired || r.mtid != r.tid || r.mpos < 0) return 0;
    const int64_t matePos = r.mpos;
    if (static_cast<int64_t>(r.pos) > matePos) return 0;
    if (static_cast<int64_t>(r.pos) == matePos && (r.flag & kFirst)) return 0;
    int64_t overlap = 0, ref = r.pos;
    for (int32_t i = 0; i < r.cigar_ops; ++i) {
        const uint32_t op = bam_cigar_op(r.cigar[i]);
        const int64_t len = bam_cigar_len(r.cigar[i]);
        if (isAligned(op)) {
            if (ref + len >= matePos) overlap += ref + len - std::max(ref, matePos);
            ref += len;
        } else if (op == BAM_CIGAR_D) {
            if (ref + len >= matePos) overlap += len;
            ref += len;
        } else if (op == BAM_CIGAR_N) {
            ref += len;
        }
    }
    return overlap;
}

void TargetMetric::handleRead(const Read& r, const char*, int64_t) {
    const uint32_t f = r.flag;
    if (f & kSecondary) return;
    const bool supplementary = (f & kSupplementary) != 0, duplicate = (f & kDuplicate) != 0;
    if (!supplementary) {
        ++totalReads;
        if (!(f & kQcFail)) {
            ++pfReads;
            pfBases += r.len;
            if (!duplicate) ++pfUniqueReads;
        }
    }
    if (f & (kQcFail | kUnmapped)) return;

    const char* contig = r.getContigName();
    if (contig != contig_) {
        contig_ = contig;
        targetCursor_ = baitCursor_ = 0;
        contigTargets_ = contigBaits_ = nullptr;
        if (contig) {
            auto t = config_.targets.find(contig);
            if (t != config_.targets.end()) contigTargets_ = &t->second;
            auto b = config_.baits.find(contig);
            if (b != config_.baits.end()) contigBaits_ = &b->second;
        }
    }
    const int64_t s = r.pos, e = r.end;
    collect(contigTargets_, 0, targetCursor_, s, e, hitTargets_);
    collect(contigBaits_, config_.options.nearDistance, baitCursor_, s, e, hitBaits_);

    if (!supplementary && (f & (kPaired | kMateUnmapped | kFirst)) == (kPaired | kFirst) &&
        !hitBaits_.empty()) {
        ++selectedPairs;
        if (!duplicate) ++selectedUniquePairs;
    }

    // Aligned bases, and those of them on a bait.
    int64_t aligned = 0, onBait = 0;
    {
        int64_t ref = r.pos;
        for (int32_t i = 0; i < r.cigar_ops; ++i) {
            const uint32_t op = bam_cigar_op(r.cigar[i]);
            const int64_t len = bam_cigar_len(r.cigar[i]);
            if (isAligned(op)) {
                aligned += len;
                for (const Interval* b : hitBaits_) {
                    if (static_cast<int64_t>(b->end) <= s) continue;
                    if (static_cast<int64_t>(b->start) >= e) break;
                    onBait += std::max<int64_t>(0, std::min<int64_t>(ref + len, b->end) -
                                                       std::max<int64_t>(ref, b->start));
                }
            }
            if (bam_cigar_consumes_ref(op)) ref += len;
        }
    }
    pfBasesAligned += aligned;
    if (duplicate)
        pctExcDupe += static_cast<double>(aligned);
    else
        pfUqBasesAligned += aligned;
    if (hitBaits_.empty()) {
        offBaitBases += aligned;
    } else {
        onBaitBases += onBait;
        nearBaitBases += aligned - onBait;
    }

    if (duplicate) return;
    if (!supplementary) ++pfUqReadsAligned;
    if (r.mapq < config_.options.minMapQual) {
        pctExcMapq += static_cast<double>(aligned);
        return;
    }
    int64_t usableEnd = e;
    if (config_.options.clipOverlappingReads) {
        const int64_t overlap = mateOverlap(r);
        pctExcOverlap += static_cast<double>(overlap);
        if (overlap > 0 && static_cast<int64_t>(r.mpos) > s) usableEnd = e - overlap;
    }
    if (usableEnd <= s) return;

    const uint8_t* quals = r.len > 0 ? r.getQuals() : nullptr;
    // Missing qualities (0xFF) pass no quality test and enter no histogram.
    const bool absent = !quals || quals[0] == 0xFF;
    const bool fromPair = (f & (kPaired | kMateUnmapped)) == kPaired;
    const int32_t minBaseQual = config_.options.minBaseQual;
    const size_t lastBin = baseQualityHistogram.size() - 1;
    hitHq_.assign(hitTargets_.size(), nullptr);
    hitRaw_.assign(hitTargets_.size(), nullptr);
    size_t ti = 0; // first hit target that can still hold a position
    int64_t ref = r.pos, query = 0;
    for (int32_t i = 0; i < r.cigar_ops && ref < usableEnd; ++i) {
        const uint32_t op = bam_cigar_op(r.cigar[i]);
        const int64_t len = bam_cigar_len(r.cigar[i]);
        if (!isAligned(op)) {
            if (bam_cigar_consumes_ref(op)) ref += len;
            if (bam_cigar_consumes_query(op)) query += len;
            continue;
        }
        int64_t stop = std::min(ref + len, usableEnd);
        // A CIGAR that claims more bases than the read holds reads no
        // quality past its end.
        if (!absent && query + (stop - ref) > r.len) stop = ref + std::max<int64_t>(0, r.len - query);
        if (absent || hitTargets_.empty()) {
            // Off target as a whole: only the low-quality share is needed,
            // counted in a loop the compiler vectorises.
            const int64_t n = std::max<int64_t>(0, stop - ref);
            int64_t low = n;
            if (!absent) {
                low = 0;
                const uint8_t* q = quals + query;
                for (int64_t k = 0; k < n; ++k) low += q[k] <= 2;
            }
            pctExcBaseq += static_cast<double>(low);
            pctExcOffTarget += static_cast<double>(n - low);
            ref += len;
            query += len;
            continue;
        }
        for (int64_t pos = ref; pos < stop; ++pos) {
            const uint32_t q = quals[query + (pos - ref)];
            if (q <= 2) {
                pctExcBaseq += 1;
                continue;
            }
            while (ti < hitTargets_.size() && static_cast<int64_t>(hitTargets_[ti]->end) <= pos) ++ti;
            if (ti == hitTargets_.size() || static_cast<int64_t>(hitTargets_[ti]->start) > pos) {
                pctExcOffTarget += 1;
                continue;
            }
            const Interval* t = hitTargets_[ti];
            const size_t at = static_cast<size_t>(pos - t->start);
            if (static_cast<int32_t>(q) < minBaseQual) {
                pctExcBaseq += 1;
            } else {
                ++onTargetBases;
                if (fromPair) ++onTargetFromPairBases;
                Depths*& hq = hitHq_[ti];
                if (!hq) {
                    hq = &highQualityCoverage[t];
                    if (hq->empty()) hq->assign(t->end - t->start, 0);
                }
                addSaturating((*hq)[at], 1);
            }
            Depths*& raw = hitRaw_[ti];
            if (!raw) {
                raw = &unfilteredCoverage[t];
                if (raw->empty()) raw->assign(t->end - t->start, 0);
            }
            addSaturating((*raw)[at], 1);
            ++baseQualityHistogram[std::min<size_t>(q, lastBin)];
        }
        ref += len;
        query += len;
    }
}

void TargetMetric::merge(const ReadMetrics& other) {
    const auto& o = dynamic_cast<const TargetMetric&>(other);
    totalReads += o.totalReads;
    pfReads += o.pfReads;
    pfBases += o.pfBases;
    pfUniqueReads += o.pfUniqueReads;
    selectedPairs += o.selectedPairs;
    selectedUniquePairs += o.selectedUniquePairs;
    pfUqReadsAligned += o.pfUqReadsAligned;
    pfUqBasesAligned += o.pfUqBasesAligned;
    onBaitBases += o.onBaitBases;
    nearBaitBases += o.nearBaitBases;
    offBaitBases += o.offBaitBases;
    onTargetBases += o.onTargetBases;
    onTargetFromPairBases += o.onTargetFromPairBases;
    auto addMap = [](std::map<const Interval*, Depths>& to, const std::map<const Interval*, Depths>& from) {
        for (const auto& e : from) {
            Depths& d = to[e.first];
            if (d.size() < e.second.size()) d.resize(e.second.size(), 0);
            for (size_t i = 0; i < e.second.size(); ++i) addSaturating(d[i], e.second[i]);
        }
    };
    addMap(highQualityCoverage, o.highQualityCoverage);
    addMap(unfilteredCoverage, o.unfilteredCoverage);
    for (size_t i = 0; i < baseQualityHistogram.size() && i < o.baseQualityHistogram.size(); ++i)
        baseQualityHistogram[i] += o.baseQualityHistogram[i];
    pfBasesAligned += o.pfBasesAligned;
    pctExcDupe += o.pctExcDupe;
    pctExcMapq += o.pctExcMapq;
    pctExcBaseq += o.pctExcBaseq;
    pctExcOverlap += o.pctExcOverlap;
    pctExcOffTarget += o.pctExcOffTarget;
}

void TargetMetric::reset() {
    totalReads = pfReads = pfBases = pfUniqueReads = 0;
    selectedPairs = selectedUniquePairs = pfUqReadsAligned = pfUqBasesAligned = 0;
    onBaitBases = nearBaitBases = offBaitBases = onTargetBases = onTargetFromPairBases = 0;
    highQualityCoverage.clear();
    unfilteredCoverage.clear();
    std::fill(baseQualityHistogram.begin(), baseQualityHistogram.end(), 0);
    pctPfReads = pctPfUqReads = pctPfUqReadsAligned = pctSelectedBases = pctOffBait = 0;
    onBaitVsSelected = meanBaitCoverage = foldEnrichment = meanTargetCoverage = zeroCvgTargetsPct = 0;
    pfBasesAligned = 0;
    pctExcDupe = pctExcMapq = pctExcBaseq = pctExcOverlap = pctExcOffTarget = 0;
    fold80BasePenalty = 0;
    std::fill(std::begin(pctTargetBases), std::end(pctTargetBases), 0.0);
    atDropout = gcDropout = 0;
    targetCursor_ = baitCursor_ = 0;
    contig_ = nullptr;
    contigTargets_ = contigBaits_ = nullptr;
}

} // namespace quiravel
