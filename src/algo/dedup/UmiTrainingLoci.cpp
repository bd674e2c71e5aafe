#include "algo/dedup/UmiTrainingLoci.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "algo/dedup/detail/TaskGroup.h"
#include "algo/umi/LocusAlleleCount.h"
#include "algo/umi/LocusDepthCount.h"
#include "base/Env.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

// The depth a training position needs; 0 keeps the default of the mode.
int32_t modelLocusMinDepth() {
    static const int32_t v = Env::getInt("model_locus_min_depth", 0);
    return v;
}

} // namespace

TrainingStretch trainingStretch(bool tagged) {
    return {modelLocusMinDepth() > 0 ? modelLocusMinDepth()
            : tagged                 ? 1000
                                     : 600,
            tagged ? kUmiRunMargin : 9, tagged ? 50 : 10};
}

bool readOverlaps(const Read* r, int64_t start, int64_t end) {
    return (int64_t)r->pos < end && (int64_t)r->end > start;
}

std::unique_ptr<UMI_MODEL::LocusAlleleCount> selectTrainingLoci(int64_t s, int64_t e,
                                                                const std::vector<const Read*>& reads,
                                                                bool tagged, int32_t errModelMode,
                                                                thread_coop* coop) {
    const TrainingStretch td = trainingStretch(tagged);
    const int64_t minDepth = td.minDepth, minRun = td.minRun;
    // A run of minRun deep positions that reaches into [s, e) shows at
    // least minRun of them within the margin, so the verdict on every
    // position of [s, e) is the one any other range would give it.
    const int64_t ps = std::max<int64_t>(0, s - td.margin), pe = e + td.margin;
    std::vector<const Read*> cand;
    for (const Read* r : reads)
        if (readOverlaps(r, ps, pe)) cand.push_back(r);
    if (cand.empty() || (int64_t)cand.size() < minDepth) return nullptr;
    // The region from the contig index itself: a name holding ':' (as HLA
    // contigs do) never passes through region text.
    UMI_MODEL::TidInterval region;
    region.tid = cand.front()->tid;
    region.start = ps;
    region.end = pe;
    const std::vector<UMI_MODEL::TidInterval> regions{region};
    const int32_t mode = errModelMode & 3;
    UMI_MODEL::LocusDepthCount depth(regions, mode);
    {
        static Timer* t = Timer::get("LocusDepthCount::accum");
        ScopedTimer st(t);
        if (!coop || cand.size() <= kUmiTaskReads) {
            for (const Read* r : cand) depth.visit(r);
        } else {
            // Counts add up in any order: each task counts a chunk apart.
            std::mutex lock;
            TaskGroup tasks(coop);
            for (size_t from = 0; from < cand.size(); from += kUmiTaskReads)
                tasks.submit([&, from] {
                    UMI_MODEL::LocusDepthCount mine(regions, mode);
                    for (size_t i = from; i < std::min(from + kUmiTaskReads, cand.size()); ++i)
                        mine.visit(cand[i]);
                    std::lock_guard<std::mutex> g(lock);
                    depth += mine;
                });
            tasks.finish();
        }
    }
    // The training regions: the deep runs, cut to [s, e).
    std::vector<UMI_MODEL::TidInterval> runs;
    for (const auto& iv : depth.statsByInterval) {
        const std::vector<UMI_MODEL::DepthCount>& d = iv.second;
        size_t a = 0;
        for (size_t i = 0; i <= d.size(); ++i) {
            int64_t dep = 0;
            if (i < d.size())
                for (int k = 0; k < d[i].nBase && k < 4; ++k) dep += d[i].baseCount[k];
            if (i < d.size() && dep >= minDepth) continue;
            // [a, i) is a run of deep positions.
            const int64_t ra = iv.first.start + (int64_t)a, rb = iv.first.start + (int64_t)i;
            const int64_t ca = std::max(ra, s), cb = std::min(rb, e);
            if (rb - ra >= minRun && ca < cb) {
                UMI_MODEL::TidInterval run = iv.first;
                run.start = ca;
                run.end = cb;
                runs.push_back(run);
            }
            a = i + 1;
        }
    }
    if (runs.empty()) return nullptr;
    auto counts = std::make_unique<UMI_MODEL::LocusAlleleCount>(runs);
    depth.selectSites(std::vector<bool>((size_t)counts->positions(), true), *counts);
    return counts;
}

int32_t trainingQualityThreshold(int64_t start, int64_t end, const std::vector<const Read*>& reads,
                                 bool tagged) {
    const int64_t margin = trainingStretch(tagged).margin;
    int64_t hist[256] = {0};
    for (const Read* r : reads)
        if (r->quals && readOverlaps(r, std::max<int64_t>(0, start - margin), end + margin))
            for (int k = 0; k < r->len; ++k) ++hist[r->quals[k]];
    // The threshold below which a tenth of the bases lie, at least 25.
    int64_t total = 0;
    for (int64_t h : hist) total += h;
    int64_t t = (int64_t)std::nearbyint(0.9 * (double)total);
    int q = -1;
    for (int v = 255; v >= 0; --v) {
        if (!hist[v]) continue;
        q = v;
        t -= hist[v];
        if (t < 0) break;
    }
    return std::max(q, 25);
}

} // namespace quiravel
