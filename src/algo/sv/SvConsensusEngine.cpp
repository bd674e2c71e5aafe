/*
 * Turns the reads of a window into structural-variant alleles by two routes that both end in
 * SvAlleleCaller::callFromConsensus. callRegionBases starts from a plain region, narrows it to its
 * disturbed stretch and lets the clips form their own clusters; callByConsensus starts from a
 * candidate and splits the clips by whether their read supports it. Both then match further reads
 * to the consensuses and pass on the reference bases of the same stretch. last_loc_ links
 * successive calls: a completed call sets it to the end of its stretch, and callRegionBases skips
 * or trims what lies before it.
 */
#include "algo/sv/SvConsensusEngine.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "algo/sv/MainReadFilter.h"
#include "algo/sv/SvAlleleCaller.h"
#include "algo/sv/SvClipMatch.h"
#include "algo/sv/SvConsensus.h"
#include "algo/sv/SvEdge.h"
#include "algo/sv/SvReadClips.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/bam/BamRecord.h"
#include "readdata/genome/FAHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

namespace quiravel {

namespace {

// The named timers of the three calling paths: the whole call, the read
// window, the consensus refinement, the choice of clusters, the one-sided
// reads and the calling from the consensuses. Long-deletion calling has no
// window timer of its own; candidate-bases calling shares the region path's
// selection timer.
struct PathTimers {
    Timer* whole;
    // Null for long deletions, so a ScopedTimer built from this field has to accept a null timer.
    Timer* advance;
    Timer* consensus;
    Timer* select;
    Timer* matchextra;
    Timer* call;
};

// The values index the table in pathTimers, so the order here and the order of the rows there must
// change together.
enum Path { kRegion, kLongDel, kBases };

const PathTimers& pathTimers(Path p) {
    // Filled once, on the first call, and then shared by all engines; the entries of a row follow
    // the field order of PathTimers.
    static const PathTimers t[] = {
        {Timer::get("callRegionBases"), Timer::get("callRegionBases_advance"),
         Timer::get("callRegionBases_consensus"), Timer::get("callRegionBases_select"),
         Timer::get("callRegionBases_matchextra"), Timer::get("callRegionBases_call")},
        {Timer::get("callLongDelByConsensus"), nullptr, Timer::get("callLongDelByConsensus_consensus"),
         Timer::get("callLongDelByConsensus_select"), Timer::get("callLongDelByConsensus_matchextra"),
         Timer::get("callLongDelByConsensus_call")},
        {Timer::get("callCandidateBasesByConsensus"), Timer::get("callBasesByConsensus_advance"),
         Timer::get("callBasesByConsensus_consensus"), Timer::get("callRegionBases_select"),
         Timer::get("callBasesByConsensus_matchextra"), Timer::get("callBasesByConsensus_call")},
    };
    return t[p];
}

// Engines are made inside concurrent calling tasks; their cache clones are
// made one at a time, so that duplicating the input handles never races.
std::mutex& cloneMutex() {
    // One mutex for the whole process, not one per engine, because different engines may clone
    // from the same source cache.
    static std::mutex m;
    return m;
}

} // namespace

// param and contigs are kept as references, so both must outlive the engine.
SvConsensusEngine::SvConsensusEngine(const LongReadSvParam& param, const std::vector<Contig>& contigs,
                                     FAHandle* reference, ReadCache* reads, thread_coop* coop)
    : param_(param), contigs_(contigs), coop_(coop) {
    // The reference copy has to exist before the cache is cloned, since the clone is given this
    // engine's own handle (null when there is no reference).
    if (reference) reference_ = std::make_unique<FAHandle>(*reference);
    if (reads) {
        std::lock_guard<std::mutex> lock(cloneMutex());
        reads_ = reads->clone(reference_.get());
    }
}

SvConsensusEngine::~SvConsensusEngine() {
    // Deleted in the body, so the clone goes while reference_, whose pointer it was given, is
    // still alive; members are destroyed only after the body.
    delete reads_;
}

// Gives an empty list when there is no cache or the cache does not know the contig, so callers see
// such a window as one without reads. tid must be a valid index into contigs_.
std::vector<Read*> SvConsensusEngine::windowReads(int32_t tid, uint32_t start, uint32_t end) {
    std::vector<Read*> out;
    if (!reads_ || !reads_->setContig(contigs_[static_cast<size_t>(tid)].name)) return out;
    reads_->advance(start, end);
    std::vector<Read*> all;
    reads_->getReads(start, end, param_.read_flag_mask, all);
    for (Read* r : all)
        if (r->mapq >= param_.min_map_qual) out.push_back(r);
    return out;
}

// Walks the alignments listed in the SA tag in their order and returns the first record that
// passes MainReadFilter at one of those places. A read that is no BAM record, or has no text SA
// tag, gives null.
Read* SvConsensusEngine::fetchMainRead(Read* read) {
    const auto* br = dynamic_cast<const BAMRead*>(read);
    const uint8_t* sa = br ? bam_tag_find(&br->bam, "SA") : nullptr;
    if (!sa || sa[0] != 'Z' || !reads_) return nullptr;
    // splitInPlace writes NUL bytes over the separators, so it works on a copy and the tag inside
    // the record stays whole.
    std::string text(reinterpret_cast<const char*>(sa + 1));
    std::unique_ptr<ReadCache> clone;
    {
        // The lock covers the cloning alone; the search below runs on a private clone and need not
        // hold up other engines.
        std::lock_guard<std::mutex> lock(cloneMutex());
        clone.reset(reads_->clone(reference_.get()));
    }
    std::vector<ReadFilter*> filters{new MainReadFilter(read)};
    // The filter goes on the clone, so reads_ keeps serving windows without it.
    clone->setReadFilters(filters);
    for (char* entry : splitInPlace(&text[0], ';')) {
        std::vector<char*> f = splitInPlace(entry, ',');
        // A full SA entry has six fields. The list ends with a semicolon, so the last piece is
        // empty, yields a single field and is passed over here.
        if (f.size() < 6) continue;
        int64_t p = 0;
        if (!parseInt64Field(f[1], p) || p < 1) continue;
        if (!clone->setContig(f[0])) continue;
        // SA positions count from 1 and the cache from 0: an entry at 1001 is looked up in [1000,
        // 1001).
        const uint32_t at = static_cast<uint32_t>(p - 1);
        clone->advance(at, at + 1);
        std::vector<Read*> found;
        // The mask is 0 and mapping quality is not checked, so a main record is found even where
        // windowReads would have dropped it.
        clone->getReads(at, at + 1, 0, found);
        for (Read* r : found) {
            const auto* fb = dynamic_cast<const BAMRead*>(r);
            if (!fb) continue;
            // The clone is destroyed on return, so the engine builds a BAMRead of its own and
            // hands out that one. The pointer is good until endCluster clears fetched_.
            fetched_.push_back(std::make_unique<BAMRead>(&fb->bam, fb->rg, 0));
            return fetched_.back().get();
        }
    }
    return nullptr;
}

SvHapBamSink SvConsensusEngine::hapSink(const std::vector<Read*>& reads,
                                        const std::vector<AlignedClip>* unsupported) const {
    SvHapBamSink sink;
    // The records are made with the greedy clustering (group_mode 0) only.
    if (!hapRecords || param_.group_mode != 0) return sink;
    // The first read of the window serves as the template; an empty window leaves it null.
    sink.templ = reads.empty() ? nullptr : reads[0];
    sink.unsupported = unsupported;
    sink.records = hapRecords;
    sink.coop = coop_;
    return sink;
}

// Needs start <= end, as the unsigned difference would wrap otherwise; both callers return early
// on an empty stretch.
std::string SvConsensusEngine::fetchRef(int32_t tid, uint32_t start, uint32_t end) {
    const Contig& c = contigs_[static_cast<size_t>(tid)];
    std::string out(end - start, '\0');
    const int n = reference_ ? reference_->fetch(c.name, start, end, &out[0]) : -1;
    // A missing reference counts as -1 bases and throws just like a short read. The message counts
    // from 1: [1000, 1500) is shown as 1001-1500.
    if (n != static_cast<int>(end - start))
        throw RuntimeError(
            err_msg("LongReadSV: reference bases of %s:%u-%u could not be read", c.name, start + 1, end));
    return out;
}

// Returns 0 after calling, 1 when the window is skipped (empty, too deep or already covered) and 2
// when it gave fewer than min_dp clips. The list is emptied first, so after 1 or 2 it holds
// nothing.
int SvConsensusEngine::callRegionBases(int32_t tid, uint32_t start, uint32_t end, SvCallList& out) {
    const PathTimers& timers = pathTimers(kRegion);
    ScopedTimer whole(timers.whole);
    out.clear();
    const uint32_t window = static_cast<uint32_t>(param_.cluster_window);
    // Unsigned subtraction would wrap near the contig start: with a window of 500, a start of 300
    // gives 0 and a start of 800 gives 300.
    const uint32_t sPad = start < window ? 0 : start - window;
    const uint32_t ePad = std::min<uint32_t>(end + window, contigs_[static_cast<size_t>(tid)].end);
    if (ePad <= sPad) return 1;
    ScopedTimer advance(timers.advance);
    std::vector<Read*> reads = windowReads(tid, sPad, ePad);
    advance.stop();
    const std::vector<int> status =
        SvConsensus::locusStatus(reads, sPad, ePad, start, end, param_.min_sv_size);
    if (static_cast<int64_t>(reads.size()) > param_.max_depth) return 1;
    uint32_t sExt = 0, eExt = 0;
    SvConsensus::extent(status, sPad, ePad, start, end, sExt, eExt);
    // Keeps the stretch inside the range the reads were fetched for, and so inside the contig.
    eExt = std::min(eExt, ePad);
    if (last_loc_ >= eExt) return 1;
    // Lets the stretch reach back at most skip_covered bases into what was called before. With
    // last_loc_ 1000 and skip_covered 50, a start of 900 moves to 950 and one of 960 stays. The
    // test also ensures that the subtraction cannot wrap.
    if (static_cast<int64_t>(sExt) + param_.skip_covered < last_loc_) sExt = last_loc_ - param_.skip_covered;
    if (sExt >= eExt) return 1;
    std::map<std::string, ReadSvClip> readClips;
    std::vector<AlignedClip> clips;
    SvReadClipSettings rs{param_.min_sv_size, param_.max_clip_len, param_.debug};
    const SvReadClips::MainReadFetch fetchMain = [this](Read* r) { return fetchMainRead(r); };
    SvReadClips::collect(reads, sExt, eExt, false, {}, sExt, eExt, rs, fetchMain, readClips, clips);
    if (static_cast<int64_t>(clips.size()) < param_.min_dp) return 2;
    SvConsensusSettings cs{param_.max_align_gap, param_.min_match_frac, param_.min_sv_size, param_.debug,
                           coop_};
    std::vector<ConsensusCluster> clusters;
    {
        static Timer* const clusterTimer = Timer::get("callRegionBases_cluster");
        ScopedTimer clustering(clusterTimer);
        // Mode 0 clusters by alignment and polishes over several rounds. The other modes cluster
        // by size; mode 2 adds a single align and update round, while the rest keep the
        // median-sized clip unchanged as consensus.
        if (param_.group_mode == 0) {
            clusters = SvConsensus::clusterConsensus(clips, cs);
            ScopedTimer refine(timers.consensus);
            SvConsensus::polish(clusters, param_.debug > 1, coop_);
        } else {
            clusters = SvConsensus::clusterConsensusByDist(clips, sExt, eExt, cs);
            ScopedTimer refine(timers.consensus);
            if (param_.group_mode == 2)
                for (ConsensusCluster& cl : clusters)
                    SvConsensus::alignAndUpdateConsensus(cl, param_.debug > 1, coop_);
        }
    }
    // Must outlive the sink built below, which keeps a pointer to it.
    std::vector<AlignedClip> unsupported;
    {
        ScopedTimer select(timers.select);
        SvConsensus::selectTwo(clusters, unsupported);
    }
    SvClipMatchSettings ms{param_.max_align_gap, param_.min_match_frac, param_.kmer_size, param_.debug,
                           coop_};
    {
        ScopedTimer matching(timers.matchextra);
        if (param_.group_mode != 0)
            SvClipMatch::matchDanglingReadsByKmer(readClips, clusters, ms, fetchMain);
        else
            SvClipMatch::matchSingleSideClips(readClips, clusters, unsupported, ms, fetchMain);
    }
    ScopedTimer calling(timers.call);
    const std::string ref = fetchRef(tid, sExt, eExt);
    SvAlleleCallSettings as{param_.min_sv_size, param_.debug};
    const SvHapBamSink sink = hapSink(reads, &unsupported);
    SvAlleleCaller::callFromConsensus(tid, contigs_[static_cast<size_t>(tid)].name, sExt, eExt, ref, clusters,
                                      true, false, false, as, out, sink.records ? &sink : nullptr);
    last_loc_ = eExt;
    return 0;
}

// Returns 2 for too few clips and 0 otherwise, which covers a finished call as well as a candidate
// turned down on the way; only the finished call moves last_loc_.
int SvConsensusEngine::callByConsensus(const SVCalledCandidate& c, SvCallList& out, bool longDel) {
    const PathTimers& timers = pathTimers(longDel ? kLongDel : kBases);
    ScopedTimer whole(timers.whole);
    out.clear();
    const int32_t span = c.span();
    int64_t z;
    if (longDel) {
        // A long deletion needs kind set, both breakends on one contig and opposite strands.
        if (!c.kind || c.bnds[0].tid != c.bnds[1].tid || c.bnds[0].strand == c.bnds[1].strand) return 0;
        if (!(span >= std::max(c.svlen, param_.min_long_del_len) && span < param_.max_long_del_len)) return 0;
        z = static_cast<int64_t>(span) - c.svlen;
    } else {
        int32_t size = 0;
        c.svType(param_.max_sv_size, size);
        z = size;
    }
    uint32_t lo, hi;
    if (longDel) {
        // All four bounds enter both the minimum and the maximum, so the result does not depend on
        // which breakend lies first.
        lo = std::min({c.bnd_pos_lo[0], c.bnd_pos_lo[1], c.bnd_pos_hi[0], c.bnd_pos_hi[1]});
        hi = std::max({c.bnd_pos_lo[0], c.bnd_pos_lo[1], c.bnd_pos_hi[0], c.bnd_pos_hi[1]});
    } else {
        lo = std::min(c.bnd_pos_lo[0], c.bnd_pos_lo[1]);
        hi = std::max(c.bnd_pos_hi[0], c.bnd_pos_hi[1]);
    }
    const int64_t padSupport = longDel ? 5 * param_.support_pad : param_.support_pad;
    // The second padding grows with the size z but is capped. With padSupport 500, z 3000 and
    // max_non_support_pad 2000, the sum of 3500 is cut to 2000.
    const int64_t padNon = std::min<int64_t>(param_.max_non_support_pad, padSupport + z);
    const uint32_t contigEnd = contigs_[static_cast<size_t>(c.bnds[0].tid)].end;
    const uint32_t sExt = lo < padSupport ? 0 : static_cast<uint32_t>(lo - padSupport);
    const uint32_t eExt = static_cast<uint32_t>(std::min<int64_t>(hi + padSupport, contigEnd));
    const uint32_t sExt2 = lo < padNon ? 0 : static_cast<uint32_t>(lo - padNon);
    const uint32_t eExt2 = static_cast<uint32_t>(std::min<int64_t>(hi + padNon, contigEnd));
    if (eExt <= sExt) return 0;
    std::map<std::string, int> support;
    // Maps each supporting read to how far its own length lies from z: with z 300, a read of
    // length 310 gets 10. The distance later picks the clip that seeds the consensus.
    for (const auto& kv : c.rname_svlen) support[kv.first] = static_cast<int>(std::llabs(kv.second.len - z));
    ScopedTimer advance(timers.advance);
    std::vector<Read*> reads = windowReads(c.bnds[0].tid, sExt, eExt);
    advance.stop();
    std::map<std::string, ReadSvClip> readClips;
    std::vector<AlignedClip> clips;
    SvReadClipSettings rs{param_.min_sv_size, param_.max_clip_len, param_.debug};
    const SvReadClips::MainReadFetch fetchMain = [this](Read* r) { return fetchMainRead(r); };
    SvReadClips::collect(reads, sExt, eExt, true, support, sExt2, eExt2, rs, fetchMain, readClips, clips);
    if (static_cast<int64_t>(clips.size()) < param_.min_dp) return 2;
    // Cluster 0 takes the clips of supporting reads and cluster 1 those of the others; the steps
    // below rely on this order.
    std::vector<ConsensusCluster> acs(2);
    std::vector<std::pair<int, int>> best;
    for (AlignedClip& clip : clips) {
        const auto it = support.find(clip.rc.read->name);
        if (it != support.end()) {
            // The index is read before the push, so it is the place the clip is about to take.
            best.emplace_back(it->second, static_cast<int>(acs[0].clips.size()));
            acs[0].clips.push_back(clip);
        } else {
            acs[1].clips.push_back(clip);
        }
    }
    if (acs[0].clips.empty()) return 0;
    // Sorts by distance, then by index: (10,0), (3,2), (3,1) puts (3,1) first, so clip 1 seeds the
    // consensus.
    std::sort(best.begin(), best.end());
    {
        int n = 0;
        const char* seq = acs[0].clips[static_cast<size_t>(best[0].second)].getSequence(n);
        if (seq) acs[0].consensus.assign(seq, static_cast<size_t>(n));
    }
    ScopedTimer refine(timers.consensus);
    if (longDel) SvConsensus::alignAndUpdateConsensus(acs[0], param_.debug > 1, coop_);
    // Stopped here so that reading the reference is not counted as refinement, and so that the
    // candidate-bases path can start the same timer again below.
    refine.stop();
    const std::string ref = fetchRef(c.bnds[0].tid, sExt, eExt);
    if (longDel) {
        ScopedTimer select(timers.select);
        acs[1].consensus = ref; // the others' reads count for the reference
    } else {
        if (!acs[1].clips.empty()) {
            std::vector<std::pair<int, int>> byLen;
            // The others have no expected length to compare with, so the clip of median length
            // seeds them: lengths 0, 12 and 300 give 12. An even count takes the upper of the two
            // middle ones.
            for (size_t i = 0; i < acs[1].clips.size(); ++i)
                byLen.emplace_back(acs[1].clips[i].rc.eoff - acs[1].clips[i].rc.soff, static_cast<int>(i));
            std::sort(byLen.begin(), byLen.end());
            int n = 0;
            const char* seq =
                acs[1].clips[static_cast<size_t>(byLen[byLen.size() / 2].second)].getSequence(n);
            if (seq) acs[1].consensus.assign(seq, static_cast<size_t>(n));
        }
        {
            ScopedTimer refineBoth(timers.consensus);
            for (ConsensusCluster& cl : acs)
                if (!cl.clips.empty()) SvConsensus::alignAndUpdateConsensus(cl, param_.debug > 1, coop_);
        }
        ScopedTimer select(timers.select);
        // Without other clips the second cluster has no consensus to match against. The
        // long-deletion path keeps its second cluster even then, because the reference is its
        // consensus.
        if (acs[1].clips.empty()) acs.pop_back();
    }
    SvClipMatchSettings ms{param_.max_align_gap, param_.min_match_frac, param_.kmer_size, param_.debug,
                           coop_};
    {
        ScopedTimer matching(timers.matchextra);
        SvClipMatch::matchDanglingReadsByKmer(readClips, acs, ms, fetchMain);
    }
    ScopedTimer calling(timers.call);
    SvAlleleCallSettings as{param_.min_sv_size, param_.debug};
    const SvHapBamSink sink = hapSink(reads, nullptr);
    SvAlleleCaller::callFromConsensus(c.bnds[0].tid, contigs_[static_cast<size_t>(c.bnds[0].tid)].name, sExt,
                                      eExt, ref, acs, !longDel, longDel, longDel, as, out,
                                      sink.records ? &sink : nullptr);
    // A later callRegionBases skips a stretch ending at or before this point and trims one that
    // starts too far ahead of it.
    last_loc_ = eExt;
    return 0;
}

int SvConsensusEngine::callLongDelByConsensus(const SVCalledCandidate& c, SvCallList& out) {
    return callByConsensus(c, out, true);
}

int SvConsensusEngine::callCandidateBasesByConsensus(const SVCalledCandidate& c, SvCallList& out) {
    return callByConsensus(c, out, false);
}

} // namespace quiravel
