#include "algo/dedup/UmiContext.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "algo/Algo.h"
#include "algo/dedup/UmiFamilyConsensus.h"
#include "algo/dedup/detail/FamilyRecords.h"
#include "algo/dedup/detail/TaskGroup.h"
#include "algo/umi/ErrorModel.h"
#include "algo/umi/LocusAlleleCount.h"
#include "algo/umi/SoftClipPolish.h"
#include "algo/umi/UMIConsensusCaller.h"
#include "algo/umi/UMIErrorModel.h"
#include "algo/umi/UmiRecords.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

namespace {

bool skipGroupIndex() {
    static const bool on = Env::getInt("skip_group_index", 0) != 0;
    return on;
}

bool debugTagMatch() {
    static const bool on = Env::isSet("debug_tag_match");
    return on;
}

bool skipOverlapConsensus() {
    static const bool on = Env::isSet("skip_overlap_consensus");
    return on;
}

bool inWindow(int64_t pos, Locus low, Locus end) {
    return (int64_t)low <= pos && pos < (int64_t)end;
}

// Ends that compare by name, first of pair first.
int compareByName(const Read* a, const Read* b) {
    const int c = strcmp(a->name, b->name);
    if (c) return c;
    return (int)((b->flag & 0x40) != 0) - (int)((a->flag & 0x40) != 0);
}

void appendLine(std::string& text, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendLine(std::string& text, const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    text += buf;
}

// The family's records and reads that reach the output, with the per-family
// steps both kinds of cluster share. `copied` holds the input reads the
// family's records copy (plain mode), in record order: those are written as
// the family's records, not again as its duplicates.
struct FamilyOutput {
    UmiOutputQueue& out;
    const std::vector<const Read*>& copied;
    Locus low, end;
    bool consensus;
    bool rmdup;
    const std::string& key;
    bool wrote = false;

    void records(BamQueue& list) {
        for (size_t i = 0; i < list.size(); ++i) {
            BamRecordPtr rec(list[i]);
            list[i] = nullptr;
            if (!inWindow(rec->core.pos, low, end)) continue;
            if (consensus) {
                deleteTag(rec.get(), "MD");
                deleteTag(rec.get(), "NM");
            }
            setStringTag(rec.get(), "MI", key);
            out.push_back({std::move(rec), i < copied.size() ? copied[i] : nullptr});
            wrote = true;
        }
        list.clear();
    }
    void read(const Read* r) {
        if (!r || rmdup || !inWindow(r->pos, low, end) ||
            std::find(copied.begin(), copied.end(), r) != copied.end())
            return;
        BamRecordPtr rec = copyOf(*r);
        rec->core.flag |= 0x400;
        setStringTag(rec.get(), "MI", key);
        out.push_back({std::move(rec), r});
        wrote = true;
    }
};

// The read a cluster entry's score belongs to: a pair's first end.
const Read* firstReadOf(const std::pair<const Read*, const Read*>& pair) {
    return pair.first;
}
const Read* firstReadOf(const Read* read) {
    return read;
}

void splitCluster(const BarcodeECCModelBase& model, const PairedReadCluster& cluster,
                  std::vector<PairedReadCluster>& families, std::deque<TagMatch>* matches) {
    model.splitPairedCluster(cluster, families, matches);
}
void splitCluster(const BarcodeECCModelBase& model, const SingleReadCluster& cluster,
                  std::vector<SingleReadCluster>& families, std::deque<TagMatch>* matches) {
    model.splitSingleCluster(cluster, families, matches);
}

} // namespace

UmiContext::UmiContext(const ReadFileHeader* header)
    : header(header), trainer_(std::make_unique<UmiTrainer>(*this)) {
    params.model.err_model_mode = 1;
    params.model.err_model_train_min_base_qual = 25;
    params.min_base_qual = 10;
    params.umi_tag.clear();
}

UmiContext::~UmiContext() {
    if (!borrowed && debug) stats.print(stderr);
}

void UmiContext::configure(const UmiOptions& o) {
    params.umi_tag = o.umiTag;
    if (o.eccDistance >= 0) eccDistance = o.eccDistance;
    if (!o.groupSizeTag.empty()) params.group_size_tag = o.groupSizeTag;
    if (o.minReads >= 0) params.min_reads = o.minReads;
    if (o.minBaseQual >= 0) params.min_base_qual = o.minBaseQual;
    if (o.polishSoftClips >= 0) polishSoftClips = o.polishSoftClips;
    if (o.errModelMode >= 0) params.model.err_model_mode = o.errModelMode;
}

void UmiContext::loadModels(const VCFHeader& h, const std::string& scoreFile) {
    models = UmiModels::read(h, scoreFile, algoName, params.model);
    init();
}

void UmiContext::collectWindow(int64_t start, int64_t end, const std::vector<const Read*>& reads,
                               const LibraryTable& libraries, thread_coop* coop) {
    trainer_->collectWindow(start, end, reads, libraries, coop);
}

std::unique_ptr<UMI_MODEL::LocusAlleleCount>
UmiContext::selectTrainingLoci(int64_t start, int64_t end, const std::vector<const Read*>& reads,
                               thread_coop* coop) const {
    return quiravel::selectTrainingLoci(start, end, reads, barcodeModel != nullptr,
                                        params.model.err_model_mode, coop);
}

int32_t UmiContext::trainingQualityThreshold(int64_t start, int64_t end,
                                             const std::vector<const Read*>& reads) const {
    return quiravel::trainingQualityThreshold(start, end, reads, barcodeModel != nullptr);
}

void UmiContext::collectTrainingData(const std::vector<PairedReadCluster>& pcs,
                                     const std::vector<SingleReadCluster>& scs,
                                     UMI_MODEL::LocusAlleleCount& into, thread_coop* coop) {
    trainer_->collectTrainingData(pcs, scs, into, coop);
}

bool UmiContext::trainModels(VCFHeader& scoreHeader) {
    return trainer_->trainModels(scoreHeader);
}

std::string UmiContext::trainingShortfall() const {
    return trainer_->trainingShortfall();
}

void UmiContext::dumpModels(const std::string& prefix) {
    trainer_->dumpModels(prefix);
}

void UmiContext::init() {
    params.debug = debug;
    params.model.debug = debug;
    params.init();
    params.duplex = 0;
    caller.reset();
    duplexCaller.reset();
    if (!models.base) models.duplexBase.reset();
    if (!models.indel) models.duplexIndel.reset();
    if (models.duplexBase && !params.umi_tag.empty()) {
        duplexParams = params;
        duplexParams.duplex = 0;
        duplexParams.pre_umi_error_rate = 255;
        duplexParams.pre_umi_insertion_rate = 255;
        duplexParams.pre_umi_deletion_rate = 255;
        duplexParams.init();
        duplexCaller = std::make_shared<UMIConsensusCaller>(&duplexParams, models.duplexBase.get(),
                                                            models.duplexIndel.get());
        params.duplex = 1;
        // The error between the strands bounds what one strand can tell:
        // it becomes the single-strand callers' pre-UMI error.
        if (auto* em = dynamic_cast<const UMI_MODEL::SimpleBaseErrorModelWithLookupTable*>(
                models.duplexBase->getErrorModel(2, 0)))
            if (em->error_rate > 0)
                params.pre_umi_error_rate = (int32_t)std::nearbyint(-10 * std::log10(em->error_rate));
        if (models.duplexIndel)
            if (auto* im = dynamic_cast<const UMI_MODEL::IndelErrorModel*>(
                    models.duplexIndel->getErrorModel(2, 0))) {
                const double pi = im->statePrior(1, 1), pd = im->statePrior(-1, 1);
                if (pi > 0) params.pre_umi_insertion_rate = (int32_t)std::nearbyint(-10 * std::log10(pi));
                if (pd > 0) params.pre_umi_deletion_rate = (int32_t)std::nearbyint(-10 * std::log10(pd));
            }
        params.init();
    } else if (params.umi_tag.empty()) {
        models.duplexBase.reset();
        models.duplexIndel.reset();
    }
    // Built after the duplex settings, which bound its qualities.
    if (models.base)
        caller = std::make_shared<UMIConsensusCaller>(&params, models.base.get(), models.indel.get());
    barcodeModel.reset();
    if (!params.umi_tag.empty()) {
        if (eccDistance != 0)
            barcodeModel = std::make_shared<BarcodeECCModelByMatch>(params.umi_tag, eccDistance);
        else
            barcodeModel = std::make_shared<BarcodeECCModelBase>(params.umi_tag);
    }
}

std::unique_ptr<UmiContext> UmiContext::makeEngineCopy() const {
    auto c = std::make_unique<UmiContext>(header);
    c->borrowed = true;
    c->params = params;
    c->algoName = algoName;
    c->dumpDir = dumpDir;
    c->eccDistance = eccDistance;
    c->debug = debug;
    c->polishSoftClips = polishSoftClips;
    c->rmdup = rmdup;
    c->barcodeModel = barcodeModel;
    c->models = models;
    // The caller reads the owner's parameters, which never change after
    // init().
    c->caller = caller;
    c->duplexParams = duplexParams;
    c->duplexCaller = duplexCaller;
    if (alleleCounts) c->alleleCounts = std::make_unique<UMI_MODEL::LocusAlleleCount>();
    return c;
}

void UmiContext::fetchReference(const AlgoContext& ctx, int64_t start, int64_t end) {
    refBases.clear();
    refStart = refEnd = 0;
    if (end <= start) return;
    static Timer* timer = Timer::get("uc_fetch_ref");
    ScopedTimer st(timer);
    const char* contig = ctx.contig ? ctx.contig->name : nullptr;
    if (!ctx.reference || !contig) throw RuntimeError(err_msg("%s: Missing reference\n", algoName.c_str()));
    const int64_t from = start < 10 ? 0 : start - 10;
    const int64_t to = end + 10;
    refBases.resize((size_t)(to - from));
    const int n = ctx.reference->fetch(contig, (Locus)from, (Locus)to, refBases.data());
    if (n < 0) {
        refBases.clear();
        throw RuntimeError(err_msg("%s: Failed to fetch %s:%ld-%ld from reference %s\n", algoName.c_str(),
                                   contig, (long)from + 1, (long)to, ctx.reference->path.c_str()));
    }
    refBases.resize((size_t)n);
    refStart = from;
    refEnd = from + n;
}

// ---------------------------------------------------------------------------
// Families

// The state one task of consensusClusters keeps over its clusters, merged
// into the caller's at its end.
struct UmiContext::FamilyWork {
    const UmiFamilyConsensus& modes;
    Locus windowLow, windowEnd;
    bool consensus;
    const char* prefix;
    UmiOutputQueue local;
    std::vector<const Read*> copied;
    UmiConsensusStats stats;
};

template <class Cluster>
void UmiContext::consensusClusters(const std::vector<Cluster>& clusters, size_t begin, size_t end,
                                   Locus windowLow, Locus intervalStart, Locus windowEnd, UmiOutputQueue& out,
                                   std::mutex& lock) {
    const UmiFamilyConsensus modes(params, caller.get(), duplexCaller.get(), models, algoName);
    FamilyWork w{modes, windowLow, windowEnd, consensusMode(), barcodeModel ? "UMI-" : "CSS-", {}, {}, {}};
    std::vector<Cluster> families;
    std::deque<TagMatch> matches;
    for (size_t c = begin; c < end; ++c) {
        const Cluster& cluster = clusters[c];
        if (cluster.reads.empty()) continue;
        // Scores choose the representative of plain mode only.
        std::unordered_map<const Read*, int32_t> score;
        if (!w.consensus)
            for (size_t i = 0; i < cluster.reads.size(); ++i)
                score[firstReadOf(cluster.reads[i])] = cluster.scores[i];
        families.clear();
        matches.clear();
        if (!barcodeModel) {
            families.push_back(cluster);
        } else {
            splitCluster(*barcodeModel, cluster, families, &matches);
            for (const TagMatch& m : matches) {
                if (!m.read || !inWindow(m.read->pos, intervalStart, windowEnd)) continue;
                if (m.dist >= 1 && m.dist <= 4) ++w.stats.necc[m.dist - 1];
                if (debugTagMatch()) fputs(m.message, stderr);
            }
        }
        for (Cluster& f : families) consensusFamily(f, score, w);
    }
    std::lock_guard<std::mutex> g(lock);
    for (UmiRecord& b : w.local) out.push_back(std::move(b));
    stats += w.stats;
}

void UmiContext::consensusFamily(PairedReadCluster& f, const std::unordered_map<const Read*, int32_t>& score,
                                 FamilyWork& w) {
    // Without consensus the best pair first: highest score, then
    // name, first of pair first, so the family's representative never
    // depends on the input order; with consensus by name alone.
    std::vector<size_t> order(f.reads.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto scoreOf = [&](size_t i) {
        auto it = score.find(f.reads[i].first);
        return it == score.end() ? 0 : it->second;
    };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int32_t sa = scoreOf(a), sb = scoreOf(b);
        if (!w.consensus && sa != sb) return sa > sb;
        return compareByName(f.reads[a].first, f.reads[b].first) < 0;
    });
    std::vector<std::pair<const Read*, const Read*>> reads;
    std::vector<int32_t> scores;
    for (size_t i : order) {
        reads.push_back(f.reads[i]);
        scores.push_back(scoreOf(i));
    }
    f.reads.swap(reads);
    f.scores.swap(scores);
    const std::string name =
        skipGroupIndex() ? w.prefix + f.key : w.prefix + f.key + "-" + f.reads.front().first->name;
    std::string debugLines;
    if (debugText()) {
        appendLine(debugLines, "cluster %s%s %d (%ld):\n", w.prefix, f.key.c_str(), f.id,
                   (long)f.reads.size());
        for (const auto& e : f.reads)
            appendLine(debugLines, "%s\t%d\t%d\t%s\t%d\t%d\t%s\n", e.first->name, (int)e.first->pos,
                       e.first->flag, e.first->getCigarString().c_str(), e.second ? (int)e.second->pos : -1,
                       e.second ? e.second->flag : 0, e.second ? e.second->getCigarString().c_str() : "");
    }
    UmiConsensusStats familyStats;
    familyStats.groupSizeHistogram[(int32_t)f.reads.size()] += 1;
    FamilyRecords records;
    w.copied.clear();
    if (f.reads.size() >= (size_t)params.min_reads) {
        if (duplexCaller)
            w.modes.duplexPair(f, name, records.list, familyStats, skipOverlapConsensus());
        else
            w.modes.pairFamily(f, name, records.list, &w.copied, familyStats, skipOverlapConsensus());
        if (polishSoftClips && !refBases.empty())
            for (bam1_t* b : records.list)
                polish_soft_clip(b, refBases.data(), refStart, refEnd, polishSoftClips);
        if (records.list.size() == 1) {
            bam1_t* b = records.list.front();
            b->core.flag &= 0xFB14;
            // No mate: SAM's "unavailable" position, as samtools
            // fixmate writes it (0 would name the first base).
            b->core.mtid = -1;
            b->core.mpos = -1;
            b->core.isize = 0;
            deleteTag(b, "MC");
        } else if (records.list.size() == 2 && w.consensus) {
            const auto& e = f.reads.front();
            records.list[0]->core.flag =
                (uint16_t)((records.list[0]->core.flag & 0xFB3F) | (e.first->flag & 0xC0));
            records.list[1]->core.flag =
                (uint16_t)((records.list[1]->core.flag & 0xFB3F) | (e.second ? e.second->flag & 0xC0 : 0));
            bam1_t* two[2] = {records.list[0], records.list[1]};
            fix_mate_info(two, 2);
        }
        if (debugText() && !records.list.empty()) {
            const bam1_t* a = records.list.front();
            if (records.list.size() == 2) {
                const bam1_t* b = records.list[1];
                appendLine(debugLines, "+%s\t%d\t%d\t%s\t%d\t%d\t%s\n", bam_rec_name(a), (int)a->core.pos,
                           a->core.flag, bam_cigar_string(a).c_str(), (int)b->core.pos, b->core.flag,
                           bam_cigar_string(b).c_str());
            } else {
                appendLine(debugLines, "+%s\t%d\t%d\t%s\n", bam_rec_name(a), (int)a->core.pos, a->core.flag,
                           bam_cigar_string(a).c_str());
            }
        }
    }
    FamilyOutput fo{w.local, w.copied, w.windowLow, w.windowEnd, w.consensus, rmdup, f.key};
    fo.records(records.list);
    for (const auto& e : f.reads) {
        fo.read(e.first);
        fo.read(e.second);
    }
    // Counted once, by the window that writes the family's first
    // read, even when the family was too small for a record of its
    // own; the windows that write its other reads pass it over.
    const Read* head = f.reads.front().first ? f.reads.front().first : f.reads.front().second;
    if (head && inWindow(head->pos, w.windowLow, w.windowEnd)) w.stats += familyStats;
    if (fo.wrote && !debugLines.empty()) fprintf(stderr, "%s\n", debugLines.c_str());
}

void UmiContext::consensusFamily(SingleReadCluster& f, const std::unordered_map<const Read*, int32_t>& score,
                                 FamilyWork& w) {
    auto scoreOf = [&](const Read* r) {
        auto it = score.find(r);
        return it == score.end() ? 0 : it->second;
    };
    std::sort(f.reads.begin(), f.reads.end(), [&](const Read* a, const Read* b) {
        const int32_t sa = scoreOf(a), sb = scoreOf(b);
        if (!w.consensus && sa != sb) return sa > sb;
        return compareByName(a, b) < 0;
    });
    const std::string name =
        skipGroupIndex() ? w.prefix + f.key : w.prefix + f.key + "-" + f.reads.front()->name;
    std::string debugLines;
    if (debugText()) {
        appendLine(debugLines, "cluster %s%s %d (%ld):\n", w.prefix, f.key.c_str(), f.id,
                   (long)f.reads.size());
        for (const Read* r : f.reads)
            appendLine(debugLines, "%s\t%d\t%d\t%s\n", r->name, (int)r->pos, r->flag,
                       r->getCigarString().c_str());
    }
    UmiConsensusStats familyStats;
    // A pair end alone counts its molecule once, by its first read.
    if (!(f.reads.front()->flag & 0x80)) familyStats.groupSizeHistogram[(int32_t)f.reads.size()] += 1;
    FamilyRecords records;
    w.copied.clear();
    if (f.reads.size() >= (size_t)params.min_reads) {
        if (duplexCaller)
            w.modes.duplexSingle(f, name, records.list, familyStats);
        else
            w.modes.singleFamily(f, name, records.list, &w.copied, familyStats);
        if (polishSoftClips && !refBases.empty())
            for (bam1_t* b : records.list)
                polish_soft_clip(b, refBases.data(), refStart, refEnd, polishSoftClips);
        if (records.list.size() == 1 && (records.list.front()->core.flag & 0x1) && w.consensus) {
            bam1_t* b = records.list.front();
            b->core.flag = (uint16_t)((b->core.flag & 0xFB3F) | (f.reads.front()->flag & 0xC0));
        }
        if (debugText() && records.list.size() == 1) {
            const bam1_t* a = records.list.front();
            appendLine(debugLines, "+%s\t%d\t%d\t%s\n", bam_rec_name(a), (int)a->core.pos, a->core.flag,
                       bam_cigar_string(a).c_str());
        }
    }
    FamilyOutput fo{w.local, w.copied, w.windowLow, w.windowEnd, w.consensus, rmdup, f.key};
    fo.records(records.list);
    for (const Read* r : f.reads) fo.read(r);
    if (inWindow(f.reads.front()->pos, w.windowLow, w.windowEnd)) w.stats += familyStats;
    if (fo.wrote && !debugLines.empty()) fprintf(stderr, "%s\n", debugLines.c_str());
}

void UmiContext::consensusOnePair(const std::vector<PairedReadCluster>& pcs, size_t begin, size_t end,
                                  Locus windowLow, Locus intervalStart, Locus windowEnd, UmiOutputQueue& out,
                                  std::mutex& lock) {
    consensusClusters(pcs, begin, end, windowLow, intervalStart, windowEnd, out, lock);
}

void UmiContext::consensusOneSingle(const std::vector<SingleReadCluster>& scs, size_t begin, size_t end,
                                    Locus windowLow, Locus intervalStart, Locus windowEnd,
                                    UmiOutputQueue& out, std::mutex& lock) {
    consensusClusters(scs, begin, end, windowLow, intervalStart, windowEnd, out, lock);
}

void UmiContext::consensusAll(const std::vector<PairedReadCluster>& pcs,
                              const std::vector<SingleReadCluster>& scs, Locus windowLow, Locus intervalStart,
                              Locus windowEnd, UmiOutputQueue& out, thread_coop* coop) {
    std::mutex lock;
    TaskGroup tasks(coop);
    size_t pairReads = 0, singleReads = 0;
    for (const auto& c : pcs) pairReads += c.reads.size();
    for (const auto& c : scs) singleReads += c.reads.size();
    const bool pairTasks = coop && pairReads > kUmiTaskReads,
               singleTask = coop && singleReads > kUmiTaskReads;
    if (pairTasks) {
        size_t start = 0, count = 0;
        for (size_t i = 0; i < pcs.size(); ++i) {
            count += 2 * pcs[i].reads.size();
            if (count < kUmiTaskReads && i + 1 < pcs.size()) continue;
            tasks.submit([this, &pcs, start, i, windowLow, intervalStart, windowEnd, &out, &lock] {
                consensusOnePair(pcs, start, i + 1, windowLow, intervalStart, windowEnd, out, lock);
            });
            start = i + 1;
            count = 0;
        }
    }
    if (singleTask)
        tasks.submit([this, &scs, windowLow, intervalStart, windowEnd, &out, &lock] {
            consensusOneSingle(scs, 0, scs.size(), windowLow, intervalStart, windowEnd, out, lock);
        });
    if (whileTasksRun) whileTasksRun();
    // The records' order in `out` does not matter: the engine sorts them.
    if (!pairTasks) consensusOnePair(pcs, 0, pcs.size(), windowLow, intervalStart, windowEnd, out, lock);
    if (!singleTask) consensusOneSingle(scs, 0, scs.size(), windowLow, intervalStart, windowEnd, out, lock);
    tasks.finish();
}

} // namespace quiravel
