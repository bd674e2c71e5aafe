// VOradudivera2::Engine: construction, the shard's life cycle and the
// active-locus scan with its per-locus evidence.
#include "algo/onco/VOradudivera2Engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "algo/onco/SomaticLikelihoodModel.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "algo/vcall/RegionFrame.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

constexpr double kLn10 = 2.302585092994046;
constexpr double kLog10E = 0.4342944819032518;
constexpr int kIndelClass = 5;

int baseClass(char b) {
    switch (b) {
        case 'A':
        case 'a': return 0;
        case 'C':
        case 'c': return 1;
        case 'G':
        case 'g': return 2;
        case 'T':
        case 't': return 3;
        default: return 4;
    }
}

// The first value of the INFO item "AF", 0 when there is none.
double infoAlleleFrequency(const char* info) {
    for (const char* p = info; p && *p;) {
        const char* semi = strchr(p, ';');
        const size_t n = semi ? (size_t)(semi - p) : strlen(p);
        if (n > 3 && strncmp(p, "AF=", 3) == 0) return strtod(p + 3, nullptr);
        p = semi ? semi + 1 : nullptr;
    }
    return 0;
}

} // namespace

VOradudivera2::Engine::Engine(const AlgoContext& c, VOradudivera2& algo)
    : VariantCallAlgo::Engine(c, algo), VOradudivera2::Param(algo.param), algo_(algo),
      activity_(50, 17.0, 1e-5), pairhmm_(algo.pairhmm.get()) {
    reads_.reset(algo.reads->clone(c));
    if (algo.hapWriter) hapWriter_ = std::make_unique<HapBamWriter>(*algo.hapWriter);
    if (algo.germline) germline_ = std::make_unique<VCFCache>(*algo.germline);
    for (const auto& p : algo.pons) pons_.push_back(std::make_unique<VCFCache>(*p));
    if (algo.germline) germlineCall_ = std::make_unique<VCFCache>(*algo.germline);
    for (const auto& p : algo.pons) ponsCall_.push_back(std::make_unique<VCFCache>(*p));
    // The germline caller's assembly task, run with this caller's settings.
    asmParam_.prune_factor = prune_factor;
    asmParam_.asm_min_base_qual = asmParam_.min_base_qual = min_base_qual;
    asmParam_.kmer_sizes = kmer_sizes;
    asmParam_.assemble_mode = assemble_mode;
    asmParam_.resample_depth = resample_depth;
    asmParam_.resample_read_len = resample_read_len;
    asmParam_.featureGraph = featureGraph;
    asmParam_.adaptive_pruning = adaptive_pruning;
    asmParam_.prune_init_err = prune_init_err;
    asmParam_.prune_min_lod = prune_min_lod;
    asmParam_.prune_min_seed_lod = prune_min_seed_lod;
    asmParam_.prune_max_variants = prune_max_variants;
    asmParam_.cycle_check_after_pruning = true;
    asmParam_.max_region_size = 300;
    asmParam_.region_extension = 100;
}

VOradudivera2::Engine::~Engine() = default;

bool VOradudivera2::Engine::isTumor(const Read* r) const {
    return r->rg && r->rg->sampleIndex == algo_.tumorIndex;
}

void VOradudivera2::Engine::init() {
    VariantCallAlgo::Engine::init();
    const Shard& s = ctx->shard;
    // The interval being worked on is the shard's work-list entry (a shard
    // never spans two), cut to the contig.
    intervalStart_ = s.entry ? std::max(s.entry->start, ctx->contig->start) : s.start;
    intervalEnd_ = s.entry ? std::min(s.entry->end, ctx->contig->end) : s.end;
    activity_.reset(intervalStart_);
    const int64_t pad = std::max(activity_.getExtent(), 100);
    const int64_t ws = std::max<int64_t>(0, (int64_t)s.start - pad);
    const int64_t we = std::min<int64_t>(ctx->contig->end, (int64_t)s.end + pad + 600);
    start = (Locus)ws;
    end = (Locus)std::max(ws, we);
    lastRegionStart_ = lastRegionEnd_ = s.start;
    depthWindow_.reset(start, resample_read_len);
    if (germline_) germline_->setContig(s.contig);
    for (auto& p : pons_) p->setContig(s.contig);
    if (germlineCall_) germlineCall_->setContig(s.contig);
    for (auto& p : ponsCall_) p->setContig(s.contig);
    if (hapWriter_) {
        bamPath_ = tempfile(algo_.bam_output, 0);
        // A failing run ends without destructors: the shard file goes then.
        ExitCleanup::watchFile(bamPath_, true);
        hapWriter_->open(bamPath_.c_str());
    }
    callable = 0;
}

void VOradudivera2::Engine::exec(Locus a, Locus b) {
    reads_->advance(start);
    const Locus d = a < 100 ? 0 : a - 100, e = b < 100 ? 0 : b - 100;
    const Shard& sh = ctx->shard;
    if (a == sh.start && start < d) scanActiveRegions(start, d);
    scanActiveRegions(d, e);
    if (b == sh.end && e < end) scanActiveRegions(e, end);
    processRegions();
}

Algo::Result* VOradudivera2::Engine::result() {
    activity_.closeAt(intervalEnd_);
    processRegions();
    auto r = std::make_unique<VOradudivera2::Result>();
    if (hapWriter_) {
        hapWriter_->close();
        r->bamPath = bamPath_;
    }
    reads_->advance((Locus)-1);
    r->base.reset(static_cast<VariantCallAlgo::Result*>(VariantCallAlgo::Engine::result()));
    r->callable = callable;
    return r.release();
}

void VOradudivera2::Engine::markLikelihoodReads(const std::vector<Allele>& alleles,
                                                const std::vector<ReadClip>& clips,
                                                std::vector<int32_t>& status, std::vector<double>& L) {
    const size_t H = alleles.size();
    for (size_t j = 0; j < clips.size(); ++j) {
        if (clips[j].eoff - clips[j].soff < min_likelihood_read_len)
            L[j * H] = -std::numeric_limits<double>::quiet_NaN();
        else
            status[j] |= CLIP_PASS_BASE_FILTER;
    }
}

void VOradudivera2::Engine::scanActiveRegions(Locus a, Locus b) {
    if (b <= a) return;
    static Timer* const fetchTimer = Timer::get("fetch");
    static Timer* const calcTimer = Timer::get("calc");
    static Timer* const trackerTimer = Timer::get("tracker");
    const char* contig = ctx->shard.contig;
    if (fetchReferenceWindow(*this, contig, a, b) == 0) return;
    const Locus h = refEnd;
    const size_t n = h - a;
    scanReads_.clear();
    {
        ScopedTimer st(fetchTimer);
        reads_->fetch(a, h, scanReads_);
    }
    for (auto& p : pons_) p->advance(start, h);
    if (germline_) germline_->advance(start, h);
    tumorEvidence.assign(n, LocusEvidence());
    normalEvidence.assign(n, LocusEvidence());
    locusFlags.assign(n, 0);
    probs_.assign(n, 0.0);
    ext_.assign(n, 0);
    depths_.assign(n, 0);
    if (!scanReads_.empty() && (HaplotyperDebug::levelFor(contig, a, h, true) & (0x40 | 0x80))) {
        // The pileup of the first locus the 0x80 bit names.
        for (Locus p = a; p < h; ++p) {
            if (!(HaplotyperDebug::levelFor(contig, p, p + 1, true) & 0x80)) continue;
            std::lock_guard<std::mutex> lock(HaplotyperDebug::printMutex());
            for (int pass = 0; pass < 2; ++pass) {
                fputs(pass == 0 ? "S Tumor pileup :\n" : "S Normal pileup :\n", stderr);
                for (const Read* r : scanReads_)
                    if (isTumor(r) == (pass == 0)) dumpPileupForRead(refBases.data(), a, h, *r, p);
            }
            break;
        }
    }
    if (!scanReads_.empty()) {
        {
            ScopedTimer st(calcTimer);
            scanLoci(a, h, scanReads_);
        }
        const Locus lo = std::max(a, intervalStart_), hi = std::min(h, intervalEnd_);
        for (Locus p = lo; p < hi; ++p) probs_[p - a] = locusFlags[p - a] == 0 ? 1.0 : 0.0;
        for (size_t i = 0; i < n; ++i) depths_[i] = tumorEvidence[i].depth + normalEvidence[i].depth;
    }
    if (given) {
        given->advance(start, h);
        events_.clear();
        given->fetch(a, h, events_);
        for (const VCFCache::Event* e : events_) {
            const char* ref = e->column(VCFCache::Event::REF);
            size_t len = strlen(ref);
            if (len > 2 && ref[0] == '<' && ref[len - 1] == '>') len = 1;
            const int64_t pos = e->pos;
            if (pos + (int64_t)len < (int64_t)a || pos >= (int64_t)h) continue;
            const char* f = e->column(VCFCache::Event::FILTER);
            if (!given_include_all && strcmp(f, ".") != 0 && strcmp(f, "PASS") != 0) continue;
            for (int64_t p = std::max<int64_t>(pos, a); p < std::min<int64_t>(pos + (int64_t)len, h); ++p) {
                probs_[(size_t)(p - a)] = 1.0;
                ext_[(size_t)(p - a)] = 0;
            }
        }
    }
    {
        ScopedTimer st(trackerTimer);
        activity_.addRange(a, h, probs_.data(), ext_.data());
        depthWindow_.add(a, h, depths_.data());
    }
    if (scanReads_.empty()) return;
    const Shard& sh = ctx->shard;
    for (Locus p = std::max(a, sh.start); p < std::min(h, sh.end); ++p)
        if (probs_[p - a] != 0.0 || depths_[p - a] >= callable_depth) ++callable;
}

void VOradudivera2::Engine::scanLoci(Locus a, Locus m, const std::list<Read*>& reads) {
    lociCalcSingleRead1(a, m, reads);
    checkActiveLoci(a);
}

void dumpPileupForRead(const char* ref, Locus a, Locus m, const Read& r, Locus locus) {
    const char* bases = r.getBases();
    const uint8_t* quals = r.getQuals();
    if (!bases || !quals) return;
    CigarIterator it;
    it.init(r, a, m, CigarIterator::kMatch | CigarIterator::kInsertion | CigarIterator::kDeletion);
    adapterClip(r, it);
    while (it.next(r)) {
        const Locus w = it.rstart, I = it.rend;
        if (it.cls != CigarIterator::kMatch) {
            // The base before an indel, then a deleted position itself.
            if (w == locus + 1 && it.prev_cls == CigarIterator::kMatch && it.qstart > 0)
                fprintf(stderr, "%s %d %c %d %c\n", r.name, (int)r.mapq, bases[it.qstart - 1],
                        (int)quals[it.qstart - 1], 'N');
            if (it.cls == CigarIterator::kDeletion && w <= locus && locus < I)
                fprintf(stderr, "%s %d %c %d %c\n", r.name, (int)r.mapq, 'D', 16, 'N');
            continue;
        }
        if (locus < w || locus >= I) continue;
        const uint32_t j = it.qstart + (locus - w);
        if ((int)j >= r.len) continue;
        const bool last = locus + 1 == I, first = locus == w;
        if (last && (it.next_cls == CigarIterator::kInsertion || it.next_cls == CigarIterator::kDeletion))
            continue;
        char mark;
        if ((last && it.next_cls == CigarIterator::kSoftClip) ||
            (first && it.prev_cls == CigarIterator::kSoftClip))
            mark = 'N';
        else
            mark = bases[j] == ref[locus - a] ? 'R' : 'N';
        fprintf(stderr, "%s %d %c %d %c\n", r.name, (int)r.mapq, bases[j], (int)quals[j], mark);
    }
}

void VOradudivera2::Engine::lociCalcSingleRead1(Locus a, Locus m, const std::list<Read*>& reads) {
    const size_t n = m - a;
    tumorItems_.resize(std::max(tumorItems_.size(), n));
    for (size_t i = 0; i < n; ++i) tumorItems_[i].clear();
    normalCounts_.assign(n, std::array<int32_t, 12>{});
    for (Read* r : reads) {
        const bool tumor = isTumor(r);
        std::vector<LocusEvidence>& ev = tumor ? tumorEvidence : normalEvidence;
        auto addItem = [&](size_t i, int cls, int q) {
            if (tumor) {
                tumorItems_[i].push_back((uint32_t)cls << 16 | (uint32_t)q);
            } else {
                ++normalCounts_[i][(size_t)cls];
                normalCounts_[i][(size_t)cls + 6] += q;
            }
        };
        const char* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        const bool mateMapped = (r->flag & 0x1) && !(r->flag & 0x8);
        CigarIterator it;
        it.init(*r, a, m, CigarIterator::kMatch | CigarIterator::kInsertion | CigarIterator::kDeletion);
        adapterClip(*r, it);
        while (it.next(*r)) {
            const Locus w = it.rstart, I = it.rend;
            const int64_t i = (int64_t)w - (int64_t)a;
            if (it.cls == CigarIterator::kDeletion) {
                const int L = std::min<int>(10 * (int)(I - w) + 20, 127);
                if (i > 0 && it.prev_cls == CigarIterator::kMatch) addItem((size_t)i - 1, kIndelClass, L);
                for (Locus k = w; k < std::min(I, m); ++k) {
                    ++ev[k - a].depth;
                    addItem(k - a, kIndelClass, L);
                }
                continue;
            }
            if (it.cls == CigarIterator::kInsertion) {
                if (i > 0 && it.prev_cls == CigarIterator::kMatch)
                    addItem((size_t)i - 1, kIndelClass,
                            std::min<int>(10 * (int)(it.qend - it.qstart) + 20, 127));
                continue;
            }
            if (!bases || !quals) {
                for (Locus k = w; k < std::min(I, m); ++k) ++ev[k - a].depth;
                continue;
            }
            for (Locus k = w; k < std::min(I, m); ++k) {
                const size_t idx = k - a;
                const uint32_t j = it.qstart + (k - w);
                if ((int)j >= r->len) break;
                const int q = quals[j];
                ++ev[idx].depth;
                if (k + 1 == I) {
                    if (it.next_cls == CigarIterator::kInsertion || it.next_cls == CigarIterator::kDeletion)
                        continue;
                    if (it.next_cls == CigarIterator::kSoftClip && q > 6 && (int)j + 1 < r->len &&
                        quals[j + 1] > 6) {
                        addItem(idx, kIndelClass, 30);
                        continue;
                    }
                }
                if (k == w && it.prev_cls == CigarIterator::kSoftClip) {
                    if (q <= 6) continue;
                    if (j > 0 && quals[j - 1] > 6) {
                        addItem(idx, kIndelClass, 30);
                        continue;
                    }
                }
                if (q <= 6 || bases[j] == refBases[idx]) continue;
                const int cls = baseClass(bases[j]);
                int iq;
                if (cls == 4) {
                    iq = std::min(q, 20);
                } else if (mateMapped && r->mpos >= 0 && (Locus)r->mpos <= k &&
                           (int64_t)k < (int64_t)r->mpos + r->len) {
                    iq = std::min(q, 20) + 5;
                } else {
                    iq = q + 5;
                }
                addItem(idx, cls, iq);
            }
        }
    }
    // Per locus: the tumor's chosen class and its log-odds terms, then the
    // normal's strongest class where the tumor has evidence.
    for (size_t i = 0; i < n; ++i) {
        LocusEvidence& t = tumorEvidence[i];
        int32_t sums[6] = {0, 0, 0, 0, 0, 0}, counts[6] = {0, 0, 0, 0, 0, 0};
        for (uint32_t item : tumorItems_[i]) {
            sums[item >> 16] += (int32_t)(item & 0xffff);
            ++counts[item >> 16];
        }
        int best = 0;
        for (int c = 1; c < 6; ++c)
            if (sums[c] > sums[best]) best = c;
        t.altAllele = best;
        t.altCount = counts[best];
        if (t.altCount == 0 || t.depth == 0) continue;
        const double A = std::max(t.depth - t.altCount + 1, 1), B = t.altCount + 1;
        const double f = std::exp(SomaticLikelihoodModel::digamma(A) - SomaticLikelihoodModel::digamma(B));
        t.betaTerm = std::lgamma(B) + std::lgamma(A) - std::lgamma(A + B);
        for (uint32_t item : tumorItems_[i]) {
            if ((int)(item >> 16) != best) continue;
            const int q = (int)(item & 0xffff);
            const double eps = std::exp(-q * kLn10 * 0.1);
            const double z = (1 - eps) / (1 - (1 - f) * eps);
            const double P = z * (1 - z);
            t.entropySum += P * (33 * P + 11) / (20 * P + 2);
            t.logOddsSum += z * (std::log1p(-eps) - std::log(eps));
            t.altQualSum += q;
        }
        LocusEvidence& nr = normalEvidence[i];
        const std::array<int32_t, 12>& nc = normalCounts_[i];
        int nb = 0;
        for (int c = 1; c < 6; ++c)
            if (nc[(size_t)c + 6] > nc[(size_t)nb + 6]) nb = c;
        nr.altAllele = nb;
        nr.altQualSum = nc[(size_t)nb + 6];
        nr.altCount = nc[(size_t)nb];
    }
}

void VOradudivera2::Engine::checkActiveLoci(Locus a) {
    const bool debug = (HaplotyperDebug::level() & 1) != 0;
    for (size_t i = 0; i < tumorEvidence.size(); ++i) {
        const unsigned p1 = a + (Locus)i + 1;
        const LocusEvidence& t = tumorEvidence[i];
        const LocusEvidence& nr = normalEvidence[i];
        if (t.depth == 0) {
            locusFlags[i] |= kNoTumorDepth;
            continue;
        }
        const double T = t.tumorLogOdds();
        if (debug)
            fprintf(stderr, "At locus %d tumorAltCount=%d tumorRefCount=%d tumorQualSum=%d tumorLOD=%.6f\n",
                    p1, t.altCount, t.depth - t.altCount, t.altQualSum, T);
        if ((double)min_init_tumor_lod > T * kLog10E) {
            locusFlags[i] |= kLowTumorLod;
            if (debug)
                fprintf(stderr, "Locus %d is not active due to tumorLod(%.6f) < %.6f\n", p1, T,
                        (double)min_init_tumor_lod * kLn10);
            continue;
        }
        if (!call_germline_sites && !algo_.tumorOnly()) {
            if (debug)
                fprintf(stderr, "At locus %d normalAltCount=%d normalQualSum=%d\n", p1, nr.altCount,
                        nr.altQualSum);
            if (t.altAllele == nr.altAllele && nr.altCount > 0.3 * nr.depth && nr.altQualSum > 100) {
                locusFlags[i] |= kNormalEvidence;
                if (debug)
                    fprintf(
                        stderr,
                        "Locus %d is not active due to normalAltCount(%d) > %.6f && normalQualSum %d > %d\n",
                        p1, nr.altCount, 0.3 * nr.depth, nr.altQualSum, 100);
                continue;
            }
        }
        const Locus p = a + (Locus)i;
        if (!call_germline_sites && algo_.tumorOnly() && germline_) {
            events_.clear();
            germline_->fetch(p, p + 1, events_);
            for (const VCFCache::Event* e : events_) {
                if (!((Locus)e->pos <= p && p < (Locus)e->end)) continue;
                const double af = infoAlleleFrequency(e->column(VCFCache::Event::INFO));
                if (af > max_germline_af) {
                    locusFlags[i] |= kGermline;
                    if (debug)
                        fprintf(stderr, "Locus %d is not active due to germline af %.6f > %.6f \n", p1, af,
                                max_germline_af);
                    break;
                }
            }
            if (locusFlags[i]) continue;
        }
        if (!call_pon_sites) {
            for (auto& pon : pons_) {
                events_.clear();
                pon->fetch(p, p + 1, events_);
                if (!events_.empty()) {
                    locusFlags[i] |= kInPon;
                    if (debug) fprintf(stderr, "Locus %d is not active due to pon\n", p1);
                    break;
                }
            }
            if (locusFlags[i]) continue;
        }
        if (debug) fprintf(stderr, "Locus %d is active\n", p1);
    }
}

} // namespace quiravel
