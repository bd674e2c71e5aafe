// NovoEngine: construction, the shard's life cycle with its area-info rows,
// the active-locus scan, the region's read clips and the read filter before
// the pair-HMM.
#include "algo/onco/NovoEngine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

#include "algo/annotator/FisherStrandTest.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "base/Exception.h"
#include "base/ExitCleanup.h"
#include "base/Logger.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace quiravel {

namespace {

const Logger& kNovoLoggerAtStart = novoEngineLogger(); // made before main

bool isIndelOrClip(uint32_t cls) {
    return cls == CigarIterator::kInsertion || cls == CigarIterator::kDeletion ||
           cls == CigarIterator::kSoftClip;
}

// Walks one read's match and deletion positions in [a, m), cut to its own
// fragment: fn(locus index, counted, reference base, quality) for every
// position, `counted` when its base passes the quality bar (a deleted
// position has quality 30).
template <class Fn>
void walkBases(const Read& r, Locus a, Locus m, const char* ref, int minBaseQual, Fn fn) {
    const char* bases = r.getBases();
    const uint8_t* quals = r.getQuals();
    CigarIterator it;
    it.init(r, a, m, CigarIterator::kMatch | CigarIterator::kDeletion);
    adapterClip(r, it);
    while (it.next(r)) {
        // A segment may begin before a or run past m, so only its overlap with the window is
        // visited.
        const Locus w = std::max<Locus>(it.rstart, a), e = std::min<Locus>(it.rend, m);
        if (it.cls == CigarIterator::kDeletion) {
            // A deleted position is reported as non-reference and passes the same strict test as a
            // base of quality 30.
            for (Locus k = w; k < e; ++k) fn(k - a, minBaseQual < 30, false, 30);
            continue;
        }
        for (Locus k = w; k < e; ++k) {
            // The offset is taken from the segment's own start, not the cut one: with rstart 100
            // and qstart 5, position 103 is read base 8.
            const uint32_t j = it.qstart + (k - it.rstart);
            // A position without a usable base is still reported, so it adds to depth but to
            // neither base count.
            if (!bases || !quals || (int)j >= r.len) {
                fn(k - a, false, false, 0);
                continue;
            }
            const int q = quals[j];
            // A matching base beside an insertion, deletion or soft clip is treated as
            // non-reference. The test uses the segment's uncut ends, so the window's border does
            // not make an edge.
            const bool edge = (k == it.rstart && isIndelOrClip(it.prev_cls)) ||
                              (k + 1 == it.rend && isIndelOrClip(it.next_cls));
            fn(k - a, q > minBaseQual, bases[j] == ref[k - a] && !edge, q);
        }
    }
}

} // namespace

Logger& novoEngineLogger() {
    static Logger l("Dari2Duza");
    return l;
}

NovoBaseTerms::NovoBaseTerms() {
    // Error rate of quality 30. It gives match = log10(0.999) = -0.0004, err = log10(0.00033) =
    // -3.48 and het = log10(0.49967) = -0.301.
    const double e = 1e-3;
    match = std::log10(1 - e);
    het = std::log10((1 - e) / 2 + (e / 3) / 2);
    err = std::log10(e / 3);
    ok = 1 - e;
    ok3 = (1 - e) / 3;
    errShare = e / 3;
    hetAlt = std::log10(2 * (1 - e) / 3);
}

NovoEngine::NovoEngine(const AlgoContext& c, VOradudivera2& frame, const NovoParam& novo,
                       const std::vector<std::unique_ptr<VCFCache>>& cosmics, const std::string& areaInfo)
    : VOradudivera2::Engine(c, frame), pal_(frame), novo_(novo), areaInfoPath_(areaInfo) {
    // Each engine needs its own copies because init() sets them to the contig of its shard.
    for (const auto& p : cosmics) cosmic_.push_back(std::make_unique<VCFCache>(*p));
    // The novo engine's read-threading assembler joins dangling branches of
    // any length back to the reference.
    asmParam_.min_dangling_length = 0;
}

NovoEngine::~NovoEngine() {
    // Still open only when result() has not taken the file.
    if (areaFile_) fclose(areaFile_);
}

void NovoEngine::init() {
    VOradudivera2::Engine::init();
    for (auto& p : cosmic_) p->setContig(ctx->shard.contig);
    if (areaInfoPath_.empty()) return;
    areaPath_ = tempfile(areaInfoPath_, 0);
    ExitCleanup::watchFile(areaPath_, true);
    areaFile_ = fopen(areaPath_.c_str(), "w");
    if (!areaFile_) {
        // The system's reason on a line of its own, before the message.
        const int e = errno;
        // errno was saved first because building the message could change it.
        throw RuntimeError(areaPath_ + ": " + strerror(e) + "\nFailed to open areainfo file");
    }
}

Algo::Result* NovoEngine::result() {
    std::unique_ptr<VOradudivera2::Result> base(
        static_cast<VOradudivera2::Result*>(VOradudivera2::Engine::result()));
    auto r = std::make_unique<NovoResult>();
    r->base = std::move(base->base);
    r->bamPath = base->bamPath;
    r->callable = base->callable;
    if (areaFile_) {
        FILE* f = areaFile_;
        // Cleared before closing, so that the destructor does not close the file a second time if
        // the throw below is taken.
        areaFile_ = nullptr;
        if (fclose(f) != 0)
            throw RuntimeError(err_msg("%s: Failed to close file %s: %s\n", pal_.name.c_str(),
                                       areaPath_.c_str(), strerror(errno)));
        r->areaPath = areaPath_;
    }
    return r.release();
}

RealignRule NovoEngine::realignRule() const {
    RealignRule rule;
    rule.hardClipEnds = true;
    rule.trimEndInsertions = false;
    return rule;
}

void NovoEngine::clipRegionReads(const Interval& window, const std::list<Read*>& reads,
                                 std::vector<ReadClip>& clips, std::vector<ReadClip>& side) {
    clipWindowReads(window, reads, clips, trim_soft_clip);
    side.clear();
    // Without keep_overlap the side list is left empty.
    if (novo_.keep_overlap) linkMateClips(clips, reads, side, 20, 255, 20);
}

void NovoEngine::clipWindowReads(const Interval& window, const std::list<Read*>& reads,
                                 std::vector<ReadClip>& clips, uint32_t trim) {
    // The trim flags matter only in this branch; whole-window clips ignore them.
    if (novo_.clip_by_minbq)
        getReadClips(window.start, window.end, (uint8_t)min_base_qual_call, reads, clips,
                     (int)(trim | kClipNoShiftIntoClip));
    else
        getWindowReadClips(window.start, window.end, reads, clips);
}

void NovoEngine::markLikelihoodReads(const std::vector<Allele>& alleles, const std::vector<ReadClip>& clips,
                                     std::vector<int32_t>& status, std::vector<double>& L) {
    const size_t H = alleles.size();
    for (size_t j = 0; j < clips.size(); ++j) {
        const Read* r = clips[j].read;
        const bool normal = !isTumor(r);
        // A tumor read whose mate is unsound (the derived "bad mate" bit)
        // is left out; the normal's reads only need their length.
        // In syn mode every read of 30 bases or more passes.
        const int len = clips[j].eoff - clips[j].soff;
        const bool pass =
            novo_.syn_mode >= 1
                ? len >= 30
                : len >= novo_.min_clip_len &&
                      (normal || ((int)r->mapq >= min_map_qual_filter && !(r->getFlag() & 0x10000)));
        // A failing read keeps its row, so indices still match the clips. NaN in the row's first
        // cell marks it as having no likelihoods, which is the cell calcAreaInfo tests.
        if (pass)
            status[j] |= CLIP_PASS_BASE_FILTER;
        else
            L[j * H] = std::numeric_limits<double>::quiet_NaN();
    }
}

// Each pass looks only at loci that survived the one before, tracked in `candidate`, and a locus
// that fails gets its flag in locusFlags. That array and the two evidence arrays are indexed up to
// n but not sized here, so they must already cover the window, and ref must start at a.
void NovoEngine::scanLoci(Locus a, Locus m, const std::list<Read*>& reads) {
    static const NovoBaseTerms T;
    const size_t n = m - a;
    const char* ref = refBases.data();
    const int minQ = min_base_qual_call;
    loci.assign(n, NovoLocus());
    // Tumor base counts.
    for (const Read* r : reads) {
        if (!isTumor(r) || (int)r->mapq < min_map_qual_filter) continue;
        walkBases(*r, a, m, ref, minQ, [&](size_t i, bool counted, bool isRef, int) {
            NovoLocus& l = loci[i];
            // Depth includes bases below the quality bar, so it can exceed tumorRef + tumorAlt.
            ++l.depth;
            if (counted) ++(isRef ? l.tumorRef : l.tumorAlt);
        });
    }
    // Fraction screen.
    std::vector<char> candidate(n, 0);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        NovoLocus& l = loci[i];
        const int c = l.tumorRef + l.tumorAlt;
        // strchr also finds the string's terminating zero, hence the separate test for it.
        if (!strchr("ACGT", ref[i]) || ref[i] == '\0') {
            locusFlags[i] = kNovoNotAcgt;
        } else if (c == 0) {
            locusFlags[i] = kNovoNoTumorBase;
        } else {
            // The branch above rules out a zero divisor. With 47 reference and 3 other bases f is
            // 0.06, which is also the allele fraction used by the tumor log odds below.
            l.f = (double)l.tumorAlt / c;
            if (l.f < novo_.min_tumor_allele_frac)
                locusFlags[i] = kNovoLowFraction;
            else
                candidate[i] = any = 1;
        }
    }
    // The lambda sees `candidate` by reference, so in the normal pass it tests against the set
    // already narrowed by the tumor log odds.
    auto overlaps = [&](const Read* r) {
        const Locus s = std::max<Locus>(a, r->pos), e = std::min<Locus>(m, r->end);
        for (Locus k = s; k < e; ++k)
            if (candidate[k - a]) return true;
        return false;
    };
    // Tumor log odds at the candidates.
    if (any)
        for (const Read* r : reads) {
            // The read filter must equal that of the counting pass, since f came from those reads.
            if (!isTumor(r) || (int)r->mapq < min_map_qual_filter || !overlaps(r)) continue;
            walkBases(*r, a, m, ref, minQ, [&](size_t i, bool counted, bool isRef, int) {
                if (!candidate[i] || !counted) return;
                NovoLocus& l = loci[i];
                if (isRef) {
                    // Compares an alternate at fraction f with no alternate at all. At f = 0.06 a
                    // reference base adds -0.0273 here and -0.0004 to the other sum, lowering the
                    // log odds by about 0.027.
                    l.tumorAltPart += std::log10((1 - l.f) * T.ok + l.f * T.errShare);
                    l.tumorRefPart += T.match;
                } else {
                    l.tumorAltPart += std::log10((1 - l.f) * T.ok3 + l.f * T.ok);
                    l.tumorRefPart += T.err;
                }
            });
        }
    // Recomputed so that the normal pass is skipped when no locus survives.
    any = false;
    for (size_t i = 0; i < n; ++i) {
        if (!candidate[i]) continue;
        NovoLocus& l = loci[i];
        l.tumorLod = l.tumorAltPart - l.tumorRefPart;
        // A value equal to the threshold fails.
        if (l.tumorLod <= (double)min_init_tumor_lod) {
            locusFlags[i] = kNovoLowTumorLod;
            candidate[i] = 0;
        } else {
            any = true;
        }
    }
    // Normal log odds where the tumor passed.
    if (any && !novo_.ignore_normal_lod_loc) {
        for (const Read* r : reads) {
            // Unlike the tumor passes, this one applies no mapping-quality limit.
            if (isTumor(r) || !overlaps(r)) continue;
            walkBases(*r, a, m, ref, minQ, [&](size_t i, bool counted, bool isRef, int) {
                if (!candidate[i]) return;
                NovoLocus& l = loci[i];
                // Set before the quality test, so even a low-quality normal base marks the locus
                // as seen.
                l.normalSeen = true;
                ++l.depth;
                if (!counted) return;
                if (isRef) {
                    // A reference base raises normalLod by about 0.301, so ten of them give about
                    // 3.
                    l.normalHetPart += T.het;
                    l.normalRefPart += T.match;
                    ++l.normalRef;
                } else {
                    l.normalHetPart += T.hetAlt;
                    l.normalRefPart += T.err;
                    ++l.normalAlt;
                }
            });
        }
        const bool haveNormal = !pal_.normal_sample.empty();
        const double fpv = novo_.max_fisher_pv_active;
        for (size_t i = 0; i < n; ++i) {
            if (!candidate[i]) continue;
            NovoLocus& l = loci[i];
            double p = 0;
            // Outside (0, 1) the Fisher test is skipped and p stays 0. The comparison below then
            // always holds for fpv <= 0, leaving the alternate count to decide, and never holds
            // for fpv >= 1, which turns the count rule off.
            if (fpv > 0 && fpv < 1) {
                int table[4] = {l.tumorRef, l.normalRef, l.tumorAlt, l.normalAlt};
                p = fisherStrandTest(2000, table, 1);
            }
            // Positive values favour the reference here, whereas positive tumorLod favours the
            // alternate.
            l.normalLod = l.normalRefPart - l.normalHetPart;
            // A locus is rejected for weak reference support or for too many alternate bases in
            // the normal, but only if a normal sample is named and covers it. Uncovered loci stay
            // active.
            if ((l.normalLod <= novo_.min_normalLOD_active ||
                 (l.normalAlt >= novo_.max_normalAlt_active && p >= fpv)) &&
                haveNormal && l.normalSeen)
                locusFlags[i] = kNovoNormalEvidence;
        }
    }
    // The depth already includes the normal's bases at loci that reached the third pass, so the
    // whole figure goes to the tumor side and the normal side is zeroed.
    for (size_t i = 0; i < n; ++i) {
        tumorEvidence[i].depth = loci[i].depth;
        normalEvidence[i].depth = 0;
    }
    // Per-locus summaries of the loci that reached the log-odds tests.
    const char* contig = ctx->shard.contig;
    // Asking for the whole window first avoids taking the lock when nothing in it is traced.
    if (!(HaplotyperDebug::levelFor(contig, a, m, true) & 0x40)) return;
    // Held for the whole loop, so the window's lines stay together among threads that print under
    // this mutex.
    std::lock_guard<std::mutex> lock(HaplotyperDebug::printMutex());
    for (size_t i = 0; i < n; ++i) {
        const Locus p = a + (Locus)i;
        if ((locusFlags[i] & (kNovoNotAcgt | kNovoLowFraction | kNovoNoTumorBase)) ||
            !(HaplotyperDebug::levelFor(contig, p, p + 1, true) & 0x40))
            continue;
        const NovoLocus& l = loci[i];
        // Positions are 0-based inside and printed 1-based.
        const unsigned long p1 = (unsigned long)p + 1;
        fprintf(stderr,
                "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n",
                contig, p1, l.tumorRef, l.tumorAlt, l.f, l.tumorAltPart, l.tumorRefPart, l.tumorLod);
        // The trace of a locus ends at the test that rejected it.
        if (locusFlags[i] & kNovoLowTumorLod) continue;
        fprintf(stderr, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n",
                contig, p1, l.normalRef, l.normalAlt, l.normalRefPart, l.normalHetPart, l.normalLod);
        if (locusFlags[i] & kNovoNormalEvidence) continue;
        fprintf(stderr,
                l.normalSeen ? "Locus %s:%lu is active after check normal.\n"
                             : "Locus %s:%lu is active without normal.\n",
                contig, p1);
    }
}

// Assigns each well-modelled read to its best haplotype and derives the counts and entropy from
// those assignments. Reads already in info.tot_read_cnt on entry stay in the total and count as
// poor; phase_span is left alone.
bool calcAreaInfo(size_t R, size_t H, const std::vector<double>& L, const std::vector<int32_t>& status,
                  const std::vector<char>& take, AreaInfo& info) {
    std::vector<int> perHap(H, 0);
    int good = 0, total = 0;
    for (size_t j = 0; j < R; ++j) {
        // H is tested before the lookup because a read has no first cell when there are no
        // haplotypes.
        if (!take[j] || H == 0 || std::isnan(L[j * H])) continue;
        ++total;
        if (!(status[j] & CLIP_PASS_MODEL_FILTER)) continue;
        ++good;
        // Starting at -1 accepts the first haplotype even at minus infinity. A later one must win
        // by more than 1e-6, so near ties go to the lower index.
        int best = -1;
        double bestL = -std::numeric_limits<double>::infinity();
        for (size_t h = 0; h < H; ++h)
            if (best < 0 || L[j * H + h] > bestL + 1e-6) {
                best = (int)h;
                bestL = L[j * H + h];
            }
        ++perHap[(size_t)best];
    }
    // info is untouched when no read counts.
    if (total == 0) return false;
    info.tot_read_cnt += total;
    const double T = info.tot_read_cnt;
    info.poor_read_cnt = info.tot_read_cnt - good;
    info.hap_cnt = (int32_t)H;
    // Natural-log entropy; empty haplotypes are skipped because log(0) is not finite. With 6 and 3
    // reads on two haplotypes and 1 poor read, T is 10 and the result is 0.31 + 0.36 + 0.23 =
    // 0.90.
    double e = 0;
    for (int c : perHap)
        if (c > 0) e -= c / T * std::log(c / T);
    if (info.poor_read_cnt > 0) e -= info.poor_read_cnt * (1 / T) * std::log(1 / T);
    info.entropy = e;
    // With one or two haplotypes the top two hold every good read, and the partial sort below
    // needs at least two elements. Counts of 5, 1 and 4 give 9.
    if (H < 3) {
        info.diploid_read_cnt = good;
    } else {
        std::vector<int> sorted(perHap);
        std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<int>());
        info.diploid_read_cnt = sorted[0] + sorted[1];
    }
    return true;
}

} // namespace quiravel
