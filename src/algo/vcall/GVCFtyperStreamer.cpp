#include "algo/vcall/GVCFtyperStreamer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Check.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/genome/IntervalList.h"
#include "readdata/io/GenomeIndex.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

namespace {

using Col = VCFCache::Event::Column;

void atomicMin(Locus& v, Locus x) {
    Locus cur = __atomic_load_n(&v, __ATOMIC_RELAXED);
    while (x < cur && !__atomic_compare_exchange_n(&v, &cur, x, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {}
}

void atomicMax(Locus& v, Locus x) {
    Locus cur = __atomic_load_n(&v, __ATOMIC_RELAXED);
    while (x > cur && !__atomic_compare_exchange_n(&v, &cur, x, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {}
}

// Waits for every future and rethrows the first stored failure, so that no
// task still runs on the window when the failure leaves.
void waitAll(std::vector<std::future<void>>& futures) {
    std::exception_ptr first;
    for (auto& f : futures) {
        try {
            f.get();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    futures.clear();
    if (first) std::rethrow_exception(first);
}

} // namespace

GVCFtyper::Streamer::FaultPlan (*GVCFtyper::Streamer::faultPlan)() = nullptr;

// ---- StreamEngine ------------------------------------------------------------

GVCFtyper::StreamEngine::StreamEngine(const AlgoContext& ctx, GVCFtyper& algo, Streamer& streamer)
    : Algo::Engine(ctx, algo), streamer_(streamer) {}

void GVCFtyper::StreamEngine::exec(Locus s, Locus e) {
    if (steps_.empty()) {
        const Locus from = std::min(this->start, s);
        const size_t span = ctx->shard.end > from ? ctx->shard.end - from : 1;
        steps_.reserve(span / std::max<Locus>(1, e - s) + 2);
        steps_.push_back(s);
    }
    steps_.push_back(e);
    this->start = e;
}

Algo::Result* GVCFtyper::StreamEngine::result() {
    streamer_.admit(ctx->shard);
    auto r = std::make_unique<StreamResult>();
    r->steps.swap(steps_);
    steps_.clear();
    return r.release();
}

// ---- StreamHandler -----------------------------------------------------------

GVCFtyper::StreamHandler::StreamHandler(AlgoContext& ownCtx, GVCFtyper& algo, const Streamer& streamer)
    : Engine(ownCtx, algo), ownCtx_(ownCtx), streamer_(streamer) {
    cursor_.resize(algo.vcf_caches.size());
}

GVCFtyper::StreamHandler::~StreamHandler() = default;

void GVCFtyper::StreamHandler::exec(Locus, Locus) {
    contractFailed("0", __FILE__, __LINE__, __func__);
}

void GVCFtyper::StreamHandler::writeVariant(VariantContext& rec) {
    if (!out_) return;
    rec.write(&line_, vca.header.samples);
    out_->push_back(
        StreamTask::Line{std::string(line_.data(), (size_t)line_.length()), rec.end, (uint32_t)rec.pos});
    line_.resize(0);
    line_.seek(0, SEEK_SET);
}

void GVCFtyper::StreamHandler::callBatch(StreamTask& t) {
    static Timer* timer = Timer::get("call");
    ScopedTimer st(timer);
    const Locus callStart = t.callStart;
    const Locus callEnd = std::min(t.callEnd, t.writeEnd);
    const IntervalMap& ivs = streamer_.intervals();
    if (!ivs.empty()) {
        auto it = ivs.find(t.contig);
        if (it == ivs.end()) return;
        // Positions outside every interval are not genotyped.
        Locus prev = 0;
        auto clear = [&](Locus a, Locus b) {
            a = std::max(a, callStart);
            b = std::min(b, callEnd);
            for (Locus p = a; p < b; ++p) t.flags[p - t.start] = 0;
        };
        for (const Interval& iv : it->second) {
            if (iv.start > prev) clear(prev, iv.start);
            prev = std::max(prev, iv.end);
        }
        clear(prev, callEnd);
    }
    ownCtx_.shard.contig = t.contig;
    refStart = t.refStart;
    refEnd = t.refEnd;
    refBases.assign(t.ref.begin(), t.ref.end());
    const size_t nInputs = t.records.size();
    for (InputSite& s : input_sites) s.set(nullptr);
    std::fill(cursor_.begin(), cursor_.end(), 0);
    const bool variantMode = vca.emit_mode == kEmitVariant;
    out_ = &t.output;
    for (Locus c = callStart; c < callEnd; ++c) {
        const char f = t.flags[c - t.start];
        if (f == 0 || (variantMode && !(f & StreamTask::kVariantStart))) continue;
        int nStart = 0, nCover = 0;
        for (size_t i = 0; i < nInputs; ++i) {
            const std::vector<const VCFCache::Event*>& recs = t.records[i];
            size_t k = cursor_[i];
            while (k < recs.size() && (Locus)recs[k]->end <= c) ++k;
            cursor_[i] = k;
            const VCFCache::Event* starting = nullptr;
            const VCFCache::Event* covering = nullptr;
            for (; k < recs.size(); ++k) {
                const VCFCache::Event* e = recs[k];
                if ((Locus)e->pos > c) break;
                if ((Locus)e->end <= c) continue;
                if ((Locus)e->pos == c) {
                    starting = e;
                    break;
                }
                if (!covering) covering = e;
            }
            if (starting) {
                input_sites[i].set(starting);
                ++nStart;
            } else if (covering) {
                input_sites[i].set(covering);
                ++nCover;
            } else {
                input_sites[i].set(nullptr);
            }
        }
        if (nStart + nCover == 0 || (nStart == 0 && variantMode)) continue;
        dbsnpEvents = t.dbsnp;
        callSite(t.contig, (uint32_t)c, input_sites, c >= t.writeStart);
    }
    deletion_spans.clear();
    out_ = nullptr;
}

// ---- Streamer ----------------------------------------------------------------

GVCFtyper::Streamer::Streamer(const AlgoContext& ctx, GVCFtyper& algo) : algo_(algo) {
    const int workers = ctx.coop ? std::max(1, ctx.coop->numThreads()) : 1;
    Param& p = algo.param;
    if (p.io_qdepth < 1) p.io_qdepth = workers;
    if (p.io_winsize < 1) p.io_winsize = 1000000;
    if (p.io_minskip < 1) p.io_minskip = 2000;
    variantMode_ = algo.emit_mode == kEmitVariant;
    if (ctx.intervals) ctx.intervals->getIntervals(intervals_);
    reference_ = std::make_unique<FAHandle>(*ctx.reference);
    {
        std::vector<Contig> contigs;
        std::map<std::string, int> index;
        reference_->getContigs(contigs, index);
        for (const Contig& c : contigs) contigLength_[c.name] = c.end;
    }
    // Taken before the handlers are built: they hold no writer and no
    // cache clones.
    writer_ = std::move(algo.writer);
    dbsnp_ = std::move(algo.dbsnp);
    given_ = std::move(algo.given);
    if (faultPlan) {
        const FaultPlan plan = faultPlan();
        faultWrite_ = plan.write;
        faultMerge_ = plan.merge;
    }
    for (int i = 0; i < workers; ++i) {
        // Each handler has a context and a reference reader of its own.
        handlerRefs_.push_back(std::make_unique<FAHandle>(*ctx.reference));
        contexts_.push_back(std::make_unique<AlgoContext>(ctx));
        contexts_.back()->reference = handlerRefs_.back().get();
        handlers_.push_back(std::make_unique<StreamHandler>(*contexts_.back(), algo, *this));
        callPool_.start(nullptr);
    }
    readThreads_ = (int)std::max<size_t>(1, std::min<size_t>((size_t)p.io_threads, algo.vcf_caches.size()));
    for (int i = 0; i < readThreads_; ++i) readPool_.start(nullptr);
    // The dbSNP cache goes back once the handlers exist: they hold no clone
    // of it, but the site writer asks the algorithm whether dbSNP is on.
    // Only the read tasks use the cache itself.
    algo.dbsnp = std::move(dbsnp_);
    dbsnpCache_ = algo.dbsnp.get();
    if (writer_) {
        writer_->setCoop(nullptr);
        writer_->setCoop(&readPool_);
    }
    loading_ = newTask();
}

GVCFtyper::Streamer::~Streamer() {
    fail();
    // Windows still queued after a failure: their tasks finish before the
    // handlers and caches go.
    try {
        if (loading_)
            for (auto& f : loading_->futures) f.wait();
        for (auto& t : queue_)
            for (auto& f : t->futures) f.wait();
    } catch (...) {}
    std::this_thread::yield();
    callPool_.shutdown();
    handlers_.clear();
    if (writer_) {
        try {
            writer_->setCoop(nullptr);
        } catch (...) {}
    }
    std::this_thread::yield();
    readPool_.shutdown();
}

std::unique_ptr<GVCFtyper::StreamTask> GVCFtyper::Streamer::newTask() {
    if (!spare_.empty()) {
        std::unique_ptr<StreamTask> t = std::move(spare_.back());
        spare_.pop_back();
        return t;
    }
    return std::make_unique<StreamTask>();
}

void GVCFtyper::Streamer::Gate::fail() {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    cv_.notify_all();
}

void GVCFtyper::Streamer::Gate::admit(int32_t s) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock,
             [&] { return failed_ || !((inFlight_ >= kMaxInFlight && s == nextSeq_) || s > nextSeq_); });
    if (failed_) return;
    if (s == nextSeq_) {
        nextSeq_ = s + 1;
        cv_.notify_all();
    }
    ++inFlight_;
}

void GVCFtyper::Streamer::Gate::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    --inFlight_;
    if (inFlight_ < kMaxInFlight) cv_.notify_all();
}

void GVCFtyper::Streamer::fail() {
    gate_.fail();
}

void GVCFtyper::Streamer::admit(const Shard& shard) {
    gate_.admit(shard.seq);
}

void GVCFtyper::Streamer::markSites(StreamTask& t, size_t input) const {
    const Locus start = t.start, end = t.end;
    Locus least = end, greatest = start;
    char* flags = t.flags.data();
    for (const VCFCache::Event* e : t.records[input]) {
        const Locus ps = (Locus)std::max<int32_t>(0, e->pos);
        const Locus pe = (Locus)std::max<int32_t>(0, e->end);
        if (pe <= start) continue;
        if (ps >= end) break;
        const bool variant = strcmp(e->column(Col::ALT), "<NON_REF>") != 0;
        if (variant && ps >= start) {
            __atomic_fetch_or(&flags[ps - start], StreamTask::kVariantStart, __ATOMIC_RELAXED);
            for (Locus q = ps + 1; q < std::min(pe, end); ++q)
                __atomic_fetch_or(&flags[q - start], StreamTask::kVariantSpan, __ATOMIC_RELAXED);
        } else {
            if (variantMode_) continue;
            for (Locus q = std::max(ps, start); q < std::min(pe, end); ++q)
                __atomic_fetch_or(&flags[q - start], StreamTask::kCovered, __ATOMIC_RELAXED);
        }
        least = std::min(least, ps);
        greatest = std::max(greatest, pe);
    }
    atomicMin(t.callStart, least);
    atomicMax(t.callEnd, greatest);
}

void GVCFtyper::Streamer::fetch(Locus target) {
    StreamTask& t = *loading_;
    t.contig = contigName_;
    t.start = t.callEnd = fetchStart_;
    t.end = t.callStart = target;
    t.writeStart = writeStart_;
    t.writeEnd = writeEnd_;
    {
        static Timer* timer = Timer::get("fetch_ref");
        ScopedTimer st(timer);
        const Locus rs = t.start < 10 ? 0 : t.start - 10;
        Locus re = t.end + 110;
        t.ref.resize(re - rs);
        const int n = reference_->fetch(contig_.c_str(), rs, re, t.ref.data());
        auto len = contigLength_.find(contig_);
        const bool pastEnd = len != contigLength_.end() && t.start >= len->second;
        if (n < 0 && !pastEnd)
            throw RuntimeError(err_msg("%s: failed to read the reference at %s:%u-%u", algo_.name.c_str(),
                                       contig_.c_str(), (unsigned)t.start + 1, (unsigned)t.end));
        if (n <= 0 || pastEnd || rs + (Locus)n <= t.start) {
            // Nothing to call at or past the contig end.
            t.contig = nullptr;
            fetchStart_ = fetchEnd_ = std::max(fetchEnd_, target);
            return;
        }
        if (rs + (Locus)n != re) {
            t.ref.resize((size_t)n);
            re = rs + (Locus)n;
            t.end = std::min(t.end, re);
            t.callStart = t.end;
        }
        t.refStart = rs;
        t.refEnd = re;
    }
    // Retire old windows.
    while (!queue_.empty()) {
        StreamTask& f = *queue_.front();
        if (f.pending.load(std::memory_order_acquire) && f.start + (Locus)algo_.param.io_winsize >= t.end)
            break;
        waitFront();
    }
    const Locus lo = queue_.empty() ? t.start : queue_.front()->start;
    t.flags.assign(t.end - t.start, 0);
    t.dbsnp.clear();
    t.output.clear();
    StreamTask* tp = &t;
    if (dbsnpCache_) {
        VCFCache* db = dbsnpCache_;
        t.futures.push_back(readPool_.submit([tp, db, lo] {
            static Timer* timer = Timer::get("fetch_db");
            ScopedTimer st(timer);
            db->advance(lo, tp->end);
            db->fetch(tp->start, tp->end, tp->dbsnp);
        }));
    }
    const size_t n = algo_.vcf_caches.size();
    t.records.resize(n);
    for (auto& r : t.records) r.clear();
    const size_t per = (n + (size_t)readThreads_ - 1) / (size_t)readThreads_;
    for (size_t k = 0; k < n; k += per) {
        const size_t last = std::min(n, k + per);
        t.futures.push_back(readPool_.submit([this, tp, k, last, lo] {
            static Timer* timer = Timer::get("fetch_vc");
            ScopedTimer st(timer);
            for (size_t i = k; i < last; ++i) {
                VCFCache* c = algo_.vcf_caches[i].get();
                c->advance(lo, tp->end);
                c->fetch(tp->start, tp->end, tp->records[i]);
                markSites(*tp, i);
            }
        }));
    }
    // Queue depth.
    while (!queue_.empty()) {
        StreamTask& f = *queue_.front();
        if (f.pending.load(std::memory_order_acquire) && queue_.size() <= (size_t)algo_.param.io_qdepth)
            break;
        waitFront();
    }
}

void GVCFtyper::Streamer::submitLoading() {
    StreamTask& t = *loading_;
    waitAll(t.futures);
    fetchStart_ = fetchEnd_ = t.end;
    t.callStart = std::max(t.callStart, t.start);
    if (t.end == t.refEnd) t.callEnd = std::min(t.callEnd, t.end);
    if (t.callEnd > t.end) {
        fetchEnd_ = t.callEnd;
        bool found = false;
        for (Locus p = t.end; p-- > t.start;) {
            if (!(t.flags[p - t.start] & StreamTask::kVariantSpan)) {
                fetchStart_ = t.callEnd = p;
                found = true;
                break;
            }
        }
        if (!found) t.callEnd = fetchStart_;
    }
    if (t.callStart < t.callEnd && t.callStart < t.writeEnd) {
        t.pending.store(1, std::memory_order_release);
        StreamTask* tp = loading_.get();
        queue_.push_back(std::move(loading_));
        loading_ = newTask();
        tp->futures.push_back(callPool_.submit([this, tp] {
            handlers_[(size_t)thread_coop::index()]->callBatch(*tp);
            tp->pending.store(0, std::memory_order_release);
        }));
    } else {
        for (auto& r : t.records) r.clear();
        t.dbsnp.clear();
        t.contig = nullptr;
    }
}

void GVCFtyper::Streamer::waitFront() {
    std::unique_ptr<StreamTask> t = std::move(queue_.front());
    queue_.pop_front();
    waitAll(t->futures);
    IOHandle* out = writer_ ? writer_->output() : nullptr;
    if (out) {
        for (const StreamTask::Line& line : t->output) {
            out->write(line.text.data(), line.text.size());
            int err = out->error();
            if (faultWrite_ > 0 && ++written_ >= faultWrite_) err = EIO;
            if (err)
                throw RuntimeError(algo_.name + ": failed to write to output file " + algo_.output + ", " +
                                   (out->error() ? out->strerror() : strerror(err)));
            writer_->cache.add(line.pos, line.end);
        }
    }
    t->output.clear();
    for (auto& r : t->records) r.clear();
    t->dbsnp.clear();
    t->contig = nullptr;
    spare_.push_back(std::move(t));
}

void GVCFtyper::Streamer::drainQueue() {
    while (!queue_.empty()) waitFront();
}

void GVCFtyper::Streamer::endContig() {
    if (contig_.empty() || !writer_) return;
    VCFWriter::Result r;
    writer_->finishContig(&r);
    if (r.ci && (r.ci->recordCount > 0 || writer_->indexParam.partial))
        writer_->genomeIndex()->addContigIndex(r.ci.release());
}

void GVCFtyper::Streamer::lookBack(const Shard& sh) {
    drainQueue();
    Locus lb = sh.start;
    std::vector<const VCFCache::Event*> events;
    std::vector<Locus> starts;
    gvcfRecordsIntoShard(algo_.vcf_caches, sh, events, starts);
    for (Locus p : starts) lb = std::min(lb, p);
    fetchStart_ = fetchEnd_ = lb;
}

void GVCFtyper::Streamer::submit(const Shard& shard, const std::vector<unsigned int>& steps) {
    if (faultMerge_ > 0 && ++merged_ >= faultMerge_)
        throw RuntimeError(algo_.name + ": merge failure injected by a test hook");
    gate_.release();
    if (loading_->contig) submitLoading();
    if (loading_->contig) contractFailed("!loading.contig", __FILE__, __LINE__, __func__);
    bool fresh = false;
    if (contig_ != shard.contig) {
        while (fetchStart_ < fetchEnd_) {
            fetch(fetchEnd_);
            if (loading_->contig) submitLoading();
        }
        drainQueue();
        endContig();
        contig_ = shard.contig;
        contigName_ = shard.contig;
        fetchStart_ = fetchEnd_ = shard.start;
        for (auto& c : algo_.vcf_caches) c->setContig(shard.contig);
        if (dbsnpCache_) dbsnpCache_->setContig(shard.contig);
        if (writer_) writer_->beginContig(shard.contig);
        fresh = true;
    }
    if (steps.empty()) return;
    if (fetchEnd_ < steps[0]) {
        if (shard.start != steps[0]) contractFailed("shard.start == steps[0]", __FILE__, __LINE__, __func__);
        if (fetchStart_ < fetchEnd_) {
            fetch(fetchEnd_);
            if (loading_->contig) submitLoading();
        }
        if (fetchEnd_ + (Locus)algo_.param.io_minskip < shard.start) drainQueue();
        fetchStart_ = fetchEnd_ = shard.start;
        fresh = true;
    }
    writeEnd_ = shard.end;
    writeStart_ = 0;
    if (fresh && shard.entry && shard.start > shard.entry->start) {
        writeStart_ = shard.start;
        lookBack(shard);
    }
    for (size_t k = 1; k < steps.size(); ++k) {
        if (loading_->contig) submitLoading();
        if (loading_->contig) contractFailed("!loading.contig", __FILE__, __LINE__, __func__);
        if (steps[k] >= fetchEnd_) fetch(steps[k]);
    }
}

void GVCFtyper::Streamer::close() {
    if (!contig_.empty()) {
        if (loading_->contig) submitLoading();
        if (loading_->contig) contractFailed("!loading.contig", __FILE__, __LINE__, __func__);
        while (fetchStart_ < fetchEnd_) {
            fetch(fetchEnd_);
            if (loading_->contig) submitLoading();
        }
        drainQueue();
        endContig();
        contig_.clear();
        contigName_ = nullptr;
    }
    if (writer_) writer_->setCoop(nullptr);
    algo_.writer = std::move(writer_);
    algo_.given = std::move(given_);
}

} // namespace quiravel
