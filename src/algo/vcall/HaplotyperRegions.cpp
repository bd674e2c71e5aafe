// Haplotyper::Engine: cutting active regions into assembly tasks, queueing
// their assembly, and consuming the tasks in region order.
#include <algorithm>
#include <cstring>
#include <memory>

#include "algo/annotator/AnnotationContext.h"
#include "algo/vcall/HaplotyperDebug.h"
#include "algo/vcall/HaplotyperEngine.h"
#include "algo/vcall/ReadClipCleaning.h"
#include "algo/vcall/RegionFrame.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/vcf/VCFCache.h"

namespace quiravel {

void Haplotyper::Engine::processRegions(bool final) {
    static Timer* const timer = Timer::get("region");
    ScopedTimer st(timer);
    uint32_t s = 0, e = 0;
    while (activity_.nextRegion(s, e, 50, (uint32_t)max_region_size)) {
        pieces_.clear();
        splitByIntervals(Interval{ctx->shard.contig, s, e}, max_region_size, pieces_);
        for (const Interval& piece : pieces_) createAssemblyTasks(piece);
    }
    // In gVCF mode the stretch up to the cut point, where no region can
    // start any more, is reported at once by a task without a region.
    const Locus cut = s;
    if (gvcf_ && lastRegionEnd_ < cut && lastRegionEnd_ < ctx->shard.end) {
        auto gap = std::make_unique<AssemblyTask>();
        const Locus gapEnd = std::min(cut, ctx->shard.end);
        gap->inactiveRegion = Interval{ctx->shard.contig, lastRegionEnd_, gapEnd};
        gap->region = Interval{ctx->shard.contig, cut, cut};
        gap->gvcf = true;
        gap->param = this;
        gap->stats = &stats_;
        lastRegionStart_ = lastRegionEnd_ = gapEnd;
        tasks_.push_back(gap.release());
    }
    auto consumeFirst = [this]() {
        std::unique_ptr<AssemblyTask> t(tasks_.front());
        tasks_.pop_front();
        if (t->future.valid()) waitFor(t->future);
        calcRegion(t.get());
        const int64_t ws = (int64_t)t->region.end - region_extension;
        if (t->region.end > t->region.start) start = (Locus)std::max<int64_t>(0, ws);
    };
    while (!tasks_.empty() &&
           (!tasks_.front()->future.valid() ||
            tasks_.front()->future.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
        consumeFirst();
    size_t limit = 0;
    if (!final) {
        const int threads = ctx->coop ? ctx->coop->numThreads() : 1;
        limit = assemble_qlen < 0 ? (size_t)(2 * threads) : (size_t)assemble_qlen;
    }
    while (tasks_.size() > limit) consumeFirst();
    // Without pending tasks no read before the open part of the profile is
    // needed again: let the read cache drop them.
    if (tasks_.empty()) {
        uint32_t open = activity_.finishedEnd;
        if (!activity_.probs.empty()) open = std::min(open, activity_.probs.begin()->first);
        const int64_t ws = (int64_t)open - region_extension - 1;
        if (ws > (int64_t)start && (Locus)ws < end) start = (Locus)ws;
    }
}

void Haplotyper::Engine::splitByIntervals(const Interval& region, int maxSize,
                                          std::vector<Interval>& out) const {
    quiravel::splitByIntervals(ctx->shard, region, maxSize, out);
}

void Haplotyper::Engine::createAssemblyTasks(const Interval& piece) {
    static Timer* const clipTimer = Timer::get("clip_region");
    const Shard& sh = ctx->shard;
    if (piece.end <= sh.start) return;
    if (piece.start >= sh.end &&
        !(piece.start <= lastRegionEnd_ && lastRegionStart_ < sh.end && lastRegionStart_ < lastRegionEnd_))
        return;
    auto task = std::make_unique<AssemblyTask>();
    task->region = piece;
    task->inactiveRegion = Interval{piece.name, lastRegionEnd_, std::max(lastRegionEnd_, piece.start)};
    const int64_t ext = region_extension;
    const int64_t clen = ctx->contig->end;
    const int64_t ps = std::min<int64_t>(clen, std::max<int64_t>(0, (int64_t)piece.start - ext));
    const int64_t pe = std::max<int64_t>(ps, std::min<int64_t>(clen, (int64_t)piece.end + ext));
    task->paddedRegion = Interval{piece.name, (Locus)ps, (Locus)pe};
    task->gvcf = gvcf_;
    task->varTypes = vca.var_type;
    task->param = this;
    task->stats = &stats_;
    task->callerLog = hc_.assemblyLog;
    lastRegionStart_ = piece.start;
    lastRegionEnd_ = piece.end;
    task->minMeanDepth = depthWindow_.minWindowMean(piece.start, piece.end);
    depthWindow_.trimBefore(piece.end);
    activityWindow_.get(task->paddedRegion.start, task->paddedRegion.end, task->activityValues);
    activityWindow_.trimBefore(task->paddedRegion.start);
    if (fetchRegion(task->paddedRegion, task->reads)) refBases.swap(task->refBases);
    {
        ScopedTimer st(clipTimer);
        getReadClips(task->paddedRegion.start, task->paddedRegion.end, (uint8_t)min_base_qual, task->reads,
                     task->clips, clip_flags);
        if (trim_str_errors > 0)
            clipStrErrors(task->clips, 3, asm_min_base_qual,
                          std::vector<unsigned char>(task->refBases.begin(), task->refBases.end()),
                          task->paddedRegion.start, nullptr);
        ReadClip::pairMates(task->clips, 20, 0, 255);
        if (trim_large_insert > 0) trimLargeInserts(task->clips, (trim_large_insert + 1) / 2);
    }
    if (given) {
        addGivenAlleles(*task);
        if (task->givenAlleles.empty()) return;
    }
    if (assemble_qlen != 0 && ctx->coop && ctx->coop->numThreads() >= 2) {
        // Debug traces of a region print in region order, from the engine.
        if (!HaplotyperDebug::active())
            task->afterAssembly = [this](AssemblyTask& t) {
                // Scoring here pays when threads would otherwise wait (fewer
                // shards than threads). With other tasks queued every
                // thread has work, and the engine scores the region itself:
                // taken here it keeps the region, and the reads the engine
                // holds for it, waiting longer.
                thread_coop* coop = ctx->coop;
                for (int l = 0; l < coop->levels(); ++l)
                    if (coop->queued(l) > 0) return;
                const std::vector<const Haplotype*> haps(t.haplotypes.begin(), t.haplotypes.end());
                t.scores = std::make_unique<RegionScores>();
                scoreRegion(t, haps, *t.scores, 0);
            };
        AssemblyTask* t = task.get();
        task->future = ctx->coop->submit([t]() { (*t)(); });
    }
    tasks_.push_back(task.release());
}

bool Haplotyper::Engine::fetchRegion(const Interval& w, std::list<Read*>& reads) {
    static Timer* const refTimer = Timer::get("fetch_ref");
    static Timer* const readTimer = Timer::get("fetch_region");
    int cnt;
    {
        ScopedTimer st(refTimer);
        refBases.resize(w.end - w.start);
        cnt = w.end > w.start ? ctx->reference->fetch(w.name, w.start, w.end, refBases.data()) : 0;
        if (cnt < 0)
            throw RuntimeError(err_msg("%s: Failed to read the reference at %s:%u-%u", vca.name.c_str(),
                                       w.name, w.start + 1, w.end));
        if (cnt <= 0) {
            refBases.clear();
            return false;
        }
        refBases.resize((size_t)cnt);
        refStart = w.start;
        refEnd = w.start + (Locus)cnt;
        for (char& c : refBases)
            if (c != 'A' && c != 'C' && c != 'G' && c != 'T') c = 'N';
    }
    ScopedTimer st(readTimer);
    ctx->reads->getReads(w.start, refEnd, read_flag_mask, reads);
    for (auto it = reads.begin(); it != reads.end();) {
        if (sampleOf(*it) < 0 || (*it)->mapq < min_map_qual)
            it = reads.erase(it);
        else
            ++it;
    }
    return true;
}

void Haplotyper::Engine::addGivenAlleles(AssemblyTask& task) {
    const Interval& r = task.region;
    givenEvents_.clear();
    given->fetch(r.start, r.end, givenEvents_);
    // Allele texts live in the task's reference bases or in one-byte codes;
    // the event lines are gone once the cache moves, so every kept allele is
    // copied into the task's own storage first.
    for (const VCFCache::Event* e : givenEvents_) {
        if ((Locus)e->pos < r.start || (Locus)e->pos >= r.end) continue;
        const char* f = e->column(VCFCache::Event::FILTER);
        if (strcmp(f, ".") != 0 && strcmp(f, "PASS") != 0) continue;
        std::string ref = e->column(VCFCache::Event::REF);
        if (ref.empty()) continue;
        std::vector<std::string> alts;
        const char* altText = e->column(VCFCache::Event::ALT);
        if (strcmp(altText, ".") != 0) {
            for (const char* p = altText;;) {
                const char* comma = strchr(p, ',');
                std::string a = comma ? std::string(p, comma) : std::string(p);
                bool ok = !a.empty() && a != "*";
                for (char c : a)
                    if (!strchr("ACGTNacgtn", c)) ok = false;
                if (ok) alts.push_back(a);
                if (!comma) break;
                p = comma + 1;
            }
        }
        uint32_t pos = (uint32_t)e->pos;
        if (!alts.empty()) {
            size_t suffix = 0;
            while (true) {
                bool same = suffix + 1 < ref.size();
                for (const std::string& a : alts)
                    same = same && suffix + 1 < a.size() &&
                           a[a.size() - 1 - suffix] == ref[ref.size() - 1 - suffix];
                if (!same) break;
                ++suffix;
            }
            ref.resize(ref.size() - suffix);
            for (std::string& a : alts) a.resize(a.size() - suffix);
            size_t prefix = 0;
            while (true) {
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
            if (!varies || pos + ref.size() > task.paddedRegion.end) continue;
            for (const std::string& a : alts) {
                task.givenText.push_back(ref);
                const std::string& rt = task.givenText.back();
                task.givenText.push_back(a);
                const std::string& at = task.givenText.back();
                task.givenAlleles[pos].push_back(VarRecord{-1, Allele{rt.c_str(), (int32_t)rt.size(), 0},
                                                           Allele{at.c_str(), (int32_t)at.size(), 0}});
            }
        } else {
            if (pos + 1 > task.paddedRegion.end) continue;
            task.givenText.push_back(ref.substr(0, 1));
            const std::string& rt = task.givenText.back();
            task.givenAlleles[pos].push_back(VarRecord{-1, Allele{rt.c_str(), 1, 0}, Allele{"", 0, 0}});
        }
    }
}

void Haplotyper::Engine::calcRegion(AssemblyTask* task) {
    static Timer* const dbTimer = Timer::get("fetch_db");
    static Timer* const callTimer = Timer::get("calc_region");
    if (gvcf_ && task->inactiveRegion.end > task->inactiveRegion.start) {
        inactivePieces_.clear();
        splitByIntervals(task->inactiveRegion, max_region_size, inactivePieces_);
        for (const Interval& piece : inactivePieces_) calcInactiveRegion(piece.start, piece.end);
    }
    if (task->state == 0) (*task)();
    if (task->state != 1) contractFailed("task->state == 1", __FILE__, __LINE__, __func__);
    task->state = 2;
    if (task->region.end <= task->region.start) return;
    refBases.swap(task->refBases);
    refStart = task->paddedRegion.start;
    refEnd = refStart + (Locus)refBases.size();
    if (task->haplotypes.empty()) {
        // Still reported in gVCF mode, as reference confidence.
        if (gvcf_) regionRefConf(task->region, task->paddedRegion.end, task->clips);
        return;
    }
    {
        ScopedTimer st(dbTimer);
        fetchDbsnp(task->trimmedRegion.start, task->trimmedRegion.end);
    }
    ScopedTimer st(callTimer);
    std::vector<const Haplotype*> haps(task->haplotypes.begin(), task->haplotypes.end());
    calcRegion(*task, haps);
}

} // namespace quiravel
