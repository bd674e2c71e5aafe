// Haplotyper::Engine: construction, the shard's life cycle and the scan
// for active regions.
#include "algo/vcall/HaplotyperEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/vcall/RegionFrame.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {
constexpr int kTopBit = (int)0x80000000u;
} // namespace

Haplotyper::Engine::Engine(const AlgoContext& c, Haplotyper& algo)
    : VariantCallAlgo::Engine(c, algo), HaplotyperParam(algo.param), hc_(algo), activity_(50, 17.0, 1e-5),
      pairhmm_(algo.pairhmm.get()), table_(algo.baseTable.get()), refconf_(*algo.baseTable) {
    gvcf_ = algo.emit_mode == kEmitGVCF;
    G_ = std::max(ploidy, 2) + 1;
    alleles_.assign(1, kNonRefAllele);
    sampleLikelihoods_.resize(algo.sampleNames.size());
    if (algo.hapWriter) hapWriter_ = std::make_unique<HapBamWriter>(*algo.hapWriter);
    if (active_thresh > 0) activity_.activeThreshold = active_thresh;
}

Haplotyper::Engine::~Engine() {
    for (AssemblyTask* t : tasks_) {
        // A queued run still refers to its task: let it end first.
        if (t->future.valid()) t->future.wait();
        delete t;
    }
}

int Haplotyper::Engine::sampleOf(const Read* r) const {
    if (!r->rg || r->rg->sampleIndex < 0 || (size_t)r->rg->sampleIndex >= vca.sampleToOutput.size())
        return -1;
    return vca.sampleToOutput[(size_t)r->rg->sampleIndex];
}

void Haplotyper::Engine::init() {
    VariantCallAlgo::Engine::init();
    const Shard& s = ctx->shard;
    activity_.reset(s.entry ? std::max(s.entry->start, ctx->contig->start) : s.start);
    const int64_t ext = std::max<int64_t>(activity_.getExtent(), region_extension);
    const int64_t ws = std::max<int64_t>(0, (int64_t)start - ext);
    const int64_t we = std::min<int64_t>(ctx->contig->end, (int64_t)end + 2 * (int64_t)max_region_size + ext);
    start = (Locus)ws;
    end = (Locus)std::max(ws, we);
    lastRegionStart_ = lastRegionEnd_ = s.start;
    depthWindow_.reset(start, resample_read_len);
    activityWindow_.reset(start);
    if (hapWriter_) {
        bamPath_ = tempfile(hc_.bam_output, 0);
        // A failing run ends without destructors: the shard file goes then.
        ExitCleanup::watchFile(bamPath_, true);
        hapWriter_->open(bamPath_.c_str());
    }
}

void Haplotyper::Engine::exec(Locus a, Locus b) {
    const int64_t e = region_extension;
    int64_t s1 = (int64_t)a - e, t1 = (int64_t)b - e;
    if (e > 0) {
        s1 = std::max<int64_t>(0, s1);
        t1 = std::max<int64_t>(0, t1);
    }
    const Shard& sh = ctx->shard;
    if (a == sh.start && (int64_t)start < s1) scanActiveRegions(start, (Locus)s1);
    if (s1 < t1) scanActiveRegions((Locus)s1, (Locus)t1);
    if (b == sh.end && t1 < (int64_t)end) scanActiveRegions((Locus)std::max<int64_t>(t1, 0), end);
    processRegions(false);
}

void Haplotyper::Engine::ensureCapacity(size_t n) {
    const size_t samples = std::max<size_t>(1, vca.sampleNames.size());
    if (n > capacity_) {
        capacity_ = n;
        posLikelihoods_.assign(samples * capacity_ * (size_t)G_, 0.0);
        posDepth_.assign(capacity_, 0);
        posClipCount_.assign(capacity_, 0);
        posActivity_.assign(capacity_, 0.0);
        return;
    }
    for (size_t s = 0; s < samples; ++s)
        std::fill_n(posLikelihoods_.begin() + (long)(s * capacity_ * (size_t)G_), n * (size_t)G_, 0.0);
    std::fill_n(posDepth_.begin(), n, 0);
    std::fill_n(posClipCount_.begin(), n, 0);
    std::fill_n(posActivity_.begin(), n, 0.0);
}

void Haplotyper::Engine::scanActiveRegions(Locus a, Locus b) {
    if (b <= a) return;
    static Timer* const fetchTimer = Timer::get("fetch");
    static Timer* const calcTimer = Timer::get("calc");
    static Timer* const activeTimer = Timer::get("active");
    static Timer* const trackerTimer = Timer::get("tracker");
    ensureCapacity(b - a);
    const char* contig = ctx->shard.contig;
    if (fetchReferenceWindow(*this, contig, a, b) == 0) return;
    const Locus m = refEnd;
    scanReads_.clear();
    {
        ScopedTimer st(fetchTimer);
        ctx->reads->getReads(a, m, read_flag_mask, scanReads_);
    }
    if (!scanReads_.empty()) {
        ScopedTimer st(calcTimer);
        collectEvidence(a, m, scanReads_);
    }
    // Positions outside every interval of the work list carry no depth.
    const size_t n = m - a;
    mask_.assign(n, 0);
    const Shard& sh = ctx->shard;
    if (sh.entry && sh.workIndex >= 0) {
        for (int32_t k = 0; k <= sh.workIndex; ++k) {
            const Interval& iv = *(sh.entry - k);
            if (!iv.name || strcmp(iv.name, contig) != 0 || iv.end <= a) break;
            const Locus lo = std::max(iv.start, a), hi = std::min(iv.end, m);
            for (Locus p = lo; p < hi; ++p) mask_[p - a] = 1;
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (!mask_[i]) posDepth_[i] = 0;
    if (!scanReads_.empty()) {
        ScopedTimer st(activeTimer);
        computeActivity(a, m);
    }
    if (given) {
        given->advance(start, m);
        givenEvents_.clear();
        given->fetch(a, m, givenEvents_);
        for (const VCFCache::Event* e : givenEvents_) {
            if ((Locus)e->pos < a || (Locus)e->pos >= m) continue;
            const char* f = e->column(VCFCache::Event::FILTER);
            if (strcmp(f, ".") != 0 && strcmp(f, "PASS") != 0) continue;
            posActivity_[(Locus)e->pos - a] = 1.0;
            posClipCount_[(Locus)e->pos - a] = 0;
        }
    }
    ScopedTimer st(trackerTimer);
    activity_.addRange(a, m, posActivity_.data(), posClipCount_.data());
    depthWindow_.add(a, m, posDepth_.data());
    activityWindow_.add(a, m, posActivity_.data());
}

namespace {

// Adds a row of G likelihoods to L, forwards or backwards (a disagreeing
// base). G is the diploid width 3 in almost every run: written out for it.
template <bool kBackwards>
inline void addRow(double* L, const double* row, int G) {
    if (G == 3) {
        L[0] += row[kBackwards ? 2 : 0];
        L[1] += row[1];
        L[2] += row[kBackwards ? 0 : 2];
        return;
    }
    for (int j = 0; j < G; ++j) L[j] += row[kBackwards ? G - 1 - j : j];
}

} // namespace

void Haplotyper::Engine::collectEvidence(Locus a, Locus m, const std::vector<Read*>& reads) {
    const int G = G_;
    // The activity rows are G wide and follow each other by quality.
    const double* activityRows = table_->row(BaseLikelihoodTable::kActivityRow);
    const double* delRow = activityRows + 30 * G;
    const int minBaseQual = min_base_qual;
    const char* ref = refBases.data();
    // Each read adds one to the depth over its span: kept as the steps at
    // its ends and summed once after the reads.
    depthSteps_.assign((size_t)(m - a) + 1, 0);
    for (Read* r : reads) {
        const int sample = sampleOf(r);
        if (sample < 0 || r->mapq < min_map_qual) continue;
        double* block = &posLikelihoods_[(size_t)sample * capacity_ * (size_t)G];
        Locus ds = std::max(a, r->pos), de = std::min(m, r->end);
        const uint32_t f = r->flag;
        if ((f & 0x1) && !(f & 0x4) && !(f & 0x8) && (!(f & 0x10) != !(f & 0x20)) && r->isize != 0 &&
            r->isize <= 100) {
            if (f & 0x10) {
                if (r->mpos >= 0 && (Locus)r->mpos + 1 < r->end) ds = std::max(ds, (Locus)r->mpos);
            } else if ((int64_t)r->pos <= (int64_t)r->mpos + r->isize) {
                de = std::min<Locus>(de, r->pos + (Locus)std::abs(r->isize));
            }
        }
        if (ds < de) {
            ++depthSteps_[ds - a];
            --depthSteps_[de - a];
        }
        const char* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        if (!bases || !quals) continue;
        int lead = 0, trail = 0;
        r->countClippedHighQualBases(lead, trail, 29);
        const double clipSize = lead + trail;
        CigarIterator it;
        it.init(*r, a, m, CigarIterator::kMatch | CigarIterator::kDeletion);
        constexpr uint32_t kAdj =
            CigarIterator::kInsertion | CigarIterator::kDeletion | CigarIterator::kSoftClip;
        while (it.next(*r)) {
            if (it.cls == CigarIterator::kDeletion) {
                if (minBaseQual > 29) continue;
                for (Locus p = it.rstart; p < it.rend; ++p) {
                    addRow<true>(&block[(size_t)(p - a) * (size_t)G], delRow, G);
                    posDepth_[p - a] |= kTopBit;
                }
                continue;
            }
            // Only the first and last base of the stretch can be non-reference
            // through a neighbouring operation; the bases in between compare
            // with the reference alone.
            const bool firstAdj = (it.prev_cls & kAdj) != 0, lastAdj = (it.next_cls & kAdj) != 0;
            const Locus rend =
                std::min<Locus>(it.rend, it.rstart + (Locus)std::max(0, r->len - (int)it.qstart));
            for (Locus p = it.rstart; p < rend; ++p) {
                const uint32_t q = it.qstart + (p - it.rstart);
                const int bq = quals[q];
                if (bq <= minBaseQual) continue;
                const bool first = p == it.rstart, last = p + 1 == it.rend;
                const size_t i = p - a;
                const bool nonRef = bases[q] != ref[i] || (first && firstAdj) || (last && lastAdj);
                const double* row = activityRows + (size_t)bq * (size_t)G;
                double* L = &block[i * (size_t)G];
                if (nonRef) {
                    addRow<true>(L, row, G);
                    posDepth_[i] |= kTopBit;
                    if ((first && it.prev_cls == CigarIterator::kSoftClip) ||
                        (last && it.next_cls == CigarIterator::kSoftClip)) {
                        ++posClipCount_[i];
                        posActivity_[i] += (clipSize - posActivity_[i]) / posClipCount_[i];
                    }
                } else {
                    addRow<false>(L, row, G);
                }
            }
        }
    }
    // The top bit set above is a mark, far above any depth.
    int32_t depth = 0;
    for (size_t i = 0; i < (size_t)(m - a); ++i) {
        depth += depthSteps_[i];
        posDepth_[i] += depth;
    }
}

void Haplotyper::Engine::computeActivity(Locus a, Locus m) {
    const size_t nSamples = vca.sampleNames.size();
    const int G = G_;
    for (size_t i = 0; i < (size_t)(m - a); ++i) {
        const double clipMean = posActivity_[i];
        posActivity_[i] = -0.0;
        posClipCount_[i] = 0;
        if (!(posDepth_[i] & kTopBit)) continue;
        posDepth_[i] &= ~kTopBit;
        bool any = false;
        for (size_t s = 0; s < nSamples; ++s) {
            GenotypeLikelihoods& gl = sampleLikelihoods_[s];
            gl.sampleIndex = (int)s;
            const double* L = &posLikelihoods_[(s * capacity_ + i) * (size_t)G];
            gl.log10Likelihoods.clear();
            if (L[0] == 0) continue;
            any = true;
            gl.ploidy = G - 1;
            double mx = L[0];
            for (int j = 1; j < G; ++j) mx = std::max(mx, L[j]);
            gl.log10Likelihoods.resize((size_t)G);
            for (int j = 0; j < G; ++j)
                gl.log10Likelihoods[(size_t)j] = -0.1 * std::round(10.0 * (mx - L[j]));
        }
        if (!any) continue;
        alleles_.assign(1, kNonRefAllele);
        const Allele ref{&refBases[i], 1, 0};
        double qual = 0;
        const int kept =
            calcAlleleCounts(ref, alleles_, sampleLikelihoods_, qual, kEmitVariant,
                             std::min(vca.call_conf, 4.0), std::min(vca.emit_conf, 4.0), 0, true);
        if (kept >= 1) {
            posActivity_[i] = 1.0 - std::pow(10.0, -qual / 10.0);
            posClipCount_[i] = clipMean > 6.0 ? (int)clipMean : 0;
        } else {
            posActivity_[i] = -qual;
        }
    }
}

void Haplotyper::Engine::waitFor(std::future<void>& f) {
    if (ctx->coop) ctx->coop->wait(f);
    f.get();
}

Algo::Result* Haplotyper::Engine::result() {
    const Shard& sh = ctx->shard;
    Locus close = sh.entry ? std::min(sh.entry->end, ctx->contig->end) : sh.end;
    activity_.closeAt(close);
    processRegions(true);
    auto r = std::make_unique<Result>();
    r->base.reset(static_cast<VariantCallAlgo::Result*>(VariantCallAlgo::Engine::result()));
    if (hapWriter_) {
        hapWriter_->close();
        r->bamPath = bamPath_;
    }
    r->stats = std::move(stats_);
    stats_ = AssemblyStats();
    return r.release();
}

void Haplotyper::Engine::writeVariant(VariantContext& v) {
    const bool block = !v.alts.empty() && v.alts[0].length == 1 && v.alts[0].bases[0] == kSymbolicNonRef;
    if (!holdVariants_ || (block && heldVariants_.empty())) {
        VariantCallAlgo::Engine::writeVariant(v);
        return;
    }
    heldVariants_.push_back(v);
    if (block) {
        // A reference block's REF points into the block, which is gone by
        // the time the held records are written.
        static const char kBaseText[] = "ACGTN";
        const char c = v.ref.length > 0 && v.ref.bases ? v.ref.bases[0] : 'N';
        const char* hit = c ? strchr(kBaseText, c) : nullptr;
        heldVariants_.back().ref = Allele{hit ? hit : kBaseText + 4, 1, 0};
    }
}

} // namespace quiravel
