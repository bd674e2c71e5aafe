// VOradudivera2::Engine: cutting finished active regions, fetching,
// thinning and assembling them, and scoring their reads against the
// haplotypes (pair-HMM chunks, realignment, haplotype BAM).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "algo/onco/VOradudivera2Engine.h"
#include "algo/vcall/AssemblyTask.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "algo/vcall/ReadRealigner.h"
#include "algo/vcall/RegionFrame.h"
#include "algo/vcall/SiteGenotyper.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

namespace {

constexpr int kMaxRegion = 300;
constexpr int kRegionPad = 100;

// The realigned reads of a region's clip copy, deleted whatever happens.
struct RealignedOwner {
    const std::vector<ReadClip>& original;
    std::vector<ReadClip>& realigned;
    ~RealignedOwner() {
        for (size_t j = 0; j < realigned.size() && j < original.size(); ++j)
            if (realigned[j].read != original[j].read) delete realigned[j].read;
    }
};

bool isSymbolic(const std::string& t) {
    return t.size() > 2 && t.front() == '<' && t.back() == '>';
}

char sampleMark(const Read* r, int normalIndex) {
    return r->rg && r->rg->sampleIndex == normalIndex && normalIndex >= 0 ? 'N' : 'T';
}

void printHaplotypes(FILE* out, const std::vector<const Haplotype*>& haps) {
    for (const Haplotype* h : haps) {
        fprintf(out, "%s\t%d\t%lu\t%s\t", h->isRef ? "REF" : "HAP", h->loc.start + 1, (unsigned long)h->len,
                h->cigar.toString().c_str());
        fwrite(h->bases, 1, h->len, out);
        fputc('\n', out);
    }
}

} // namespace

void dumpReads(FILE* out, const std::list<Read*>& reads, int normalIndex) {
    int i = 0;
    for (const Read* r : reads) {
        fprintf(out, "R%d\t%c\t%s\t%u\t%d\t", i++, sampleMark(r, normalIndex), r->name, r->pos + 1,
                (int)r->mapq);
        const char* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        if (bases) fwrite(bases, 1, (size_t)r->len, out);
        fputc('\t', out);
        for (int k = 0; quals && k < r->len; ++k) fputc(quals[k] + 33, out);
        fprintf(out, "\t%s\n", r->getCigarString().c_str());
    }
}

void dumpClip(FILE* out, int number, const ReadClip& c, int normalIndex) {
    const Read* r = c.read;
    fprintf(out, "R%d\t%c\t%s\t%u\t%d\t%d\t", number, sampleMark(r, normalIndex), r->name, c.sloc + 1,
            (int)r->mapq, (int)r->getFlag());
    const int n = c.eoff - c.soff;
    const char* bases = r->getBases();
    if (n > 0 && bases) fwrite(bases + c.soff, 1, (size_t)n, out);
    fputc('\t', out);
    std::vector<uint8_t> buf((size_t)std::max(n, 0));
    const uint8_t* q = n > 0 ? c.getQuals(buf.data()) : nullptr;
    for (int k = 0; q && k < n; ++k) fputc(q[k] + 33, out);
    fputc('\n', out);
}

void thinDiscordantReads(std::list<Read*>& reads) {
    struct Key {
        int sample;
        int64_t start;
        bool operator<(const Key& o) const {
            return sample != o.sample ? sample < o.sample : start < o.start;
        }
    };
    std::map<Key, int> counts;
    std::map<Key, std::map<int32_t, std::vector<Read*>>> groups;
    for (Read* r : reads) {
        const uint32_t f = r->flag;
        if (!(f & 0x1) || (f & 0x8) || r->mtid < 0) continue;
        if (!((r->tid >= 0 && r->tid != r->mtid) || std::abs((int64_t)r->isize) > 999999)) continue;
        const int64_t u = (int64_t)r->getUnclippedStart();
        const Key k{r->rg ? r->rg->sampleIndex : -1, (f & 0x80) ? ~u : u + 1};
        ++counts[k];
        groups[k][r->mtid].push_back(r);
    }
    if (groups.empty()) return;
    std::vector<Read*> drop;
    for (const auto& [key, byMate] : groups) {
        const int c = counts[key];
        for (const auto& [mate, list] : byMate) {
            const size_t n = list.size();
            const size_t from = (int)n > c / 2 ? 1 : 0;
            for (size_t i = from; i < n; ++i) drop.push_back(list[i]);
        }
    }
    std::sort(drop.begin(), drop.end());
    reads.remove_if([&drop](Read* r) { return std::binary_search(drop.begin(), drop.end(), r); });
}

void VOradudivera2::Engine::processRegions() {
    static Timer* const timer = Timer::get("region");
    ScopedTimer st(timer);
    uint32_t s = 0, e = 0;
    while (activity_.nextRegion(s, e, 50, kMaxRegion)) {
        pieces_.clear();
        splitByIntervals(ctx->shard, Interval{ctx->shard.contig, s, e}, kMaxRegion, pieces_);
        for (const Interval& piece : pieces_) processRegion(piece);
    }
    // Reads before the region still growing, less the padding, are no
    // longer needed; the window start never moves back, since the shared
    // cache may already have let earlier reads go.
    start = std::max<Locus>(start, e < (uint32_t)kRegionPad ? 0 : e - kRegionPad);
}

bool VOradudivera2::Engine::fetchRegion(const Interval& w, std::list<Read*>& reads) {
    static Timer* const refTimer = Timer::get("fetch_ref");
    static Timer* const readTimer = Timer::get("fetch_region");
    int cnt;
    {
        ScopedTimer st(refTimer);
        refBases.resize(w.end - w.start);
        cnt = w.end > w.start ? ctx->reference->fetch(w.name, w.start, w.end, refBases.data()) : 0;
    }
    if (cnt < 0)
        throw RuntimeError(err_msg("%s: Failed to read the reference at %s:%u-%u", vca.name.c_str(), w.name,
                                   w.start + 1, w.end));
    if (cnt == 0) {
        refBases.clear();
        return false;
    }
    refBases.resize((size_t)cnt);
    refStart = w.start;
    refEnd = w.start + (Locus)cnt;
    ScopedTimer st(readTimer);
    reads_->fetch(w.start, refEnd, reads);
    return true;
}

void VOradudivera2::Engine::collectGivenEvents(const Interval& r, Locus pe, VarMap& out,
                                               std::list<std::string>& texts) {
    events_.clear();
    given->fetch(r.start, r.end, events_);
    for (const VCFCache::Event* e : events_) {
        if ((Locus)e->pos < r.start || (Locus)e->pos >= r.end) continue;
        const char* f = e->column(VCFCache::Event::FILTER);
        if (!given_include_all && strcmp(f, ".") != 0 && strcmp(f, "PASS") != 0) continue;
        std::string ref = e->column(VCFCache::Event::REF);
        if (isSymbolic(ref)) ref = std::string(symbolicAlleleCode(ref.c_str(), (int)ref.size()), 1);
        if (ref.empty()) continue;
        std::vector<std::string> alts;
        const char* altText = e->column(VCFCache::Event::ALT);
        if (strcmp(altText, ".") != 0) {
            for (const char* p = altText;;) {
                const char* comma = strchr(p, ',');
                std::string a = comma ? std::string(p, comma) : std::string(p);
                bool ok = !a.empty() && a != "*" && !isSymbolic(a);
                for (char c : a)
                    if (!strchr("ACGTNacgtn", c)) ok = false;
                if (ok) alts.push_back(a);
                if (!comma) break;
                p = comma + 1;
            }
        }
        uint32_t pos = (uint32_t)e->pos;
        if (alts.empty()) {
            if (pos + 1 > pe) continue;
            texts.push_back(ref.substr(0, 1));
            out[pos].push_back(VarRecord{-1, Allele{texts.back().c_str(), 1, 0}, Allele{"", 0, 0}});
            continue;
        }
        size_t suffix = 0;
        for (;;) {
            bool same = suffix + 1 < ref.size();
            for (const std::string& a : alts)
                same =
                    same && suffix + 1 < a.size() && a[a.size() - 1 - suffix] == ref[ref.size() - 1 - suffix];
            if (!same) break;
            ++suffix;
        }
        ref.resize(ref.size() - suffix);
        for (std::string& a : alts) a.resize(a.size() - suffix);
        size_t prefix = 0;
        for (;;) {
            bool same = prefix + 1 < ref.size();
            for (const std::string& a : alts)
                same = same && prefix + 1 < a.size() && a[prefix] == ref[prefix];
            if (!same) break;
            ++prefix;
        }
        ref.erase(0, prefix);
        for (std::string& a : alts) a.erase(0, prefix);
        pos += (uint32_t)prefix;
        bool varies = false;
        for (const std::string& a : alts) varies = varies || a != ref;
        if (!varies || pos + ref.size() > pe) continue;
        for (std::string a : alts) {
            std::string rt = ref;
            if (rt.size() > 1 && a.size() > 1 && rt.size() != a.size()) {
                const size_t t = std::min(rt.size(), a.size()) - 1;
                if (rt.compare(rt.size() - t, t, a, a.size() - t, t) != 0) continue;
                rt.resize(rt.size() - t);
                a.resize(a.size() - t);
            }
            texts.push_back(rt);
            const std::string& rs = texts.back();
            texts.push_back(a);
            const std::string& as = texts.back();
            out[pos].push_back(VarRecord{-1, Allele{rs.c_str(), (int32_t)rs.size(), 0},
                                         Allele{as.c_str(), (int32_t)as.size(), 0}});
        }
    }
}

void VOradudivera2::Engine::processRegion(const Interval& region) {
    static Timer* const clipTimer = Timer::get("clip_region");
    static Timer* const calcTimer = Timer::get("calc_region");
    const Shard& sh = ctx->shard;
    const Locus s = region.start, e = region.end;
    if (e <= sh.start) return;
    if (s >= sh.end &&
        !(lastRegionStart_ < lastRegionEnd_ && lastRegionStart_ < sh.end && lastRegionEnd_ >= s))
        return;
    lastRegionStart_ = s;
    lastRegionEnd_ = e;
    if (HaplotyperDebug::level() & 1)
        fprintf(stderr, "%s\t%d\t%d\tsize=%d\t1.00000\n", region.name, (int)s, (int)e, (int)(e - s));
    const Locus ps = std::max<Locus>(s, kRegionPad) - kRegionPad;
    const Locus pe = (Locus)std::min<int64_t>((int64_t)e + kRegionPad, ctx->contig->end);

    auto task = std::make_unique<AssemblyTask>();
    task->region = region;
    task->paddedRegion = Interval{region.name, ps, std::max(ps, pe)};
    task->param = &asmParam_;
    task->debugTracesAll = true;
    task->callerLog = algo_.assemblyLog;
    task->eventTrimPads = vca.trim_params;
    task->givenIntoAssembly = task->fallbackOnlyInMode4 = true;
    task->givenMnpDistance = max_mnp_distance;
    if (fetchRegion(task->paddedRegion, task->reads)) refBases.swap(task->refBases);
    thinDiscordantReads(task->reads);
    {
        ScopedTimer st(clipTimer);
        getReadClips(ps, pe, (uint8_t)min_base_qual_call, task->reads, task->clips,
                     (int)(trim_soft_clip | 4));
        // Only well-mapped reads build the haplotypes.
        if (const int q = assemblyMinMapQual())
            task->clips.erase(std::remove_if(task->clips.begin(), task->clips.end(),
                                             [q](const ReadClip& c) { return (int)c.read->mapq < q; }),
                              task->clips.end());
    }
    if (given) collectGivenEvents(region, pe, task->givenAlleles, task->givenText);
    if (given && givenSitesOnly() && task->givenAlleles.empty()) return;
    const int level = HaplotyperDebug::levelFor(region.name, ps, pe, true);
    if (level & (2 | 0x20)) {
        // Printed before the assembly task, which prints its own headers.
        std::lock_guard<std::mutex> lock(HaplotyperDebug::printMutex());
        if (level & 2) {
            fputs("c org reads for active region\n", stderr);
            dumpReads(stderr, task->reads, algo_.normalIndex);
        }
        if (level & 0x20) {
            fputs("c reads before trim\n", stderr);
            dumpReads(stderr, task->reads, algo_.normalIndex);
        }
    }
    task->minMeanDepth = depthWindow_.minWindowMean(s, e);
    depthWindow_.trimBefore(e);
    // Assembly and trimming of the germline caller's task, here inline; it
    // times itself ("assemble_region", "trim_region").
    (*task)();
    if (task->haplotypes.size() < minRegionHaplotypes()) return;
    refBases.swap(task->refBases);
    refStart = ps;
    refEnd = ps + (Locus)refBases.size();
    ScopedTimer st(calcTimer);
    std::vector<const Haplotype*> haps(task->haplotypes.begin(), task->haplotypes.end());
    calcRegion(region, task->trimmedRegion, task->trimmedPaddedRegion, haps, task->reads, task->givenAlleles);
}

RealignRule VOradudivera2::Engine::realignRule() const {
    RealignRule rule;
    rule.preferSimple = rule.leftAlignSingleIndel = rule.hardClipEnds = true;
    rule.trimEndInsertions = false;
    return rule;
}

void VOradudivera2::Engine::clipRegionReads(const Interval& window, const std::list<Read*>& reads,
                                            std::vector<ReadClip>& clips, std::vector<ReadClip>& side) {
    // Mates are scored as one fragment: their overlapping bases are capped
    // so that the pair counts once.
    getReadClips(window.start, window.end, (uint8_t)min_base_qual_call, reads, clips,
                 (int)(trim_soft_clip | kClipNoShiftIntoClip));
    linkMateClips(clips, reads, side, 20, 255, 20);
}

void VOradudivera2::Engine::calcRegion(const Interval& region, const Interval& trimmed,
                                       const Interval& trimmedPadded,
                                       const std::vector<const Haplotype*>& haps,
                                       const std::list<Read*>& reads, VarMap& given) {
    static Timer* const buildTimer = Timer::get("build_variants");
    static Timer* const clipTimer = Timer::get("clip_region");
    static Timer* const phmmTimer = Timer::get("pairhmm");
    static Timer* const realignTimer = Timer::get("realign");
    static Timer* const callTimer = Timer::get("call_region");
    VarMap events;
    std::vector<Allele> hapAlleles;
    int refIndex;
    {
        ScopedTimer st(buildTimer);
        refIndex = collectHaplotypeEvents(haps, false, events, hapAlleles, kVarSubstitution | kVarIndel,
                                          max_mnp_distance, true);
    }
    if (refIndex < 0) return;
    std::vector<ReadClip> clips, mateClips;
    {
        ScopedTimer st(clipTimer);
        clipRegionReads(trimmedPadded, reads, clips, mateClips);
    }
    const size_t R = clips.size(), H = haps.size();
    if (R == 0) return;
    std::vector<int32_t> status(R, 0);
    std::vector<double> L(R * H, 0.0);
    const int level = HaplotyperDebug::levelFor(trimmed.name, trimmed.start, trimmed.end, true);
    std::unique_lock<std::mutex> debugLock;
    if (level & (8 | 0x10)) debugLock = std::unique_lock<std::mutex>(HaplotyperDebug::printMutex());
    if (level & 8) {
        fputs("c reads before phmm\n", stderr);
        int k = 0;
        for (const ReadClip& c : clips)
            if (c.eoff - c.soff > 9) dumpClip(stderr, k++, c, algo_.normalIndex);
        printHaplotypes(stderr, haps);
    }
    markLikelihoodReads(hapAlleles, clips, status, L);
    if (level & 8) {
        fputs("c reads after filtering:\n", stderr);
        int k = 0;
        for (size_t j = 0; j < R; ++j)
            if (!std::isnan(L[j * H])) dumpClip(stderr, k++, clips[j], algo_.normalIndex);
        fprintf(stderr, "+%s:%u-%u R%dxH%zu\n", trimmed.name, trimmed.start + 1, trimmed.end, k, H);
    }

    const PairHMM* hmm = pairhmm_;
    const int debugIndex = (level & 8) ? -1 : 0;
    auto phmmChunk = [&clips, &hapAlleles, &L, hmm, debugIndex](size_t b, size_t e) {
        ScopedTimer st(phmmTimer);
        hmm->calc(clips, hapAlleles, L.data(), (unsigned)b, (unsigned)e, debugIndex);
    };
    const int64_t c = phmm_chunk_size;
    if (c > 0 && (size_t)c < R * H && ctx->coop) {
        const size_t K = ((size_t)c + H - 1) / H;
        if (level & 8)
            fprintf(stderr, "CHUNK %s:%u-%u R%zuxH%zu split into %zu chunks\n", trimmed.name, trimmed.start,
                    trimmed.end, R, H, (R + K - 1) / K);
        runChunks(ctx->coop, R, K, phmmChunk);
    } else {
        phmmChunk(0, R);
    }

    std::vector<ReadClip> realigned(clips);
    RealignedOwner owner{clips, realigned};
    {
        // Each read is realigned on its own: chunks of reads run as tasks.
        const RealignRule rule = realignRule();
        const Haplotype* ref = haps[(size_t)refIndex];
        auto realignChunk = [&haps, &L, ref, &realigned, level, &rule](size_t b, size_t e) {
            ScopedTimer st(realignTimer);
            realignReadChunk(haps, L, ref, realigned, (unsigned)b, (unsigned)e, level, rule);
        };
        if (R > 200 && ctx->coop)
            runChunks(ctx->coop, R, 200, realignChunk);
        else
            realignChunk(0, R);
    }
    for (size_t j = 0; j < R; ++j) {
        const double* row = &L[j * H];
        if (std::isnan(row[0])) continue;
        const double t =
            -4.0 * std::min(std::ceil(0.02 * (clips[j].eoff - clips[j].soff)), max_error_per_read);
        for (size_t h = 0; h < H; ++h)
            if (row[h] >= t) {
                status[j] |= CLIP_PASS_MODEL_FILTER;
                break;
            }
    }
    if (level & 0x10) {
        if (!(level & 8)) printHaplotypes(stderr, haps);
        for (int pass = 0; pass < 2; ++pass)
            for (size_t j = 0; j < R; ++j) {
                if (!(status[j] & CLIP_PASS_MODEL_FILTER) || isTumor(clips[j].read) != (pass == 0)) continue;
                const ReadClip& c = realigned[j];
                fprintf(stderr, "R%zu %s\t%u\t%d\t%s\t%c\n", j, c.read->name, clips[j].sloc + 1,
                        clips[j].eoff - clips[j].soff, c.read->getCigarString().c_str(),
                        sampleMark(c.read, algo_.normalIndex));
                for (size_t h = 0; h < H; ++h) fprintf(stderr, "\t%.2f", L[j * H + h] * 2.302585092994046);
                fputc('\n', stderr);
            }
    }
    debugLock = std::unique_lock<std::mutex>();
    if (hapWriter_) {
        const Locus lim = std::max<Locus>(region.start, kRegionPad) - kRegionPad;
        writeRegionHapBam(*hapWriter_, lim, haps, refIndex, realigned, L, false);
    }
    ScopedTimer st(callTimer);
    genotypeRegion(region, trimmed, realigned, status, L, haps, events, given);
}

} // namespace quiravel
