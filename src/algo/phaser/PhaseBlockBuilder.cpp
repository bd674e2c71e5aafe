/*
 * Turns one phased range of events into a block with haplotypes, variants and read weights, and
 * grades its reference positions by how well reads cover both phases. generatePhaseBlock counts
 * coverage first, then trims the event range to what the reads not marked poor span, and flags
 * each position of the extended block from those counts and the tracker's depth. appendPhaseRegion
 * joins the flagged positions into runs. The per-read arrays of `eb` run parallel to `reads`, and
 * its per-event arrays to `events`.
 */
#include "algo/phaser/PhaseBlockBuilder.h"

#include <algorithm>
#include <cstring>

#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

// Allele 0 is the reference base and allele n the nth alternative. Any other number, -1 included,
// gives '\0'.
char alleleBase(const SNPEvent& ev, int a) {
    if (a == 0) return ev.ref;
    if (a >= 1 && static_cast<size_t>(a) <= ev.alts.size()) return ev.alts[static_cast<size_t>(a) - 1];
    return '\0';
}

} // namespace

// Expects regions by rising start. A region inside the last one is dropped, and one that overlaps
// it is cut, which also changes the caller's r. After 100-200, a region 150-250 with equal flags
// extends the last to 250; with other flags it is stored as 200-250.
void appendPhaseRegion(std::deque<PhaseRegion>& q, PhaseRegion& r) {
    if (!q.empty()) {
        PhaseRegion& last = q.back();
        if (strcmp(last.contig, r.contig) == 0 && last.e >= r.s) {
            if (last.e >= r.e) return;
            r.s = last.e;
            if (r.flags == last.flags) {
                last.e = r.e;
                return;
            }
        }
    }
    q.push_back(r);
}

bool generatePhaseBlock(const EvtPhaseBlock& eb, const VariantPhaserParam& param, const char* contig,
                        const std::vector<SNPEvent>& events, const std::vector<ReadEvtThread>& reads,
                        const ReadVariantTracker& tracker, PhaseBlock& block,
                        std::deque<PhaseRegion>& regions) {
    QV_CHECK(eb.hc_s < eb.hc_e);
    regions.clear();
    block.chr = contig;
    block.s = events[static_cast<size_t>(eb.hc_s)].pos;
    // hc_e is exclusive, so the last event is hc_e - 1; the + 1 makes block.e exclusive too.
    block.e = events[static_cast<size_t>(eb.hc_e) - 1].pos + 1;

    uint32_t lo = block.s, hi = block.e;
    // The counters span the union of all reads, poor ones included, and are indexed by p - lo.
    if (!reads.empty()) {
        lo = reads[0].start;
        hi = reads[0].end;
        for (const ReadEvtThread& t : reads) {
            lo = std::min(lo, t.start);
            hi = std::max(hi, t.end);
        }
    }
    const size_t span = hi > lo ? hi - lo : 0;
    std::vector<int> poorCov(span, 0), cov1(span, 0), cov2(span, 0);
    for (size_t t = 0; t < reads.size(); ++t) {
        const ReadEvtThread& r = reads[t];
        const int phase = eb.phase_ret[t];
        QV_CHECK((phase >= 0) && (phase < 3));
        std::vector<int>* counter = nullptr;
        // A poor read counts as poor whatever its phase. Phase 0 leaves the counter null, so such
        // a read adds no coverage.
        if (eb.read_flags[t] & EvtPhaseBlock::kPoorRead)
            counter = &poorCov;
        else if (phase == 1)
            counter = &cov1;
        else if (phase == 2)
            counter = &cov2;
        if (!counter || !r.read) continue;
        CigarIterator it;
        it.init(*r.read, r.start, r.end, CigarIterator::kMatch | CigarIterator::kDeletion);
        while (it.next(*r.read)) {
            const uint32_t bs = it.rstart, be = it.rend;
            // With ignore_del_len 50, a deletion of 50 bases counts as coverage and one of 51 does
            // not; a negative value makes deletions of any length count.
            if (it.cls == CigarIterator::kDeletion && param.ignore_del_len >= 0 &&
                be - bs > static_cast<uint32_t>(param.ignore_del_len))
                continue;
            for (uint32_t p = bs; p < be; ++p)
                if (p >= lo && p < hi) ++(*counter)[p - lo];
        }
    }

    bool any = false;
    uint64_t u = 0, v = 0;
    block.rs = block.re = 0;
    for (size_t t = 0; t < reads.size(); ++t) {
        if (eb.read_flags[t] & EvtPhaseBlock::kPoorRead) continue;
        const ReadEvtThread& r = reads[t];
        if (!any) {
            block.rs = r.start;
            block.re = r.end;
            u = r.iEvt_s;
            v = r.iEvt_e;
            any = true;
        } else {
            block.rs = std::min(block.rs, r.start);
            block.re = std::max(block.re, r.end);
            u = std::min(u, r.iEvt_s);
            v = std::max(v, r.iEvt_e);
        }
    }
    while (u < v && (eb.evt_flags[u] & kEvtFlagged)) ++u;
    while (v > u && (eb.evt_flags[v - 1] & kEvtFlagged)) --v;
    // Every read poor, or none spanning a good event: nothing to phase.
    if (!any || u >= v) return false;

    // The block reaches up to the neighbouring events without including them, and no further than
    // its reads: with the event before u at 499, ext_s is 500 unless the reads start later.
    block.ext_s = u > 0 ? events[u - 1].pos + 1 : block.rs;
    block.ext_s = std::max(block.ext_s, block.rs);
    block.ext_e = v == events.size() ? block.re : std::min(events[v].pos, block.re);
    block.s = std::max(block.s, block.ext_s);
    block.e = std::min(block.e, block.ext_e);

    const uint32_t trackStart = tracker.getStart(), trackEnd = tracker.getEnd();
    for (uint32_t p = block.ext_s; p < block.ext_e; ++p) {
        const bool inSpan = p >= lo && p < hi;
        const int c1 = inSpan ? cov1[p - lo] : 0, c2 = inSpan ? cov2[p - lo] : 0,
                  k = inSpan ? poorCov[p - lo] : 0;
        uint8_t flags = 0;
        if (c1 + c2 != 0) flags |= PhaseRegion::kPhased;
        // With a ratio of 0.25, counts of 10 and 2 are biased, since 2.5 > 2. The comparisons are
        // strict, so two zero counts are not.
        if (c1 * param.min_phase_relative_ratio > c2 || c2 * param.min_phase_relative_ratio > c1)
            flags |= PhaseRegion::kBias;
        // The tracker holds no depth outside its range, so the tests relative to depth are skipped
        // there.
        if (p < trackStart || p >= trackEnd) {
            flags |= PhaseRegion::kLowExtension;
        } else {
            const double d = tracker.depth[p - trackStart];
            if (c1 < param.min_phase_depth_ratio * d || c2 < param.min_phase_depth_ratio * d ||
                std::min(c1, c2) < param.min_phase_depth)
                flags |= PhaseRegion::kLowCoverage;
            if (k > param.max_poor_depth_ratio * d) flags |= PhaseRegion::kPoor;
        }
        PhaseRegion r{contig, p, p + 1, flags};
        appendPhaseRegion(regions, r);
    }

    block.haps.assign(2, {});
    block.variants.clear();
    block.variant_tags.clear();
    // Flagged events were trimmed only at the ends; those inside the range stay, and haps,
    // variants and variant_tags keep the same index.
    for (uint64_t k = u; k < v; ++k) {
        block.variants.push_back(events[k]);
        block.variants.back().flags |= eb.evt_flags[k];
        block.haps[0].push_back(eb.haps[0][k]);
        block.haps[1].push_back(eb.haps[1][k]);
        block.variant_tags.push_back(eb.evt_flags[k]);
    }

    for (size_t t = 0; t < reads.size(); ++t) {
        if (eb.read_flags[t] & EvtPhaseBlock::kPoorRead) continue;
        const ReadEvtThread& r = reads[t];
        PhaseReadInfo& info = block.reads[r.name ? r.name : ""];
        info.start = r.start;
        info.end = r.end;
        info.weights.resize(2, 0.0);
        for (uint64_t k = r.iEvt_s; k < r.iEvt_e; ++k) {
            if (eb.evt_flags[k] & kEvtFlagged) continue;
            const int h0 = eb.haps[0][k], h1 = eb.haps[1][k];
            // A haplotype without an allele (-1) borrows the other's, so the event weighs on both
            // alike and does not favour either.
            const char b0 = alleleBase(events[k], h0 == -1 ? h1 : h0);
            const char b1 = alleleBase(events[k], h1 == -1 ? h0 : h1);
            const auto& bq = r.basequals[k - r.iEvt_s];
            if (bq.second <= 9) continue;
            // Mismatches only subtract, so the weight nearer 0 marks the better fit: two
            // mismatches against haplotype 0 and none against haplotype 1 give -2 and 0.
            if (bq.first != b0) info.weights[0] -= 1.0;
            if (bq.first != b1) info.weights[1] -= 1.0;
        }
    }
    return true;
}

} // namespace quiravel
