// Haplotyper::Engine: gVCF reference confidence of the stretches between
// active regions and of regions reported without calls.
#include <algorithm>

#include "algo/vcall/HaplotyperDebug.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

Locus Haplotyper::Engine::clampToContig(int64_t p) const {
    const int64_t len = ctx->contig ? (int64_t)ctx->contig->end : p;
    return (Locus)std::max<int64_t>(0, std::min<int64_t>(p, len));
}

void Haplotyper::Engine::referenceConfidence(Locus s, Locus e, Locus origin, Locus refEndPos,
                                             const std::vector<ReadClip>& clips, int minQual, int maxShift) {
    if (e <= s || origin < refStart || refBases.empty()) return;
    ReferenceConfidence::Buffers out;
    out.likelihoods = posLikelihoods_.data();
    out.depth = posDepth_.data();
    out.clipCount = posClipCount_.data();
    ReferenceConfidence::Filter f;
    f.minMapQual = min_map_qual;
    f.flagMask = calc_flag_mask;
    f.sampleToOutput = &vca.sampleToOutput;
    const Locus refLimit = std::min(refEndPos, refEnd);
    refconf_.compute(s, std::min(e, std::max(s, refLimit)), origin, &refBases[origin - refStart], refLimit,
                     clips, f, minQual, maxShift, out);
}

void Haplotyper::Engine::addShardRefBlock(Locus a, Locus b, Locus origin) {
    const Shard& sh = ctx->shard;
    const Locus lo = std::max({a, sh.start, origin, refStart});
    const Locus hi = std::min({b, sh.end, refEnd});
    if (lo >= hi) return;
    const size_t w = (size_t)ploidy + 1;
    addRefBlock(lo, hi, &refBases[lo - refStart], &posDepth_[lo - origin],
                &posLikelihoods_[(lo - origin) * w], ploidy);
}

void Haplotyper::Engine::calcInactiveRegion(Locus s, Locus e) {
    static Timer* const clipTimer = Timer::get("clip_region");
    static Timer* const calcTimer = Timer::get("calc_inactive");
    const Shard& sh = ctx->shard;
    // Positions of other shards are theirs to report.
    if (e <= s || e <= sh.start || s >= sh.end) return;
    const int64_t ext = region_extension;
    const Interval window{ctx->shard.contig, clampToContig((int64_t)s - ext),
                          clampToContig((int64_t)e + ext)};
    inactiveReads_.clear();
    if (!fetchRegion(window, inactiveReads_)) return;
    {
        ScopedTimer st(clipTimer);
        getReadClips(window.start, window.end, (uint8_t)min_base_qual, inactiveReads_, inactiveClips_,
                     clip_flags);
        ReadClip::pairMates(inactiveClips_, 20, 0, 255);
    }
    const int level =
        HaplotyperDebug::active() ? HaplotyperDebug::levelFor(window.name, window.start, window.end) : 0;
    std::unique_lock<std::mutex> debugLock;
    if (level >= 1) {
        debugLock = std::unique_lock<std::mutex>(HaplotyperDebug::printMutex());
        fprintf(stderr, "@%s:%u-%u ", window.name, s + 1, e);
        fprintf(stderr, "%s:%u-%u\n", window.name, window.start + 1, window.end);
    }
    if (level & 2) dumpClips(stderr, inactiveClips_);
    {
        ScopedTimer st(calcTimer);
        ensureCapacity(e - s);
        referenceConfidence(s, e, s, window.end, inactiveClips_, 6, 10);
    }
    addShardRefBlock(s, e, s);
    inactiveReads_.clear();
}

void Haplotyper::Engine::regionRefConf(const Interval& region, Locus refEndPos,
                                       const std::vector<ReadClip>& clips) {
    static Timer* const calcTimer = Timer::get("calc_inactive");
    if (region.end <= region.start) return;
    {
        ScopedTimer st(calcTimer);
        ensureCapacity(region.end - region.start);
        referenceConfidence(region.start, region.end, region.start, refEndPos, clips, 6, 10);
    }
    addShardRefBlock(region.start, region.end, region.start);
}

} // namespace quiravel
