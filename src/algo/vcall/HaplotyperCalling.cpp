// Haplotyper::Engine: calling one assembled region: the allele map from the
// haplotypes, read-by-haplotype likelihoods from the pair-HMM (in chunks on
// the task queue), realignment of the reads to their best haplotypes, the
// haplotype BAM records, and the genotyping and output of every site.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/annotator/BuggyPhaser.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "algo/vcall/ReadClipCleaning.h"
#include "algo/vcall/ReadRealigner.h"
#include "algo/vcall/RegionFrame.h"
#include "base/Check.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

// A GT text with two different called alleles ("0/1", "1|2").
bool isHeterozygous(const std::string& gt) {
    std::string first;
    size_t i = 0;
    while (i < gt.size() && gt[i] != '/' && gt[i] != '|') first += gt[i++];
    while (i < gt.size()) {
        std::string next;
        for (++i; i < gt.size() && gt[i] != '/' && gt[i] != '|'; ++i) next += gt[i];
        if (next != first && next != "." && first != ".") return true;
    }
    return false;
}

} // namespace

void Haplotyper::Engine::scoreRegion(AssemblyTask& task, const std::vector<const Haplotype*>& haps,
                                     RegionScores& out, int level) const {
    static Timer* const buildTimer = Timer::get("build_variants");
    static Timer* const clipTimer = Timer::get("clip_region");
    static Timer* const phmmTimer = Timer::get("pairhmm");
    const Interval& trimmed = task.trimmedRegion;
    const Interval& trimmedPadded = task.trimmedPaddedRegion;
    {
        ScopedTimer st(buildTimer);
        out.refIndex =
            collectHaplotypeEvents(haps, given != nullptr, task.givenAlleles, out.hapAlleles, vca.var_type);
    }
    out.scored = true;
    if (out.refIndex < 0) return;
    std::vector<ReadClip>& lclips = out.clips;
    {
        ScopedTimer st(clipTimer);
        getReadClips(trimmedPadded.start, trimmedPadded.end, (uint8_t)min_base_qual, task.reads, lclips,
                     clip_flags);
        if (trim_str_errors >= 2)
            clipStrErrors(lclips, 5, min_base_qual,
                          std::vector<unsigned char>(task.refBases.begin(), task.refBases.end()),
                          task.paddedRegion.start, &task.givenAlleles);
        ReadClip::pairMates(lclips, 20, 0, 255);
        if (trim_large_insert >= 1) trimLargeInserts(lclips, (trim_large_insert + 1) / 2);
    }
    const size_t R = lclips.size(), H = haps.size();
    std::vector<double>& L = out.likelihoods;
    L.assign(R * H, 0.0);
    out.usable = 0;
    for (size_t j = 0; j < R; ++j) {
        const ReadClip& c = lclips[j];
        if (c.eoff - c.soff < 10 || c.read->mapq < min_map_qual || (c.read->getFlag() & calc_flag_mask))
            L[j * H] = leftOutMark();
        else
            ++out.usable;
    }
    // Given sites are genotyped even without usable reads when the caller
    // asks for it (their QUAL then comes from the allele-count model alone).
    if (out.usable == 0 && !(call_given_without_reads && given)) return;

    int debugIndex = 0;
    if (level & 8) {
        fprintf(stderr, "+%s:%u-%u R%zuxH%zu\n", trimmed.name, trimmed.start, trimmed.end, R, H);
        debugIndex = -1;
    }
    thread_coop* coop = ctx->coop;
    const PairHMM* hmm = pairhmm_;
    const std::vector<Allele>& hapAlleles = out.hapAlleles;
    auto phmmChunk = [&lclips, &hapAlleles, &L, hmm, debugIndex](size_t b, size_t e) {
        ScopedTimer st(phmmTimer);
        hmm->calc(lclips, hapAlleles, L.data(), (unsigned)b, (unsigned)e, debugIndex);
    };
    const size_t Q = phmm_chunk_size > 0 ? (size_t)phmm_chunk_size : 0;
    if (Q >= 1 && Q < R * H && coop) {
        const size_t K = (Q + H - 1) / H;
        if (level & 8)
            fprintf(stderr, "CHUNK %s:%u-%u R%zuxH%zu split into %zu chunks\n", trimmed.name, trimmed.start,
                    trimmed.end, R, H, (R + K - 1) / K);
        runChunks(coop, R, K, phmmChunk);
    } else {
        phmmChunk(0, R);
    }

    // Realigned clips are copies: their mates point into the likelihood
    // clips, which stay with them.
    std::vector<ReadClip>& realigned = out.realigned;
    realigned = lclips;
    const Haplotype* ref = haps[(size_t)out.refIndex];
    auto realignChunk = [&haps, &L, ref, &realigned, level](size_t b, size_t e) {
        realignReadChunk(haps, L, ref, realigned, (unsigned)b, (unsigned)e, level);
    };
    if (realigned.size() > 200 && coop)
        runChunks(coop, realigned.size(), 200, realignChunk);
    else
        realignChunk(0, realigned.size());
}

void Haplotyper::Engine::calcRegion(AssemblyTask& task, const std::vector<const Haplotype*>& haps) {
    static Timer* const callTimer = Timer::get("call_region");
    const Interval& region = task.region;
    const Interval& trimmed = task.trimmedRegion;
    const int level =
        HaplotyperDebug::active() ? HaplotyperDebug::levelFor(trimmed.name, trimmed.start, trimmed.end) : 0;
    std::unique_lock<std::mutex> debugLock;
    if (level != 0 && (level & (8 | 16)))
        debugLock = std::unique_lock<std::mutex>(HaplotyperDebug::printMutex());
    if (!task.scores) task.scores = std::make_unique<RegionScores>();
    RegionScores& sc = *task.scores;
    if (!sc.scored) {
        // The task's reference went to the engine for calling; scoring
        // reads it from the task.
        refBases.swap(task.refBases);
        scoreRegion(task, haps, sc, level);
        refBases.swap(task.refBases);
    }
    if (sc.refIndex < 0) contractFailed("ref != 0", __FILE__, __LINE__, __func__);
    if (sc.usable == 0 && !(call_given_without_reads && given)) {
        if (gvcf_) regionRefConf(region, clampToContig((int64_t)region.end + region_extension), task.clips);
        return;
    }
    const std::vector<ReadClip>& lclips = sc.clips;
    const std::vector<ReadClip>& realigned = sc.realigned;
    const std::vector<double>& L = sc.likelihoods;
    const size_t R = lclips.size(), H = haps.size();
    const int refIndex = sc.refIndex;

    if (output_assemble_metric) {
        size_t n = 0, p = 0;
        for (size_t j = 0; j < R; ++j) {
            const double v = L[j * H];
            if (isLeftOut(v)) continue;
            ++n;
            if (std::isnan(v)) ++p;
        }
        std::lock_guard<std::mutex> g(HaplotyperDebug::statsMutex());
        if (n > 0) ++stats_.hist_poor_read_ratio[p * 100 / n];
        ++stats_.hist_hcnt[std::min<size_t>(H, 128)];
    }
    if (hapWriter_) writeHapBam(region, haps, refIndex, realigned, L);
    if (level & 16) {
        for (const Haplotype* h : haps) {
            fprintf(stderr, "%s\t%d\t%zu\t%s\t", h->isRef ? "REF" : "HAP", h->loc.start + 1, h->len,
                    h->cigar.toString().c_str());
            fwrite(h->bases, 1, h->len, stderr);
            fputc('\n', stderr);
        }
        for (size_t j = 0; j < R; ++j) {
            if (std::isnan(L[j * H])) continue;
            const ReadClip& c = lclips[j];
            fprintf(stderr, "%s\t%u\t%d\t%s", c.read->name, c.sloc + 1, c.eoff - c.soff,
                    c.read->getCigarString().c_str());
            for (size_t h = 0; h < H; ++h) fprintf(stderr, "\t%f", L[j * H + h]);
            fputc('\n', stderr);
        }
    }
    ScopedTimer st(callTimer);
    emitSites(region, trimmed, task.trimmedPaddedRegion, task.givenAlleles, haps, refIndex, realigned, L,
              lclips, task.clips, task.reads);
}

void Haplotyper::Engine::emitSites(const Interval& region, const Interval& trimmed,
                                   const Interval& trimmedPadded, VarMap& map,
                                   const std::vector<const Haplotype*>& haps, int refIndex,
                                   const std::vector<ReadClip>& realigned, const std::vector<double>& L,
                                   const std::vector<ReadClip>& likelihoodClips,
                                   std::vector<ReadClip>& taskClips, const std::list<Read*>& reads) {
    static Timer* const refconfTimer = Timer::get("calc_inactive");
    const Shard& sh = ctx->shard;
    const bool givenOpen = given != nullptr;
    const size_t R = realigned.size(), H = haps.size();
    const int mode = vca.emit_mode;
    const int64_t ext = region_extension;
    // The trimmed region lies inside the region; clamped all the same, so
    // that the position buffers are never read outside the region.
    const Locus rs = region.start, re = region.end;
    const Locus ts = std::min(std::max(trimmed.start, rs), re), te = std::max(std::min(trimmed.end, re), ts);
    Locus G = rs; // first position not yet reported in gVCF mode
    bool refconfDone = false;
    auto regionRefConfidence = [&]() {
        ScopedTimer st(refconfTimer);
        ensureCapacity(re - rs);
        const Locus leftEnd = clampToContig((int64_t)ts + ext);
        getReadClips(clampToContig((int64_t)rs - ext), leftEnd, (uint8_t)min_base_qual, reads, taskClips,
                     clip_flags);
        ReadClip::pairMates(taskClips, 20, 0, 255);
        referenceConfidence(rs, ts, rs, leftEnd, taskClips, 6, 10);
        referenceConfidence(ts, te, rs, trimmedPadded.end, likelihoodClips, 6, 10);
        const Locus rightEnd = clampToContig((int64_t)re + ext);
        getReadClips(clampToContig((int64_t)te - ext), rightEnd, (uint8_t)min_base_qual, reads, taskClips,
                     clip_flags);
        ReadClip::pairMates(taskClips, 20, 0, 255);
        referenceConfidence(te, re, rs, rightEnd, taskClips, 6, 10);
        refconfDone = true;
    };

    std::unique_ptr<BuggyPhaser> phaser;
    if (phasing != 0) {
        holdVariants_ = true;
        phaser = std::make_unique<BuggyPhaser>((int)H, refIndex, heldVariants_, BuggyPhaser::kModeGroups);
    }

    // A site belongs to the shard that holds its position. Phased VCF output
    // genotypes the sites of the whole region, so that a phase group across
    // a shard border is grouped alike by both shards, and writes its own.
    const bool wholeRegion = phaser && phase_every_mode && !gvcf_;
    const Locus from = wholeRegion ? trimmed.start : std::max(trimmed.start, sh.start);
    const Locus to = wholeRegion ? trimmed.end : std::min(trimmed.end, sh.end);
    std::vector<size_t> foreign; // held records of sites another shard writes
    if (from < to) {
        alleleText_.assign(SiteGenotyper::regionTextSize(map, from, to, givenOpen) + 1, '\0');
        size_t used = 0;
        spanStart_.resize(R);
        spanEnd_.resize(R);
        rowSample_.resize(R);
        siteReads_.resize(R);
        for (size_t j = 0; j < R; ++j) {
            const ReadClip& c = realigned[j];
            spanStart_[j] = c.readSpanStart();
            spanEnd_[j] = c.readSpanEnd();
            rowSample_[j] = sampleOf(c.read);
            siteReads_[j] = c.read;
        }
        const size_t nSamples = vca.sampleNames.size();
        for (auto it = map.lower_bound(from); it != map.end() && it->first < to; ++it) {
            const uint32_t P = it->first;
            if (P < refStart || P >= refEnd) continue;
            const char* refAtP = &refBases[P - refStart];
            bool allSnp = true;
            const int M =
                sites_.buildSite(it->second, refAtP, (int)H, givenOpen, alleleText_, used, alleles_, allSnp);
            if (M <= 0 || P + (Locus)M > refEnd) continue;
            // A gVCF site without a real alternate is no variant: its
            // position goes into the blocks.
            if (gvcf_ && alleles_.empty()) continue;
            sites_.readAlleleMatrix(L, R, H, P, M, spanStart_, spanEnd_, gvcf_);
            const size_t realAlts = alleles_.size();
            if (max_alt_alleles != 0 && (size_t)max_alt_alleles < realAlts) {
                const std::vector<int> kept = sites_.limitAlternates(max_alt_alleles, R, gvcf_);
                std::vector<Allele> k;
                for (int a : kept) k.push_back(alleles_[(size_t)a]);
                alleles_.swap(k);
            }
            // <NON_REF> stays last, besides the real alternates kept.
            if (gvcf_) alleles_.push_back(kNonRefAllele);
            for (size_t s = 0; s < nSamples; ++s) {
                GenotypeLikelihoods& gl = sampleLikelihoods_[s];
                gl.sampleIndex = (int)s;
                sites_.sampleLikelihoods(R, (int)s, rowSample_, ploidy, gl.log10Likelihoods);
                gl.ploidy = ploidy;
            }
            const size_t cols = sites_.cols;
            auto fillRows = [&]() {
                readAlleleRows_.resize(R);
                for (size_t j = 0; j < R; ++j)
                    readAlleleRows_[j].assign(sites_.matrix.begin() + (long)(j * cols),
                                              sites_.matrix.begin() + (long)((j + 1) * cols));
            };
            if (alleles_.empty()) {
                if (mode == kEmitAll && P >= sh.start && P < sh.end) {
                    fillRows();
                    emitVariant((int32_t)P, Allele{refAtP, 1, 0}, alleles_, sampleLikelihoods_, &siteReads_,
                                NAN, &realigned, &readAlleleRows_);
                }
                continue;
            }
            double qual = NAN;
            const int called =
                calcAlleleCounts(Allele{refAtP, M, 0}, alleles_, sampleLikelihoods_, qual, mode,
                                 vca.call_conf, vca.emit_conf, vca.genotype_model, allSnp);
            if (called == 0 && !givenOpen) continue;
            if (gvcf_) {
                if (!refconfDone) regionRefConfidence();
                if (G < P) addShardRefBlock(G, std::min<Locus>(P, re), rs);
            }
            for (size_t j = 0; j < R; ++j)
                if (spanStart_[j] >= (int64_t)P + M || (int64_t)P >= spanEnd_[j])
                    sites_.matrix[j * cols] = std::numeric_limits<double>::quiet_NaN();
            auto isNonRef = [](const Allele& a) { return a.length == 1 && a.bases[0] == kSymbolicNonRef; };
            int T = M - 1;
            for (const Allele& a : alleles_)
                if (!isNonRef(a) && (called >= 1 ? a.length > 0 : true)) T = std::min(T, (int)a.tag);
            T = std::max(T, 0);
            bool breakends = false;
            for (const Allele& a : alleles_) breakends = breakends || isBreakendAllele(a);
            for (size_t k = 0; k < alleles_.size(); ++k) {
                Allele& a = alleles_[k];
                if (a.length <= 0) continue;
                if (isBreakendAllele(a)) {
                    // A breakend keeps its text: it carries no extension.
                    a.tag = 0;
                    const auto pick =
                        pickBndHaplotype(k + 1, cols, R, H, sites_.hapLists[k + 1], L, sites_.matrix);
                    const std::string hapText =
                        pick.first >= 0 ? breakendHaplotypeText(*haps[(size_t)pick.first], a) : std::string();
                    vc.addInfo("BNDHAP", "%s", hapText.c_str());
                    continue;
                }
                if (breakends) vc.addInfo("BNDHAP", "%s", "");
                if (!isNonRef(a)) {
                    a.length -= T;
                    a.tag = 0;
                }
            }
            fillRows();
            const size_t held = heldVariants_.size();
            emitVariant((int32_t)P, Allele{refAtP, M - T, 0}, alleles_, sampleLikelihoods_, &siteReads_, qual,
                        &realigned, &readAlleleRows_);
            if ((P < sh.start || P >= sh.end) && heldVariants_.size() > held) foreign.push_back(held);
            G = std::max(G, P + (Locus)(M - T));
            if (phaser) phaser->add(alleles_, sites_.hapLists);
        }
    }

    if (phaser) {
        const std::string& sample = vca.sampleNames.at(0);
        phaser->phase(sample);
        phaser.reset();
        // Haplotypes pooled over the samples can phase a homozygous call:
        // outside gVCF output only heterozygous calls keep PGT and PID.
        if (phase_every_mode)
            for (VariantContext& v : heldVariants_) {
                const ValueList& gt = v.getFormat(sample, "GT");
                if (gt.empty() || !isHeterozygous(gt.front())) {
                    v.eraseFormat(sample, "PGT");
                    v.eraseFormat(sample, "PID");
                }
            }
    }
    if (holdVariants_) {
        holdVariants_ = false;
        size_t f = 0;
        for (size_t k = 0; k < heldVariants_.size(); ++k) {
            if (f < foreign.size() && foreign[f] == k) {
                ++f;
                continue;
            }
            writeVariant(heldVariants_[k]);
        }
        heldVariants_.clear();
    }
    if (gvcf_) {
        if (!refconfDone) {
            ScopedTimer st(refconfTimer);
            ensureCapacity(re - G);
            referenceConfidence(G, re, G, clampToContig((int64_t)re + ext), taskClips, 6, 10);
            if (G < re) addShardRefBlock(G, re, G);
        } else if (G < re) {
            addShardRefBlock(G, re, rs);
        }
    }
}

void Haplotyper::Engine::writeHapBam(const Interval& region, const std::vector<const Haplotype*>& haps,
                                     int refIndex, const std::vector<ReadClip>& realigned,
                                     const std::vector<double>& L) {
    const int64_t lim = std::max<int64_t>(0, (int64_t)region.start - region_extension);
    writeRegionHapBam(*hapWriter_, (Locus)lim, haps, refIndex, realigned, L, true);
}

} // namespace quiravel
