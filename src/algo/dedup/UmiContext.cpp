#include "algo/dedup/UmiContext.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "algo/Algo.h"
#include "algo/OptionParser.h"
#include "algo/dedup/DedupImpl.h"
#include "algo/umi/DatumWithReads.h"
#include "algo/umi/ErrorModel.h"
#include "algo/umi/FamilyObservations.h"
#include "algo/umi/LocusAlleleCount.h"
#include "algo/umi/LocusDepthCount.h"
#include "algo/umi/MutationRateFit.h"
#include "algo/umi/SoftClipPolish.h"
#include "algo/umi/UMIBaseErrorModelByBigData.h"
#include "algo/umi/UMIConsensusCaller.h"
#include "algo/umi/UMIErrorModel.h"
#include "algo/umi/UMIIndelErrorModelByBigData.h"
#include "algo/umi/UmiRecords.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/base64.h"
#include "base/thread_coop.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/io/TempFiles.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadPairs.h"
#include "readdata/vcf/VCFHeader.h"

namespace quiravel {

namespace {

// The work of one window is cut into tasks of about this many reads.
constexpr size_t kTaskReads = 2000;

// Tasks of one step on the task queue. They hold references into the
// caller's frame, so the group waits for all of them however it is left;
// finish() then rethrows the first stored failure, in submission order.
class TaskGroup {
public:
    explicit TaskGroup(thread_coop* coop) : coop_(coop) {}
    ~TaskGroup() {
        for (auto& t : tasks_)
            if (t.valid()) coop_->wait(t);
    }
    void submit(std::function<void()> f) { tasks_.push_back(coop_->submit(std::move(f))); }
    void finish() {
        for (auto& t : tasks_) coop_->wait(t);
        for (auto& t : tasks_) t.get();
    }

private:
    thread_coop* coop_;
    std::vector<std::future<void>> tasks_;
};

bool skipGroupIndex() {
    static const bool on = Env::getInt("skip_group_index", 0) != 0;
    return on;
}

bool debugTagMatch() {
    static const bool on = Env::isSet("debug_tag_match");
    return on;
}

// The depth a training position needs; 0 keeps the default of the mode.
int32_t modelLocusMinDepth() {
    static const int32_t v = Env::getInt("model_locus_min_depth", 0);
    return v;
}

// The stretches that training reads: positions covered by at least minDepth
// reads, minRun or more in a row, looked for within margin bases of a step.
struct TrainingStretch {
    int64_t minDepth, margin, minRun;
};
TrainingStretch trainingStretch(bool tagged) {
    return {modelLocusMinDepth() > 0 ? modelLocusMinDepth()
            : tagged                 ? 1000
                                     : 600,
            tagged ? 49 : 9, tagged ? 50 : 10};
}

bool modelCombineOverlap() {
    static const bool on = Env::getInt("model_combine_overlap", 0) != 0;
    return on;
}

bool skipOverlapConsensus() {
    static const bool on = Env::isSet("skip_overlap_consensus");
    return on;
}

// Frees the records a family made when it stops half-way.
struct FamilyRecords {
    BamQueue list;
    ~FamilyRecords() {
        for (bam1_t* b : list) bam_record_free(b);
    }
};

BamRecordPtr copyOf(const Read& r) {
    BamRecordPtr b(bam_record_alloc());
    if (!b || r.toBam(b.get()) < 0) throw RuntimeError("UMI: out of memory\n");
    return b;
}

void setStringTag(bam1_t* b, const char* tag, const std::string& value) {
    if (bam_tag_update(b, tag, 'Z', (int)value.size() + 1, reinterpret_cast<const uint8_t*>(value.c_str())) <
        0)
        throw RuntimeError("UMI: out of memory\n");
}

void deleteTag(bam1_t* b, const char* tag) {
    if (uint8_t* s = bam_tag_find(b, tag)) bam_tag_delete(b, s);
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

// ---------------------------------------------------------------------------
// Statistics

UmiConsensusStats& UmiConsensusStats::operator+=(const UmiConsensusStats& o) {
    nobs += o.nobs;
    nsub += o.nsub;
    nins += o.nins;
    ndel += o.ndel;
    duplexNobs += o.duplexNobs;
    duplexNsub += o.duplexNsub;
    duplexNins += o.duplexNins;
    duplexNdel += o.duplexNdel;
    for (const auto& kv : o.groupSizeHistogram) groupSizeHistogram[kv.first] += kv.second;
    for (const auto& kv : o.duplexHistogram) duplexHistogram[kv.first] += kv.second;
    for (int i = 0; i < 4; ++i) necc[i] += o.necc[i];
    return *this;
}

void UmiConsensusStats::print(FILE* out) const {
    if (!groupSizeHistogram.empty()) {
        fprintf(out, "group size histogram:\n");
        for (const auto& kv : groupSizeHistogram) fprintf(out, "%d\t%ld\n", kv.first, (long)kv.second);
    }
    if (!duplexHistogram.empty()) {
        fprintf(out, "duplex stat:\n");
        for (const auto& kv : duplexHistogram) fprintf(out, "%d\t%ld\n", kv.first, (long)kv.second);
    }
    auto rates = [](const char* what, int64_t n, int64_t s, int64_t i, int64_t d) {
        if (n == 0) return;
        fprintf(stderr, "%s nobs %ld nsub %ld sub rate %g", what, (long)n, (long)s, (double)s / (double)n);
        if (i || d)
            fprintf(stderr, " nins %ld ins rate %g ndel %ld del rate %g", (long)i, (double)i / (double)n,
                    (long)d, (double)d / (double)n);
        fprintf(stderr, "\n");
    };
    rates("consensus stat:", nobs, nsub, nins, ndel);
    rates("duplex consensus stat:", duplexNobs, duplexNsub, duplexNins, duplexNdel);
    if (necc[0] + necc[1] + necc[2] + necc[3] != 0)
        for (int k = 0; k < 4; ++k)
            if (necc[k]) fprintf(stderr, "necc[%d] = %ld\n", k + 1, (long)necc[k]);
}

// ---------------------------------------------------------------------------
// Settings

UmiOptions UmiOptions::parse(const std::string& owner, const std::string& where,
                             const std::map<std::string, std::string>& items) {
    UmiOptions o;
    const std::string who = where.empty() ? owner : owner + ": " + where;
    auto number = [&](const char* key, long min, long max, int32_t& to) {
        auto it = items.find(key);
        if (it != items.end()) to = decimalOptionValue(who, key, it->second.c_str(), min, max);
    };
    auto tag = [&](const char* key, std::string& to) {
        auto it = items.find(key);
        if (it == items.end()) return;
        if (it->second.size() != 2 || !isalpha((unsigned char)it->second[0]) ||
            !isalnum((unsigned char)it->second[1]))
            throw InvalidArgument(err_msg("%s: Invalid %s value %s: a tag name is two characters\n",
                                          who.c_str(), key, it->second.c_str()));
        to = it->second;
    };
    tag("umi_tag", o.umiTag);
    tag("umi_group_size_tag", o.groupSizeTag);
    number("umi_ecc_dist", 0, INT_MAX, o.eccDistance);
    number("umi_min_reads", 1, INT_MAX, o.minReads);
    number("umi_min_base_qual", 0, 255, o.minBaseQual);
    number("umi_polish_sc", 0, INT_MAX, o.polishSoftClips);
    number("umi_err_model_mode", 1, 3, o.errModelMode);
    return o;
}

// ---------------------------------------------------------------------------
// Context

UmiContext::UmiContext(const ReadFileHeader* header) : header(header) {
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

bool UmiContext::hasConsensusModels(const VCFHeader& h) {
    size_t at = 0;
    return h.getLine("consensus_mod_1", at) != nullptr;
}

void UmiContext::checkModelLines(const VCFHeader& h, const std::string& scoreFile,
                                 const std::string& algoName) {
    // A damaged key would drop its model, or consensus mode, without a word.
    std::set<int> seen;
    for (const std::string& line : h.meta) {
        if (line.compare(0, 13, "consensus_mod") != 0) continue;
        const std::string key = line.substr(0, line.find('='));
        if (key.size() != 15 || key.compare(0, 14, "consensus_mod_") != 0 || key[14] < '1' || key[14] > '4')
            throw InvalidArgument(err_msg("%s: %s: the header line %s is none of consensus_mod_1 to 4\n",
                                          algoName.c_str(), scoreFile.c_str(), key.c_str()));
        if (!seen.insert(key[14] - '0').second)
            throw InvalidArgument(err_msg("%s: %s: a second %s header line\n", algoName.c_str(),
                                          scoreFile.c_str(), key.c_str()));
    }
    // Training writes the indel and duplex models only beside the base
    // model, and the duplex indel model only beside the indel model.
    const int needs[5] = {0, 0, 1, 1, 2};
    for (int n : seen)
        if (needs[n] && !seen.count(needs[n]))
            throw InvalidArgument(err_msg("%s: %s: consensus_mod_%d without consensus_mod_%d\n",
                                          algoName.c_str(), scoreFile.c_str(), n, needs[n]));
}

void UmiContext::loadModels(const VCFHeader& h, const std::string& scoreFile) {
    std::shared_ptr<UMI_MODEL::UMIErrorModel>* slots[4] = {&baseModel, &indelModel, &duplexBaseModel,
                                                           &duplexIndelModel};
    for (int n = 1; n <= 4; ++n) {
        const std::string key = "consensus_mod_" + std::to_string(n);
        size_t at = 0;
        const char* value = h.getLine(key.c_str(), at);
        if (!value) continue;
        const std::string where = scoreFile + ": " + key;
        std::vector<unsigned char> bytes;
        const long decoded = base64Decode(value, bytes);
        if (decoded <= 0)
            throw InvalidArgument(err_msg("%s: %s is not a base64 model\n", algoName.c_str(), where.c_str()));
        // Only the decoded bytes: the buffer is longer than they are.
        std::istringstream in(std::string(bytes.begin(), bytes.begin() + decoded));
        std::unique_ptr<UMI_MODEL::UMIErrorModel> m(
            UMI_MODEL::loadErrorModel(params.model, in, where.c_str()));
        // The kind and the dimensions recorded in the model give its size:
        // bytes beyond it are a damaged or joined line.
        const std::streamoff used = in.tellg();
        if (used != static_cast<std::streamoff>(decoded))
            throw InvalidArgument(err_msg("%s: %s holds %ld bytes where its model takes %ld\n",
                                          algoName.c_str(), where.c_str(), decoded, static_cast<long>(used)));
        const bool base = n % 2 == 1;
        const bool right = base ? dynamic_cast<UMI_MODEL::UMIBaseErrorModel*>(m.get()) != nullptr
                                : dynamic_cast<UMI_MODEL::UMIIndelErrorModel*>(m.get()) != nullptr;
        if (!right)
            throw InvalidArgument(err_msg("%s: %s holds no %s error model\n", algoName.c_str(), where.c_str(),
                                          base ? "base" : "indel"));
        // A fit without data writes no entry, so an empty model here was
        // not written by a training run.
        if (m->empty())
            throw InvalidArgument(err_msg("%s: %s holds an empty model\n", algoName.c_str(), where.c_str()));
        slots[n - 1]->reset(m.release());
    }
    init();
}

void UmiContext::init() {
    params.debug = debug;
    params.model.debug = debug;
    params.init();
    params.duplex = 0;
    caller.reset();
    duplexCaller.reset();
    if (!baseModel) duplexBaseModel.reset();
    if (!indelModel) duplexIndelModel.reset();
    if (duplexBaseModel && !params.umi_tag.empty()) {
        duplexParams = params;
        duplexParams.duplex = 0;
        duplexParams.pre_umi_error_rate = 255;
        duplexParams.pre_umi_insertion_rate = 255;
        duplexParams.pre_umi_deletion_rate = 255;
        duplexParams.init();
        duplexCaller = std::make_shared<UMIConsensusCaller>(&duplexParams, duplexBaseModel.get(),
                                                            duplexIndelModel.get());
        params.duplex = 1;
        // The error between the strands bounds what one strand can tell:
        // it becomes the single-strand callers' pre-UMI error.
        if (auto* em = dynamic_cast<const UMI_MODEL::SimpleBaseErrorModelWithLookupTable*>(
                duplexBaseModel->getErrorModel(2, 0)))
            if (em->error_rate > 0)
                params.pre_umi_error_rate = (int32_t)std::nearbyint(-10 * std::log10(em->error_rate));
        if (duplexIndelModel)
            if (auto* im =
                    dynamic_cast<const UMI_MODEL::IndelErrorModel*>(duplexIndelModel->getErrorModel(2, 0))) {
                const double pi = im->statePrior(1, 1), pd = im->statePrior(-1, 1);
                if (pi > 0) params.pre_umi_insertion_rate = (int32_t)std::nearbyint(-10 * std::log10(pi));
                if (pd > 0) params.pre_umi_deletion_rate = (int32_t)std::nearbyint(-10 * std::log10(pd));
            }
        params.init();
    } else if (params.umi_tag.empty()) {
        duplexBaseModel.reset();
        duplexIndelModel.reset();
    }
    // Built after the duplex settings, which bound its qualities.
    if (baseModel) caller = std::make_shared<UMIConsensusCaller>(&params, baseModel.get(), indelModel.get());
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
    c->baseModel = baseModel;
    c->indelModel = indelModel;
    c->duplexBaseModel = duplexBaseModel;
    c->duplexIndelModel = duplexIndelModel;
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
// Training

std::unique_ptr<UMI_MODEL::LocusAlleleCount>
UmiContext::selectTrainingLoci(int64_t s, int64_t e, const std::vector<const Read*>& reads,
                               thread_coop* coop) {
    const bool tagged = barcodeModel != nullptr;
    const TrainingStretch rule = trainingStretch(tagged);
    const int64_t minDepth = rule.minDepth, margin = rule.margin, minRun = rule.minRun;
    const int64_t ps = std::max<int64_t>(0, s - margin), pe = e + margin;
    std::vector<const Read*> cand;
    for (const Read* r : reads)
        if ((int64_t)r->pos < pe && (int64_t)r->end > ps) cand.push_back(r);
    if (cand.empty() || (int64_t)cand.size() < minDepth) return nullptr;
    // The region from the contig index itself: a name holding ':' (as HLA
    // contigs do) never passes through region text.
    UMI_MODEL::TidInterval region;
    region.tid = cand.front()->tid;
    region.start = ps;
    region.end = pe;
    const std::vector<UMI_MODEL::TidInterval> regions{region};
    const int32_t mode = params.model.err_model_mode & 3;
    UMI_MODEL::LocusDepthCount depth(regions, mode);
    int64_t hist[256] = {0};
    auto accumulate = [&cand](size_t from, size_t to, UMI_MODEL::LocusDepthCount& d, int64_t* h) {
        for (size_t i = from; i < to; ++i) {
            const Read* r = cand[i];
            d.visit(r);
            if (r->quals)
                for (int k = 0; k < r->len; ++k) ++h[r->quals[k]];
        }
    };
    {
        static Timer* t = Timer::get("LocusDepthCount::accum");
        ScopedTimer st(t);
        if (!coop || cand.size() <= kTaskReads) {
            accumulate(0, cand.size(), depth, hist);
        } else {
            // Counts add up in any order: each task counts a chunk apart.
            std::mutex lock;
            TaskGroup tasks(coop);
            for (size_t from = 0; from < cand.size(); from += kTaskReads)
                tasks.submit([&, from] {
                    UMI_MODEL::LocusDepthCount mine(regions, mode);
                    int64_t h[256] = {0};
                    accumulate(from, std::min(from + kTaskReads, cand.size()), mine, h);
                    std::lock_guard<std::mutex> g(lock);
                    depth += mine;
                    for (int q = 0; q < 256; ++q) hist[q] += h[q];
                });
            tasks.finish();
        }
    }
    std::vector<bool> sites;
    bool any = false;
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
            const size_t base = sites.size();
            sites.resize(base + (i - a) + (i < d.size() ? 1 : 0), false);
            if (rb - ra >= minRun)
                for (int64_t p = std::max(ra, s); p < std::min(rb, e); ++p) {
                    sites[base + (size_t)(p - ra)] = true;
                    any = true;
                }
            a = i + 1;
        }
    }
    if (!any) return nullptr;
    auto counts = std::make_unique<UMI_MODEL::LocusAlleleCount>(regions);
    depth.selectSites(sites, *counts);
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
    params.model.err_model_train_min_base_qual = std::max(q, 25);
    return counts;
}

void UmiContext::collectTrainingData(const std::vector<PairedReadCluster>& pcs,
                                     const std::vector<SingleReadCluster>& scs,
                                     UMI_MODEL::LocusAlleleCount& into, thread_coop* coop) {
    std::vector<std::vector<const Read*>> datums;
    auto addDatum = [&](std::vector<const Read*> reads) {
        if (reads.size() >= 2 && !(reads.front()->flag & 0x4)) datums.push_back(std::move(reads));
    };
    std::vector<PairedReadCluster> pf;
    for (const PairedReadCluster& c : pcs) {
        if (c.reads.size() < 2) continue;
        pf.clear();
        if (barcodeModel)
            barcodeModel->splitPairedCluster(c, pf, nullptr);
        else
            pf.push_back(c);
        for (const PairedReadCluster& f : pf) {
            bool overlap = false;
            for (const auto& e : f.reads)
                if (e.first && e.second && reads_overlap(*e.first, *e.second)) overlap = true;
            if (overlap && modelCombineOverlap()) {
                if (f.reads.size() < 2) continue;
                std::vector<const Read*> all;
                for (const auto& e : f.reads) {
                    if (e.first) all.push_back(e.first);
                    if (e.second) all.push_back(e.second);
                }
                datums.push_back(std::move(all));
                continue;
            }
            std::vector<const Read*> a, b;
            for (const auto& e : f.reads) {
                if (e.first) a.push_back(e.first);
                if (e.second) b.push_back(e.second);
            }
            addDatum(std::move(a));
            addDatum(std::move(b));
        }
    }
    std::vector<SingleReadCluster> sf;
    for (const SingleReadCluster& c : scs) {
        if (c.reads.size() < 2) continue;
        sf.clear();
        if (barcodeModel)
            barcodeModel->splitSingleCluster(c, sf, nullptr);
        else
            sf.push_back(c);
        for (const SingleReadCluster& f : sf)
            addDatum(std::vector<const Read*>(f.reads.begin(), f.reads.end()));
    }
    if (datums.empty()) return;
    const UMIModelParam& mp = params.model;
    UMI_MODEL::UMIBaseErrorModelByBigData baseCollect(mp);
    UMI_MODEL::UMIIndelErrorModelByBigData indelCollect(mp);
    size_t total = 0;
    for (const auto& d : datums) total += d.size();
    if (!coop || total <= kTaskReads) {
        accumulateTrainingData(datums, 0, datums.size(), baseCollect, indelCollect, into);
        return;
    }
    // Each task collects into its own copy of a zeroed template (the same
    // positions and sites as `into`), made before any task runs, and adds it
    // in at its end under the lock; the counts are integers, so they add up
    // to the same in any order. Copying `into` itself would read it while
    // another task adds into it.
    UMI_MODEL::LocusAlleleCount zero(into);
    zero.reset();
    std::mutex lock;
    TaskGroup tasks(coop);
    size_t start = 0, count = 0;
    for (size_t i = 0; i < datums.size(); ++i) {
        count += datums[i].size();
        if (count < kTaskReads && i + 1 < datums.size()) continue;
        tasks.submit([&, start, i] {
            UMI_MODEL::LocusAlleleCount mine(zero);
            accumulateTrainingData(datums, start, i + 1, baseCollect, indelCollect, mine);
            std::lock_guard<std::mutex> g(lock);
            into += mine;
        });
        start = i + 1;
        count = 0;
    }
    tasks.finish();
}

void UmiContext::accumulateTrainingData(const std::vector<std::vector<const Read*>>& datums, size_t begin,
                                        size_t end, const UMI_MODEL::UMIErrorModel& baseCollect,
                                        const UMI_MODEL::UMIErrorModel& indelCollect,
                                        UMI_MODEL::LocusAlleleCount& into) const {
    const UMIModelParam& mp = params.model;
    const bool duplex = duplexUmis();
    for (size_t k = begin; k < end; ++k) {
        const std::vector<const Read*>& reads = datums[k];
        UMI_MODEL::UMIErrorModel::DatumWithReads d;
        d.init(mp, reads);
        d.prepare();
        // Duplex UMIs: the reads of each strand, on the family's one
        // alignment, so that the strands' consensus can be compared
        // position by position; reads of another digit are left out.
        std::vector<const Read*> sr[2];
        std::vector<std::pair<int, int>> sc[2];
        if (duplex) {
            for (size_t i = 0; i < d.reads.size(); ++i) {
                const BAMRead* br = dynamic_cast<const BAMRead*>(d.reads[i]);
                const int t = br ? tag_trailing_digit(*br, params.umi_tag.c_str()) : -1;
                if (t != 0 && t != 1) continue;
                sr[t].push_back(d.reads[i]);
                sc[t].push_back(i < d.clips.size() ? d.clips[i] : std::make_pair(0, 0));
            }
            if (sr[0].empty() && sr[1].empty()) continue;
        }
        const bool both = duplex && !sr[0].empty() && !sr[1].empty();
        std::unique_ptr<UMI_MODEL::RepAwareErrorModel> m;
        if (mp.err_model_mode & 1) {
            m.reset(baseCollect.createRepAwareModel(nullptr, d));
            auto run = [&](const std::vector<const Read*>& rs, const std::vector<std::pair<int, int>>& cl) {
                UMI_MODEL::collect_family_base_data(*m, mp.err_model_train_min_base_qual, rs, nullptr, cl,
                                                    d.start, d.end, d.consensus_length, d.rawCigar,
                                                    d.consensus_cigar, nullptr, nullptr, &into, true);
            };
            if (both) {
                into.duplexCount.collecting = 1;
                run(sr[0], sc[0]);
                run(sr[1], sc[1]);
                into.duplexCount.collecting = 0;
            } else {
                run(d.reads, d.clips);
            }
        }
        if (mp.err_model_mode & 2) {
            m.reset(indelCollect.createRepAwareModel(nullptr, d));
            auto run = [&](const std::vector<const Read*>& rs, const std::vector<std::pair<int, int>>& cl) {
                UMI_MODEL::collect_family_indel_data(*m, rs, nullptr, cl, d.start, d.end, d.consensus_length,
                                                     d.rawCigar, d.consensus_cigar, nullptr, nullptr, &into,
                                                     true);
            };
            if (both) {
                into.duplexCount.collecting = 1;
                run(sr[0], sc[0]);
                run(sr[1], sc[1]);
                into.duplexCount.collecting = 0;
            } else {
                run(d.reads, d.clips);
            }
        }
    }
}

void UmiContext::collectWindow(int64_t start, int64_t end, const std::vector<const Read*>& reads,
                               const LibraryTable& libraries, thread_coop* coop) {
    if (!alleleCounts || reads.empty()) return;
    std::unique_ptr<UMI_MODEL::LocusAlleleCount> step = selectTrainingLoci(start, end, reads, coop);
    if (!step) return;
    if (barcodeModel)
        if (const BAMRead* first = dynamic_cast<const BAMRead*>(reads.front()))
            barcodeModel->detectTagForm(*first, "LocusCollector");
    std::list<Read*> candidates, pairList;
    for (const Read* r : reads) candidates.push_back(const_cast<Read*>(r));
    {
        static Timer* t = Timer::get("find_pairEnds");
        ScopedTimer st(t);
        extractReadPairs(candidates, pairList, 0x900);
    }
    std::vector<PairInfo> pairs;
    for (auto it = pairList.begin(); it != pairList.end();) {
        const Read* a = *it++;
        const Read* b = *it++;
        const int32_t pa = fivePrimePos(*a, true), pb = fivePrimePos(*b, true);
        const Read* first = pb < pa || (a->flag & 0x4) ? b : a;
        const Read* second = first == a ? b : a;
        PairInfo p;
        p.library = libraries.of(*a);
        p.pos1 = first == a ? pa : pb;
        p.pos2 = first == a ? pb : pa;
        p.read1 = first;
        p.read2 = second;
        p.orientation = (uint8_t)(((first->flag & 0x10) ? 1 : 0) + ((second->flag & 0x10) ? 2 : 0));
        p.umiMapped = (uint8_t)(((first->flag & 0x4) ? 0 : 1) + ((second->flag & 0x4) ? 0 : 2));
        p.umiClass = (uint8_t)(first->flag & 0x40);
        if (duplexUmis()) setDuplexStrand(*this, p);
        if (p.orientation == 2 && p.pos2 > start && p.pos1 < end) pairs.push_back(p);
    }
    std::vector<SingleInfo> singles;
    for (const Read* r : candidates) {
        if (r->flag & 0x1) continue;
        SingleInfo si;
        si.library = libraries.of(*r);
        si.pos = fivePrimePos(*r, true);
        si.score = baseQualityScore(*r);
        si.reverse = (r->flag & 0x10) ? 1 : 0;
        si.umiMapped = (r->flag & 0x4) ? 0 : 1;
        si.umiClass = (uint8_t)(r->flag & 0x40);
        si.read = r;
        if (start <= si.pos && si.pos < end) singles.push_back(si);
    }
    std::sort(pairs.begin(), pairs.end(),
              [](const PairInfo& a, const PairInfo& b) { return pairInfoLess(a, b, true, true); });
    std::sort(singles.begin(), singles.end(),
              [](const SingleInfo& a, const SingleInfo& b) { return singleInfoLess(a, b, true, true); });
    static Timer* t = Timer::get("umi_model_collect_data");
    ScopedTimer st(t);
    std::vector<PairedReadCluster> pcs;
    std::vector<SingleReadCluster> scs;
    buildReadClusters(pairs, singles, pcs, scs);
    collectTrainingData(pcs, scs, *step, coop);
    *alleleCounts += *step;
}

void UmiContext::buildDuplexModels(const std::vector<double>* baseRates,
                                   const std::vector<double>* indelRates,
                                   std::unique_ptr<UMI_MODEL::UMIErrorModel>& db,
                                   std::unique_ptr<UMI_MODEL::UMIErrorModel>& di) const {
    const UMIModelParam& mp = params.model;
    const UMI_MODEL::DuplexCount& d = alleleCounts->duplexCount;
    auto rate = [](const std::vector<double>* v, int i) {
        if (!v || v->empty()) return 0.0;
        return i < (int)v->size() ? (*v)[(size_t)i] : v->back();
    };
    // The part of the strands' disagreement that errors shared by several
    // reads of one strand explain, by family size.
    auto correction = [&](const std::vector<double>* rates, bool report) {
        double c = 0;
        if (!rates || d.nBasePair == 0) return c;
        for (int i = 2; i <= 17; ++i) {
            const double w = (double)d.famSize[i - 2] / (double)d.nBasePair;
            if (report && params.debug)
                fprintf(stderr, "grpCnt[%d] = %ld w %g err %g\n", i - 2, (long)d.famSize[i - 2], w,
                        rate(rates, i));
            c += 2 * w * rate(rates, i);
        }
        return c;
    };
    if ((mp.err_model_mode & 1) && d.nBasePair > 0) {
        const double c = correction(baseRates, true);
        const double e = std::max(1e-9, 0.5 * (double)d.nBaseDiff / (double)d.nBasePair - c);
        fprintf(stderr, "duplex base cnt: nobs %ld nsub %ld err_rate %f correction -%f\n", (long)d.nBasePair,
                (long)d.nBaseDiff, e, c);
        auto m = std::make_unique<UMI_MODEL::UMIBaseErrorModel>(mp);
        const double r[1] = {e};
        m->setSingleModel(m->createErrorModel(r, 1));
        db = std::move(m);
    }
    if ((mp.err_model_mode & 2) && db && d.nIndelPair > 0) {
        const double c = correction(indelRates, false);
        const double e = std::max(1e-9, (double)(d.nIns + d.nDel) / (4.0 * (double)d.nIndelPair) - c);
        fprintf(stderr, "duplex indel cnt: nobs %ld nins %ld %f ndel %ld %f err_rate %f correction -%f\n",
                (long)d.nIndelPair, (long)d.nIns, (double)d.nIns / (double)d.nIndelPair, (long)d.nDel,
                (double)d.nDel / (double)d.nIndelPair, e, c);
        auto m = std::make_unique<UMI_MODEL::UMIIndelErrorModel>(mp);
        const double r[4] = {1e-10, 0.25, 1e-10, 0.25};
        m->setSingleModel(m->createErrorModel(r, 4));
        di = std::move(m);
    }
}

void UmiContext::fitModels(std::unique_ptr<UMI_MODEL::UMIErrorModel>& base,
                           std::unique_ptr<UMI_MODEL::UMIErrorModel>& indel,
                           std::unique_ptr<UMI_MODEL::UMIErrorModel>& duplexBase,
                           std::unique_ptr<UMI_MODEL::UMIErrorModel>& duplexIndel) const {
    const UMIModelParam& mp = params.model;
    if (mp.err_model_mode & 1) {
        auto b = std::make_unique<UMI_MODEL::UMIBaseErrorModelByBigData>(mp);
        UMI_MODEL::calc_mu_base(*b, *alleleCounts);
        base = std::move(b);
    }
    if (mp.err_model_mode & 2) {
        auto i = std::make_unique<UMI_MODEL::UMIIndelErrorModelByBigData>(mp);
        UMI_MODEL::calc_mu_indel(*i, *alleleCounts);
        indel = std::move(i);
    }
    if (duplexUmis()) {
        const std::vector<double>* baseRates = nullptr;
        const std::vector<double>* indelRates = nullptr;
        if (auto* b = dynamic_cast<UMI_MODEL::UMIBaseErrorModelByBigData*>(base.get()))
            if (!b->empty() && !b->mu.empty()) baseRates = &b->mu;
        if (auto* i = dynamic_cast<UMI_MODEL::UMIIndelErrorModelByBigData*>(indel.get()))
            if (!i->empty() && !i->mu.empty()) indelRates = &i->mu;
        buildDuplexModels(baseRates, indelRates, duplexBase, duplexIndel);
    }
}

void UmiContext::dumpModels(const std::string& prefix) {
    if (debug > 1) alleleCounts->dump(stderr, header);
    std::unique_ptr<UMI_MODEL::UMIErrorModel> models[4];
    fitModels(models[0], models[1], models[2], models[3]);
    static const char* const kDumps[4][2] = {{".base", "base"},
                                             {".indel", "indel"},
                                             {".duplex.base", "duplex base"},
                                             {".duplex.indel", "duplex indel"}};
    for (int n = 0; n < 4; ++n) {
        // A fit without data has nothing to save, as in the score file.
        if (!models[n] || models[n]->empty()) continue;
        const std::string path = prefix + kDumps[n][0];
        std::ofstream out(path, std::ios::binary);
        // A debugging aid: a dump that cannot be written is reported, removed, and the run goes on.
        if (!out || !models[n]->save(out) || !out.flush()) {
            fprintf(stderr, "%s: Failed to write to file %s\n", algoName.c_str(), path.c_str());
            out.close();
            std::remove(path.c_str());
            continue;
        }
        fprintf(stderr, "dump %s model to %s\n", kDumps[n][1], path.c_str());
    }
}

bool UmiContext::trainModels(VCFHeader& header) {
    if (!alleleCounts) return false;
    if (debug != 0) {
        // The dump's files are named after a new scratch file, removed again, so no other file is touched.
        const std::string stem = TempFiles::tempfile(dumpDir, "umi_models", 0);
        std::remove(stem.c_str());
        dumpModels(stem);
    }
    std::unique_ptr<UMI_MODEL::UMIErrorModel> base, indel, duplexBase, duplexIndel;
    fitModels(base, indel, duplexBase, duplexIndel);
    // The whole model file, in memory: an entry is written only for a
    // model the fit filled, and the indel model only beside a base model.
    auto entry = [&](int n, const UMI_MODEL::UMIErrorModel* m) {
        if (!m || m->empty()) return false;
        std::ostringstream out;
        if (!m->save(out) || out.str().empty())
            throw RuntimeError(err_msg("%s: Failed to store the %s error model\n", algoName.c_str(),
                                       n % 2 == 1 ? "base" : "indel"));
        const std::string bytes = out.str();
        header.add(("consensus_mod_" + std::to_string(n)).c_str(),
                   base64Encode(bytes.data(), bytes.size(), true).c_str());
        return true;
    };
    const bool ok1 = entry(1, base.get());
    const bool ok2 = ok1 && entry(2, indel.get());
    if (ok1) entry(3, duplexBase.get());
    if (ok2) entry(4, duplexIndel.get());
    if (!ok1) {
        fputs(trainingShortfall().c_str(), stderr);
        fprintf(stderr, "Not enought data. consensus mode is off!\n");
    }
    return ok1;
}

std::string UmiContext::trainingShortfall() const {
    const TrainingStretch rule = trainingStretch(barcodeModel != nullptr);
    long long sites = 0, families = 0;
    for (const auto& iv : alleleCounts->statsByInterval)
        for (const UMI_MODEL::AlleleCount& a : iv.second) {
            if (a.base.major < 0) continue;
            ++sites;
            for (int k = 1; k < 8; ++k) families += a.base.famCount[k];
        }
    char line[512];
    snprintf(
        line, sizeof line,
        "%s: UMI error-model training found %lld positions in stretches of %lld or more positions covered by "
        "%lld or more reads, with %lld families of two or more reads there; %s\n",
        algoName.c_str(), sites, (long long)rule.minRun, (long long)rule.minDepth, families,
        sites == 0 || families == 0 ? "the models need such families (model_locus_min_depth sets the depth)"
                                    : "the base error model could not be fitted from them");
    return line;
}

// ---------------------------------------------------------------------------
// Families

void UmiContext::consensusPairFamily(const PairedReadCluster& family, const std::string& name, BamQueue& out,
                                     std::vector<const Read*>* copied, UmiConsensusStats& stats,
                                     bool skipOverlap) const {
    const size_t k = out.size();
    if (caller) {
        bool overlap = false;
        for (const auto& e : family.reads)
            if (e.first && e.second && reads_overlap(*e.first, *e.second)) {
                overlap = true;
                break;
            }
        ReadArray a, b;
        const bool apart = skipOverlap || !overlap;
        for (const auto& e : family.reads) {
            if (apart) {
                if (e.first) a.push_back(e.first);
                if (e.second) b.push_back(e.second);
            } else {
                if (e.first) a.push_back(e.first);
                if (e.second) a.push_back(e.second);
            }
        }
        ConsensusStats cs;
        caller->callConsensus(name, family.start, family.end, a, nullptr, out, cs, nullptr);
        if (apart) caller->callConsensus(name, family.start, family.end, b, nullptr, out, cs, nullptr);
        stats.nobs += cs.weighted_observations;
        stats.nsub += cs.mismatches;
        stats.nins += cs.insertion_observations;
        stats.ndel += cs.deletion_observations;
    } else {
        const auto& first = family.reads.front();
        for (const Read* r : {first.first, first.second}) {
            if (!r) continue;
            if (copied) copied->push_back(r);
            out.push_back(copyOf(*r).release());
        }
    }
    const std::string size = std::to_string(family.reads.size());
    for (size_t i = k; i < out.size(); ++i) setStringTag(out[i], params.group_size_tag.c_str(), size);
}

void UmiContext::consensusSingleFamily(const SingleReadCluster& family, const std::string& name,
                                       BamQueue& out, std::vector<const Read*>* copied,
                                       UmiConsensusStats& stats) const {
    const size_t k = out.size();
    if (caller) {
        ConsensusStats cs;
        const ReadArray reads(family.reads.begin(), family.reads.end());
        caller->callConsensus(name, UMIConsensusCaller::kNoLow, UMIConsensusCaller::kNoHigh, reads, nullptr,
                              out, cs, nullptr);
        stats.nobs += cs.weighted_observations;
        stats.nsub += cs.mismatches;
        stats.nins += cs.insertion_observations;
        stats.ndel += cs.deletion_observations;
    } else {
        const Read* r = family.reads.front();
        if (copied) copied->push_back(r);
        out.push_back(copyOf(*r).release());
    }
    if (params.duplex > 0) return;
    const std::string size = std::to_string(family.reads.size());
    for (size_t i = k; i < out.size(); ++i) setStringTag(out[i], params.group_size_tag.c_str(), size);
}

int UmiContext::strandOf(const Read* r) const {
    const BAMRead* br = dynamic_cast<const BAMRead*>(r);
    const int d = br ? tag_trailing_digit(*br, params.umi_tag.c_str()) : -1;
    if (d < 0 || d > 2) {
        const uint8_t* t = br ? bam_tag_find(&br->bam, params.umi_tag.c_str()) : nullptr;
        const char* v = t ? bam_tag_string(t) : nullptr;
        fprintf(stderr, "Read %s: no usable %s tag\n", r->name, params.umi_tag.c_str());
        throw RuntimeError(err_msg("%s: Invalid %s tag value %s in read %s\n", algoName.c_str(),
                                   params.umi_tag.c_str(), v ? v : "", r->name));
    }
    return d;
}

void UmiContext::applyDuplexModels(ConsensusProbs& p) const {
    if (duplexBaseModel)
        if (const UMI_MODEL::ErrorModel* m = duplexBaseModel->getErrorModel(2, 0))
            if (!p.base_probs.empty()) m->applyModel(p.base_probs.data(), (int)p.base_probs.size());
    if (duplexIndelModel)
        if (const UMI_MODEL::ErrorModel* m = duplexIndelModel->getErrorModel(2, 0))
            if (!p.indel_probs.empty()) m->applyModel(p.indel_probs.data(), (int)p.indel_probs.size());
}

namespace {

// Strand consensus records and their likelihoods, freed unless handed on.
struct StrandRecords {
    std::vector<bam1_t*> records;
    std::vector<ConsensusProbs> probs;
    ~StrandRecords() {
        for (bam1_t* b : records) bam_record_free(b);
    }
};

// Moves the records `out` gained since `from` into `into`, with the
// likelihoods the call filled.
void takeRecords(BamQueue& out, size_t from, StrandRecords& into, ConsensusProbs& probs) {
    while (out.size() > from) {
        into.records.push_back(out[from]);
        out.erase(out.begin() + (std::ptrdiff_t)from);
        into.probs.push_back(probs);
    }
}

} // namespace

int UmiContext::consensusDuplexPair(const PairedReadCluster& family, const std::string& name, BamQueue& out,
                                    UmiConsensusStats& stats, bool skipOverlap) const {
    std::vector<std::pair<const Read*, const Read*>> bins[3];
    for (const auto& e : family.reads) bins[strandOf(e.first)].push_back(e);
    std::string fname = name;
    const bool decided = !bins[2].empty();
    if (decided) {
        fname += "-D2";
        stats.duplexHistogram[3] += 1;
        for (const auto& e : bins[2]) bins[(e.first->flag & 0x40) ? 0 : 1].push_back(e);
    }
    const std::string counts = std::to_string(bins[0].size()) + "," + std::to_string(bins[1].size());
    const size_t k = out.size();
    int category;
    if (bins[0].empty() != bins[1].empty()) {
        const int s = bins[0].empty() ? 1 : 0;
        PairedReadCluster one = family;
        one.reads = bins[s];
        consensusPairFamily(one, fname + "-D" + std::to_string(s), out, nullptr, stats, skipOverlap);
        category = 1;
    } else {
        bool overlap = false;
        if (!skipOverlap)
            for (const auto& e : family.reads)
                if (e.first && e.second && reads_overlap(*e.first, *e.second)) overlap = true;
        StrandRecords strands[2];
        ConsensusStats cs;
        for (int s = 0; s < 2; ++s) {
            const std::string sname = fname + "-D" + std::to_string(s);
            ReadArray mates[2];
            for (const auto& e : bins[s]) {
                if (e.first) mates[0].push_back(e.first);
                if (e.second) mates[overlap ? 0 : 1].push_back(e.second);
            }
            for (int m = 0; m < (overlap ? 1 : 2); ++m) {
                ConsensusProbs probs;
                const size_t before = out.size();
                caller->callConsensus(sname, family.start, family.end, mates[m], nullptr, out, cs, &probs);
                applyDuplexModels(probs);
                takeRecords(out, before, strands[s], probs);
            }
        }
        stats.nobs += cs.weighted_observations;
        stats.nsub += cs.mismatches;
        stats.nins += cs.insertion_observations;
        stats.ndel += cs.deletion_observations;
        const size_t k0 = strands[0].records.size(), k1 = strands[1].records.size();
        ConsensusStats ds;
        for (size_t j = 0; j < k0; ++j) {
            // Mate j of strand 0 with the records of strand 1 that number j
            // modulo k0 (strand 0's first).
            std::vector<std::unique_ptr<BAMRead>> reads;
            std::vector<const ConsensusProbs*> probs;
            reads.push_back(std::make_unique<BAMRead>(strands[0].records[j], nullptr, 0));
            probs.push_back(&strands[0].probs[j]);
            for (size_t i = 0; i < k1; ++i)
                if ((k0 + i) % k0 == j) {
                    reads.push_back(std::make_unique<BAMRead>(strands[1].records[i], nullptr, 0));
                    probs.push_back(&strands[1].probs[i]);
                }
            ReadArray group;
            for (const auto& r : reads) group.push_back(r.get());
            const bool unmapped = group.front()->flag & 0x4;
            duplexCaller->callConsensus(fname, family.start, family.end, group, unmapped ? nullptr : &probs,
                                        out, ds, nullptr);
        }
        stats.duplexNobs += ds.weighted_observations;
        stats.duplexNsub += ds.mismatches;
        stats.duplexNins += ds.insertion_observations;
        stats.duplexNdel += ds.deletion_observations;
        category = 2;
    }
    for (size_t i = k; i < out.size(); ++i) setStringTag(out[i], params.group_size_tag.c_str(), counts);
    const int counted = decided ? 30 + category : category;
    stats.duplexHistogram[counted] += 1;
    return counted;
}

int UmiContext::consensusDuplexSingle(const SingleReadCluster& family, const std::string& name, BamQueue& out,
                                      UmiConsensusStats& stats) const {
    std::vector<const Read*> bins[3];
    for (const Read* r : family.reads) bins[strandOf(r)].push_back(r);
    std::string fname = name;
    const bool decided = !bins[2].empty();
    if (decided) {
        fname += "-D2";
        for (const Read* r : bins[2]) {
            const bool mateLeft =
                (r->flag & 0x1) &&
                (r->mtid < r->tid || (r->mtid == r->tid && (int64_t)r->mpos < (int64_t)r->pos));
            bool zero;
            if (!(r->flag & 0x1))
                zero = (r->flag & 0x40) != 0;
            else
                zero = ((r->flag & 0x40) && !mateLeft) || ((r->flag & 0x80) && mateLeft);
            bins[zero ? 0 : 1].push_back(r);
        }
    }
    const std::string counts = std::to_string(bins[0].size()) + "," + std::to_string(bins[1].size());
    const size_t k = out.size();
    int category;
    if (bins[0].empty() != bins[1].empty()) {
        const int s = bins[0].empty() ? 1 : 0;
        SingleReadCluster one = family;
        one.reads = bins[s];
        consensusSingleFamily(one, fname + "-D" + std::to_string(s), out, nullptr, stats);
        category = 1;
    } else {
        StrandRecords strands[2];
        ConsensusStats cs;
        for (int s = 0; s < 2; ++s) {
            ConsensusProbs probs;
            const size_t before = out.size();
            caller->callConsensus(fname + "-D" + std::to_string(s), UMIConsensusCaller::kNoLow,
                                  UMIConsensusCaller::kNoHigh, ReadArray(bins[s].begin(), bins[s].end()),
                                  nullptr, out, cs, &probs);
            applyDuplexModels(probs);
            takeRecords(out, before, strands[s], probs);
        }
        stats.nobs += cs.weighted_observations;
        stats.nsub += cs.mismatches;
        stats.nins += cs.insertion_observations;
        stats.ndel += cs.deletion_observations;
        std::vector<std::unique_ptr<BAMRead>> reads;
        std::vector<const ConsensusProbs*> probs;
        for (int s = 0; s < 2; ++s)
            for (size_t i = 0; i < strands[s].records.size(); ++i) {
                reads.push_back(std::make_unique<BAMRead>(strands[s].records[i], nullptr, 0));
                probs.push_back(&strands[s].probs[i]);
            }
        if (!reads.empty()) {
            ReadArray group;
            for (const auto& r : reads) group.push_back(r.get());
            ConsensusStats ds;
            const bool unmapped = group.front()->flag & 0x4;
            duplexCaller->callConsensus(fname, UMIConsensusCaller::kNoLow, UMIConsensusCaller::kNoHigh, group,
                                        unmapped ? nullptr : &probs, out, ds, nullptr);
            stats.duplexNobs += ds.weighted_observations;
            stats.duplexNsub += ds.mismatches;
            stats.duplexNins += ds.insertion_observations;
            stats.duplexNdel += ds.deletion_observations;
        }
        category = 2;
    }
    for (size_t i = k; i < out.size(); ++i) setStringTag(out[i], params.group_size_tag.c_str(), counts);
    const int counted = decided ? 30 + category : category;
    if (!(family.reads.front()->flag & 0x80)) stats.duplexHistogram[counted] += 1;
    return counted;
}

// The state one task of consensusClusters keeps over its clusters, merged
// into the caller's at its end.
struct UmiContext::FamilyWork {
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
    FamilyWork w{windowLow, windowEnd, consensusMode(), barcodeModel ? "UMI-" : "CSS-", {}, {}, {}};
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
            consensusDuplexPair(f, name, records.list, familyStats, skipOverlapConsensus());
        else
            consensusPairFamily(f, name, records.list, &w.copied, familyStats, skipOverlapConsensus());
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
            consensusDuplexSingle(f, name, records.list, familyStats);
        else
            consensusSingleFamily(f, name, records.list, &w.copied, familyStats);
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
    const bool pairTasks = coop && pairReads > kTaskReads, singleTask = coop && singleReads > kTaskReads;
    if (pairTasks) {
        size_t start = 0, count = 0;
        for (size_t i = 0; i < pcs.size(); ++i) {
            count += 2 * pcs[i].reads.size();
            if (count < kTaskReads && i + 1 < pcs.size()) continue;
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
