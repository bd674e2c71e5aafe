#include "algo/sv/SvHapBam.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/SmithWaterman.h"
#include "algo/sv/SvClipMatch.h"
#include "algo/vcall/HapBamWriter.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

const SMITHWATERMAN::Parameters& readScoring() {
    static const SMITHWATERMAN::Parameters p(200, -150, -260, -11);
    return p;
}

const SvHapBam::Bound kNoBound{INT32_MAX, INT64_MAX};

// Tags the record with the window's text and hands it to the list; the
// record sits on the window's contig.
void keep(BamRecordPtr b, int32_t tid, const char* text, std::vector<BamRecordPtr>& out) {
    b->core.tid = tid;
    if (bam_tag_append(b.get(), "ZH", 'Z', static_cast<int>(strlen(text)) + 1,
                       reinterpret_cast<const uint8_t*>(text)) < 0)
        throw std::bad_alloc();
    out.push_back(std::move(b));
}

BamRecordPtr recordOf(const Read& read) {
    BamRecordPtr b(bam_record_alloc());
    if (!b || read.toBam(b.get()) < 0) throw std::bad_alloc();
    return b;
}

} // namespace

SvHapBam::SvHapBam(HapBamWriter& writer, const std::vector<SvClusterShard>& shards,
                   const LongReadSvParam& param, std::vector<int32_t> bamTids)
    : writer_(writer), laterBound_(shards.size(), kNoBound) {
    Bound low = kNoBound;
    for (size_t i = shards.size(); i-- > 0;) {
        laterBound_[i] = low;
        low = std::min(low, lowestStart(shards[i], param, bamTids));
    }
}

SvHapBam::Bound SvHapBam::lowestStart(const SvClusterShard& shard, const LongReadSvParam& param,
                                      const std::vector<int32_t>& bamTids) {
    // A window starts at most this far before its candidates: the padding of
    // region calling, the 100 bases of its extent, the long-deletion pad.
    const int64_t pad =
        std::max<int64_t>({param.cluster_window, 100, 5 * static_cast<int64_t>(param.support_pad)});
    Bound low = kNoBound;
    for (const SvCallCluster& cluster : shard)
        for (const SVCalledCandidate* c : cluster) {
            const uint32_t p = std::min({c->bnds[0].pos, c->bnds[1].pos, c->bnd_pos_lo[0], c->bnd_pos_lo[1],
                                         c->bnd_pos_hi[0], c->bnd_pos_hi[1]});
            const int32_t tid = bamTids[static_cast<size_t>(c->bnds[0].tid)];
            low = std::min(low, Bound(tid, std::max<int64_t>(0, static_cast<int64_t>(p) - pad)));
        }
    return low;
}

void SvHapBam::windowRecords(uint32_t s, uint32_t e, const std::vector<const Haplotype*>& haps,
                             const std::vector<std::vector<const AlignedClip*>>& hapClips,
                             const SvHapBamSink& sink) {
    // Without a read there is no template, and no clip either.
    if (!sink.templ || !sink.records || haps.empty()) return;
    const int32_t tid = sink.templ->tid;
    std::vector<BamRecordPtr>& out = *sink.records;
    char text[1024];
    for (size_t i = 0; i < haps.size(); ++i) {
        HapRead hr(*haps[i], *sink.templ);
        snprintf(text, sizeof text, "A%u_%u_H%zu", s, e, i);
        keep(recordOf(hr), tid, text, out);
    }
    // The clips' alignments (side by side with a pool), then their records in order: the unsupported
    // clips against the reference haplotype, then each haplotype's clips against it.
    struct Job {
        const AlignedClip* clip;
        size_t hap;
        bool projected;
        Cigar cigar;
        int offset = 0;
    };
    std::vector<Job> jobs;
    if (sink.unsupported && haps[0]->len > 0)
        for (const AlignedClip& clip : *sink.unsupported)
            if (clip.rc.eoff > clip.rc.soff) jobs.push_back({&clip, 0, false, Cigar()});
    for (size_t i = 0; i < haps.size() && i < hapClips.size(); ++i) {
        // A haplotype without alignment (none is made for more than two
        // alternatives) has nothing to project its clips through.
        if (haps[i]->cigar.empty() || haps[i]->len == 0) continue;
        for (const AlignedClip* clip : hapClips[i])
            if (clip->rc.eoff > clip->rc.soff) jobs.push_back({clip, i, true, Cigar()});
    }
    // The clips of one haplotype go to the aligner together, in runs of
    // sixteen, so that they can share fills; each result is that of the clip
    // alone.
    constexpr size_t kClipsPerRun = 16;
    std::vector<std::pair<size_t, size_t>> runs; // [first, last) of jobs
    size_t cells = 0;
    for (size_t at = 0; at < jobs.size();) {
        size_t end = at + 1;
        while (end < jobs.size() && end - at < kClipsPerRun && jobs[end].hap == jobs[at].hap) ++end;
        runs.emplace_back(at, end);
        at = end;
    }
    for (const Job& j : jobs)
        cells += static_cast<size_t>(j.clip->rc.eoff - j.clip->rc.soff) * haps[j.hap]->len;
    SvClipMatch::sideBySide(runs.size(), cells, sink.coop, [&jobs, &haps, &runs](size_t r) {
        const size_t first = runs[r].first, last = runs[r].second;
        const Haplotype& hap = *haps[jobs[first].hap];
        std::vector<SMITHWATERMAN::SWPairwiseAlignmentResult> results(last - first);
        std::vector<SMITHWATERMAN::SWAlt> alts(last - first);
        for (size_t k = first; k < last; ++k) {
            results[k - first].reset(&jobs[k].cigar);
            alts[k - first] = {jobs[k].clip->rc.read->getBases() + jobs[k].clip->rc.soff,
                               jobs[k].clip->rc.eoff - jobs[k].clip->rc.soff, &results[k - first]};
        }
        SMITHWATERMAN::SWPairwiseAlignment sw(SMITHWATERMAN::GAP_OVERHANG);
        sw.alignMany(hap.bases, static_cast<int>(hap.len), alts.data(), alts.size(), readScoring());
        for (size_t k = first; k < last; ++k) jobs[k].offset = results[k - first].alignment_offset;
    });
    for (Job& j : jobs) {
        int start = j.offset;
        Cigar projected;
        if (j.projected) start = CigarUtils::projectCigar(j.cigar, haps[j.hap]->cigar, projected, j.offset);
        ReadClip rc = j.clip->rc;
        const int hapIndex = j.projected ? static_cast<int>(j.hap) : -1;
        RealignedRead rr(rc, static_cast<int>(s) + start, j.projected ? projected : j.cigar, hapIndex, true);
        snprintf(text, sizeof text, "A%u_%u_H%d", s, e, hapIndex);
        keep(recordOf(rr), tid, text, out);
    }
}

void SvHapBam::writeBelow(const Bound& bound) {
    // The writer's flush compares positions only: its buffer holds one
    // contig at a time.
    for (auto it = held_.begin(); it != held_.end() && it->first <= bound.first;) {
        if (writerTid_ != it->first) {
            writer_.flush(INT_MAX);
            writerTid_ = it->first;
        }
        for (BamRecordPtr& b : it->second) writer_.push(std::move(b));
        it = held_.erase(it);
    }
    if (writerTid_ < 0) return;
    if (writerTid_ < bound.first)
        writer_.flush(INT_MAX);
    else
        writer_.flush(static_cast<int>(std::min<int64_t>(bound.second, INT_MAX)));
}

void SvHapBam::handOver(size_t index, std::vector<BamRecordPtr>& records) {
    for (BamRecordPtr& b : records) held_[b->core.tid].push_back(std::move(b));
    records.clear();
    writeBelow(laterBound_[index]);
}

void SvHapBam::finish() {
    writeBelow(kNoBound);
}

} // namespace quiravel
