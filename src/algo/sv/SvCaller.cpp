#include "algo/sv/SvCaller.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>

#include "algo/sv/SvEdge.h"
#include "algo/sv/SvHapBam.h"
#include "algo/sv/SvHeap.h"
#include "base/Env.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace quiravel {

namespace {

// CHROM, POS, REF and ALT of a record line.
std::string recordKey(const std::string& line) {
    size_t tabs[5];
    size_t at = 0;
    for (size_t& t : tabs) {
        at = line.find('\t', at);
        t = at == std::string::npos ? line.size() : at;
        at = at == std::string::npos ? line.size() : at + 1;
    }
    // Columns 0 and 1, then 3 and 4 (ID is always ".").
    return line.substr(0, tabs[1]) + line.substr(tabs[2], tabs[4] - tabs[2]);
}

} // namespace

SvCallEngine::~SvCallEngine() = default;

SvCaller::SvCaller(const LongReadSvParam& param, thread_coop* coop, const std::vector<Contig>& contigs,
                   SvRecord::RefFetch fetch, EngineFactory makeEngine)
    : param_(param), coop_(coop), contigs_(contigs), fetch_(std::move(fetch)),
      makeEngine_(std::move(makeEngine)) {}

void SvCaller::callSingleCandidate(SvCallEngine& engine, const LongReadSvParam& param,
                                   const SVCalledCandidate& c, SvCallList& out) {
    out.clear();
    const int32_t span = c.span();
    const bool longDel = std::max(param.min_long_del_len, c.svlen) <= span && span < param.max_long_del_len;
    if (longDel) {
        engine.callLongDelByConsensus(c, out);
        return;
    }
    if (param.call_mode != 0) {
        engine.callCandidateBasesByConsensus(c, out);
        return;
    }
    const int32_t spread = std::max(static_cast<int32_t>(c.bnd_pos_hi[0] - c.bnd_pos_lo[0]),
                                    static_cast<int32_t>(c.bnd_pos_hi[1] - c.bnd_pos_lo[1]));
    if (param.indel_ignore_bnd || spread > param.min_sv_size) {
        const int r = engine.callRegionBases(c.bnds[0].tid, std::min(c.bnd_pos_lo[0], c.bnd_pos_lo[1]),
                                             c.bnd_pos_hi[1], out);
        if (r == 0 || r == 1) return;
        out.clear();
    }
    if (param.skip_covered >= 0) return;
    engine.callCandidateBasesByConsensus(c, out);
}

void SvCaller::setHapOutput(HapBamWriter* writer, std::vector<int32_t> bamTids) {
    hapWriter_ = writer;
    bamTids_ = std::move(bamTids);
}

void SvCaller::callClusterShard(int index, const SvClusterShard& shard, SvCallList& out,
                                std::vector<BamRecordPtr>* records) {
    out.clear();
    std::unique_ptr<SvCallEngine> engine = makeEngine_();
    engine->hapRecords = records;
    for (size_t j = 0; j < shard.size(); ++j) {
        const SvCallCluster& cluster = shard[j];
        const int32_t cid = index * 10000 + static_cast<int32_t>(j);
        SvCallList r, t;
        try {
            std::vector<const SVCalledCandidate*> joint, single;
            for (const SVCalledCandidate* c : cluster)
                (c->span() < std::max(c->svlen, param_.max_sv_size) ? joint : single).push_back(c);
            auto append = [&](int32_t rid) {
                for (SVCalledCandidate& x : t) {
                    x.cid = cid;
                    x.rid = rid;
                    r.push_back(std::move(x));
                }
                t.clear();
            };
            int32_t next = 0;
            if (joint.size() == 1) {
                callSingleCandidate(*engine, param_, *joint[0], t);
                append(0);
                next = 1;
            } else if (joint.size() > 1) {
                const SVCalledCandidate& a0 = *joint[0];
                uint32_t start = a0.bnds[0].pos, end = a0.bnds[0].pos;
                for (const SVCalledCandidate* c : joint) {
                    start = std::min({start, c->bnd_pos_lo[0], c->bnd_pos_lo[1]});
                    end = std::max({end, c->bnd_pos_hi[0], c->bnd_pos_hi[1]});
                }
                const int res = engine->callRegionBases(a0.bnds[0].tid, start, end, t);
                if (res == 0) {
                    append(0);
                    next = 1;
                } else if (res == 1) {
                    t.clear();
                } else {
                    for (size_t k = 0; k < joint.size(); ++k) {
                        callSingleCandidate(*engine, param_, *joint[k], t);
                        append(static_cast<int32_t>(k));
                    }
                    next = static_cast<int32_t>(joint.size());
                }
            }
            for (const SVCalledCandidate* c : single) {
                callSingleCandidate(*engine, param_, *c, t);
                append(next++);
            }
            engine->endCluster();
        } catch (const std::exception& e) {
            fprintf(stderr, "Failed to call cluster shard %d cluster %d\n", index, static_cast<int>(j));
            throw RuntimeError(err_msg("LongReadSV: failed to call cluster shard %d cluster %d: %s", index,
                                       static_cast<int>(j), e.what()));
        }
        for (SVCalledCandidate& x : r) out.push_back(std::move(x));
    }
    // The shard's reads and scratch go back to the system rather than stay
    // in this thread's arena until it calls a larger window.
    engine.reset();
    SvHeap::releaseFree();
}

std::set<int> SvCaller::debugShards() {
    std::set<int> out;
    if (!Env::isSet("dbgshard")) return out;
    std::string text = Env::getString("dbgshard");
    for (char* piece : splitInPlace(&text[0], ',')) {
        int64_t v;
        if (parseInt64Field(piece, v) && v >= 0 && v <= INT32_MAX) out.insert(static_cast<int>(v));
    }
    return out;
}

std::vector<size_t> SvCaller::queueOrder(const std::vector<SvClusterShard>& shards,
                                         const LongReadSvParam& param, size_t block) {
    // Aligning the window's clips to their consensuses dominates the work of
    // a candidate: each supporting read gives a clip about as long as the
    // event's bases plus the window's pads, each other read one as long as
    // the span plus the pads, and an alignment costs the square of that.
    // Longer events are capped at the long-deletion length: those take
    // another route, which does not align their whole span.
    const double pads = 2.0 * param.cluster_window;
    const double cap = param.min_long_del_len;
    auto length = [&](int64_t bases) { return std::min<double>(std::llabs(bases), cap) + pads; };
    std::vector<double> cost(shards.size(), 0);
    for (size_t i = 0; i < shards.size(); ++i)
        for (const SvCallCluster& cluster : shards[i])
            for (const SVCalledCandidate* c : cluster) {
                const double support = c->cnt;
                const double depth =
                    (static_cast<double>(c->bnd_dp[0]) + static_cast<double>(c->bnd_dp[1])) / 2;
                const double event = length(c->svlen), span = length(c->span());
                cost[i] += support * event * event + std::max(0.0, depth - support) * span * span;
            }
    std::vector<size_t> order(shards.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const size_t step = block == 0 ? std::max<size_t>(1, order.size()) : block;
    for (size_t at = 0; at < order.size(); at += step)
        std::stable_sort(order.begin() + at, order.begin() + std::min(order.size(), at + step),
                         [&cost](size_t a, size_t b) { return cost[a] > cost[b]; });
    return order;
}

SvCallList SvCaller::callShards(const std::vector<SvClusterShard>& shards) {
    const std::set<int> only = debugShards();
    if (!only.empty()) {
        std::string names;
        for (int i : only) names += (names.empty() ? "" : ",") + std::to_string(i);
        fprintf(stderr, "Warning: dbgshard set, only cluster shards %s are called\n", names.c_str());
    }
    auto wanted = [&](size_t i) { return only.empty() || only.count(static_cast<int>(i)) != 0; };
    SvCallList results;
    std::unique_ptr<SvHapBam> hap;
    if (hapWriter_) hap = std::make_unique<SvHapBam>(*hapWriter_, shards, param_, bamTids_);
    std::vector<std::vector<BamRecordPtr>> records(hap ? shards.size() : 0);
    auto recordsOf = [&](size_t i) { return hap ? &records[i] : nullptr; };
    if (!coop_ || coop_->numThreads() <= 1) {
        for (size_t i = 0; i < shards.size(); ++i) {
            if (!wanted(i)) continue;
            if (i != 0 && i % 100 == 0)
                fprintf(stderr, "Call candiate shard %d, called %d\n", static_cast<int>(i),
                        static_cast<int>(results.size()));
            SvCallList local;
            callClusterShard(static_cast<int>(i), shards[i], local, recordsOf(i));
            for (SVCalledCandidate& x : local) results.push_back(std::move(x));
            if (hap) hap->handOver(i, records[i]);
        }
        if (hap) hap->finish();
        return results;
    }
    std::vector<SvCallList> lists(shards.size());
    std::vector<std::future<void>> futures(shards.size());
    // Each shard's results depend on the shard alone and are collected by
    // its index, whatever the order the shards are called in. Haplotype
    // records wait for every shard before theirs to be handed over, so with
    // them the order changes only within runs of shards, which bounds the
    // records held.
    constexpr size_t kHapOrderBlock = 64;
    for (size_t i : queueOrder(shards, param_, hap ? kHapOrderBlock : 0)) {
        if (!wanted(i)) continue;
        std::vector<BamRecordPtr>* rec = recordsOf(i);
        thread_coop::task_type task([this, i, &shards, &lists, rec] {
            callClusterShard(static_cast<int>(i), shards[i], lists[i], rec);
        });
        futures[i] = task.get_future();
        coop_->enqueue(std::move(task));
    }
    // Every task ends before any failure leaves: they refer to this frame.
    // Shards are waited for in order, so that their haplotype records go to
    // the writer in shard order while later shards are still called; after
    // a failure nothing more is handed over.
    std::exception_ptr failure;
    for (size_t i = 0; i < futures.size(); ++i) {
        if (!futures[i].valid()) continue;
        coop_->wait(futures[i]);
        try {
            futures[i].get();
            if (hap && !failure) hap->handOver(i, records[i]);
        } catch (...) {
            if (!failure) failure = std::current_exception(); // the lowest shard's failure wins
        }
    }
    if (failure) std::rethrow_exception(failure);
    if (hap) hap->finish();
    for (SvCallList& l : lists)
        for (SVCalledCandidate& x : l) results.push_back(std::move(x));
    return results;
}

void SvCaller::writeRecords(VCFWriter& writer, SvCallList& results) {
    static Timer* const saveTimer = Timer::get("SvCaller_save");
    ScopedTimer timed(saveTimer);
    std::stable_sort(results.begin(), results.end(),
                     [](const SVCalledCandidate& a, const SVCalledCandidate& b) {
                         return static_cast<const SvEdge&>(a) < static_cast<const SvEdge&>(b);
                     });
    int32_t current = -1;
    std::set<std::string> written; // CHROM, POS, REF and ALT of the contig's records
    auto finish = [&]() {
        VCFWriter::Result r;
        writer.finishContig(&r);
        if (r.ci) writer.genomeIndex()->addContigIndex(r.ci.release());
    };
    std::string line;
    for (const SVCalledCandidate& c : results) {
        uint32_t indexPos = 0;
        if (!SvRecord::format(c, param_, contigs_, fetch_, line, indexPos)) continue;
        // Neighbouring windows can resolve one event twice.
        const std::string key = recordKey(line);
        if (c.bnds[0].tid != current) {
            if (current >= 0) finish();
            writer.beginContig(contigs_[c.bnds[0].tid].name);
            current = c.bnds[0].tid;
            written.clear();
        }
        if (!written.insert(key).second) continue;
        VCFWriter::RecordGuard g(writer, indexPos, indexPos + 1);
        g.write(line.data(), line.size());
    }
    if (current >= 0) finish();
}

void SvCaller::callCandidates(const std::vector<SVCalledCandidate>& cands, VCFHeader& header,
                              const std::string& sample, const std::string& outputPath) {
    VCFWriter writer("SvCaller", VCFWriter::defaultParam());
    writer.open(outputPath.c_str());
    writer.genomeIndex()->setContigs(contigs_);
    SvRecord::addHeaderLines(header, contigs_, sample, param_.debug != 0);
    writer.writeHeader(header);
    fprintf(stderr, "Cluster candidates ...\n");
    const std::vector<SvClusterShard> shards = SvClusterShards::build(cands, param_);
    fprintf(stderr, "Total %d candidates, %d Clusters shards\n", static_cast<int>(cands.size()),
            static_cast<int>(shards.size()));
    fprintf(stderr, "Calling candidates ...\n");
    SvCallList results = callShards(shards);
    writeRecords(writer, results);
    writer.close();
}

} // namespace quiravel
