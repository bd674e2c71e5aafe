/*
 * Phases reads and events by turns, each from the other's latest result. Reads are compared with
 * the current haplotypes to get a side and a weight, the weights are summed per event, haplotype
 * and base, and the sums give the event's alleles, which become the haplotypes for the next
 * comparison. extend repeats this round while its range grows outwards from a trusted seed; update
 * runs it over all events and then compares the reads once more. update starts from the haplotypes
 * and the range already in the block, so these must be filled beforehand, as extend does.
 */
#include "algo/phaser/EvtPhaseBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "algo/phaser/ReadPhaser.h"

namespace quiravel {

namespace {

// Allele 0 is the reference and allele k is alts[k - 1]. Other values, -1 included, give '\0',
// which equals no base letter.
char alleleBase(const SNPEvent& ev, int a) {
    if (a == 0) return ev.ref;
    if (a >= 1 && static_cast<size_t>(a) <= ev.alts.size()) return ev.alts[static_cast<size_t>(a) - 1];
    return '\0';
}

bool flagged(uint8_t f) {
    return (f & kEvtFlagged) != 0;
}

} // namespace

// Takes the heaviest base of each haplotype as its allele. Without weight on both sides no status
// bit is set, so the callers here test the read depth first.
uint8_t callEvent(const SNPEvent& ev, const BaseWeights& b0, const BaseWeights& b1, double w0, double w1,
                  int& a0, int& a1, int debugLevel) {
    // Maps each base bucket to its allele number; a bucket whose base is neither the reference nor
    // an alternate stays at -1.
    int allele[5] = {-1, -1, -1, -1, -1};
    allele[baseToIndex[static_cast<uint8_t>(ev.ref)]] = 0;
    for (size_t k = 1; k <= ev.alts.size(); ++k)
        allele[baseToIndex[static_cast<uint8_t>(ev.alts[k - 1])]] = static_cast<int>(k);
    // On equal weights the lower bucket wins.
    auto best = [&](const BaseWeights& b, double& m) {
        size_t at = 0;
        for (size_t i = 1; i < 5; ++i)
            if (b[i] > b[at]) at = i;
        m = b[at];
        return allele[at];
    };
    double m0 = 0, m1 = 0;
    a0 = best(b0, m0);
    a1 = best(b1, m1);
    // A haplotype whose heaviest base is not an allele of the event borrows the other's allele,
    // which makes the call homozygous; if neither has one, both become reference.
    if (a0 == -1 && a1 == -1) {
        a0 = a1 = 0;
    } else if (a0 == -1) {
        a0 = a1;
    } else if (a1 == -1) {
        a1 = a0;
    }
    uint8_t status = 0;
    // With w0 = 1000 and m0 = 880, the 120 off the best base exceed 100, so the event is poor.
    if (w0 - m0 > 0.1 * w0 || w1 - m1 > 0.1 * w1) status |= kEvtPoor;
    // Best weights of 150 and 850 are biased, as 150 is below 200. A haplotype without weight is
    // biased as soon as the other has some.
    if (m0 < 0.2 * (m0 + m1) || m1 < 0.2 * (m0 + m1)) status |= kEvtBias;
    if (debugLevel > 3)
        fprintf(stderr, "evidence %f/%f err %f/%f tot_wt  %s %s ", m0, m1, w0 - m0, w1 - m1,
                (status & kEvtPoor) ? "P" : "", (status & kEvtBias) ? "B" : "");
    return status;
}

// Sums the quality weights of the read's mismatches against each haplotype and assigns it to the
// one with less. [a, b) must not be empty and must lie within the read's own events, because
// basequals is indexed from iEvt_s.
void EvtPhaseBlock::evaluateRead(const std::vector<SNPEvent>& events, const ReadEvtThread& read, size_t t,
                                 int a, int b, bool final) {
    const int r_hc_evts = a, r_hc_evte = b;
    QV_CHECK(r_hc_evts < r_hc_evte);
    double err0 = 0, err1 = 0;
    for (int j = a; j < b; ++j) {
        const int h0 = haps[0][static_cast<size_t>(j)], h1 = haps[1][static_cast<size_t>(j)];
        if (h0 == -1 && h1 == -1) continue;
        if (final && flagged(evt_flags[static_cast<size_t>(j)])) continue;
        const SNPEvent& ev = events[static_cast<size_t>(j)];
        // If one haplotype has no allele here, the other's stands in for both. A mismatch then
        // adds equally to both errors: the difference stays the same, but the read looks worse.
        const char b0 = alleleBase(ev, h0 == -1 ? h1 : h0);
        const char b1 = alleleBase(ev, h1 == -1 ? h0 : h1);
        const auto& bq = read.basequals[static_cast<size_t>(j) - read.iEvt_s];
        // Bases of quality 9 or less are no evidence for either side.
        if (bq.second <= 9) continue;
        const double w = qualWeights[bq.second];
        if (bq.first != b0) err0 += w;
        if (bq.first != b1) err1 += w;
        if (debugLevel > 7 && bq.first != b0 && bq.first != b1)
            fprintf(stderr, "%d/%d ", j, static_cast<int>(ev.pos));
    }
    const double diff = std::fabs(err0 - err1);
    const double mn = std::min(err0, err1);
    const double threshold = final ? 100 : 1000;
    // Errors that are too close leave the read unphased (0). Otherwise err0 < err1 gives 1, the
    // first haplotype.
    const int phase = diff < threshold ? 0 : (err0 < err1 ? 1 : 2);
    // The final test needs both conditions to hold; the earlier one needs either. Before the final
    // pass, errors of 500 and 2500 pass, since 2000 is not below 1500, but 800 and 2500 make the
    // read poor, since 1700 is below 2400. A read without mismatches is not poor, merely unphased.
    bool poor;
    if (final)
        poor = static_cast<int64_t>(mn) >= 2 * static_cast<int64_t>(read.len) &&
               mn >= 0.3 * qualWeights[40] * static_cast<double>(read.iEvt_e - read.iEvt_s);
    else
        poor = mn > 10000 || diff < 3 * mn;
    read_wt[t] = diff;
    if (poor) {
        read_flags[t] |= kPoorRead;
        phase_ret[t] = 0;
    } else {
        phase_ret[t] = phase;
    }
    if (debugLevel > 3) {
        fprintf(stderr, " R%d %s mismatch %f %f", static_cast<int>(t), read.name ? read.name : "", err0,
                err1);
        fprintf(stderr, final ? "final phase_ret %d %s \n" : " phase_ret %d %s \n", phase_ret[t],
                poor ? "POOR_READ_POST" : "");
    }
}

// Reads the tallies, so addTallies must have run. The alleles in haps serve only the trace here;
// storing a0 and a1 is left to the caller.
uint8_t EvtPhaseBlock::callTraced(const std::vector<SNPEvent>& events, size_t i, int& a0, int& a1) const {
    const int d = depth[i][0] + depth[i][1];
    const int p0 = haps[0][i], p1 = haps[1][i];
    if (debugLevel > 3)
        fprintf(stderr, "E%d %d exp %d/%d depth %d ", static_cast<int>(i), static_cast<int>(events[i].pos),
                p0, p1, d);
    const uint8_t st =
        callEvent(events[i], base_wt[i][0], base_wt[i][1], hap_wt[i][0], hap_wt[i][1], a0, a1, debugLevel);
    if (debugLevel > 3) {
        const bool mismatch = (p0 >= 0 && p0 != a0) || (p1 >= 0 && p1 != a1);
        fprintf(stderr, "called %d/%d %s %s %s\n", a0, a1, (st & kEvtPoor) ? "POOR" : "",
                (st & kEvtBias) ? "BIAS" : "", mismatch ? "MISMATCH" : "");
    }
    return st;
}

// resize zero-fills only the entries it adds, so a fresh count needs the three tallies cleared
// first.
void EvtPhaseBlock::addTallies(const std::vector<ReadEvtThread>& reads, size_t n) {
    depth.resize(n, {0, 0});
    hap_wt.resize(n, {0.0, 0.0});
    base_wt.resize(n, std::array<BaseWeights, 2>{});
    for (size_t t = 0; t < reads.size(); ++t) {
        if (phase_ret[t] == 0) continue;
        const size_t h = static_cast<size_t>(phase_ret[t] - 1);
        const ReadEvtThread& r = reads[t];
        // Covers all events of the read, also those outside the range it was phased on. This is
        // what gives scan evidence for events beyond the current range.
        for (uint64_t j = r.iEvt_s; j < r.iEvt_e; ++j) {
            const char base = r.basequals[j - r.iEvt_s].first;
            base_wt[j][h][baseToIndex[static_cast<uint8_t>(base)]] += read_wt[t];
            hap_wt[j][h] += read_wt[t];
            ++depth[j][h];
        }
    }
}

// Alternates between phasing the reads on the current range and calling events outwards from both
// its ends, until a step moves neither end.
void EvtPhaseBlock::extend(const std::vector<SNPEvent>& events, const std::vector<ReadEvtThread>& reads,
                           const std::vector<std::vector<int>>& inHaps) {
    const size_t n = events.size();
    QV_CHECK(s < e && ext_s <= s && e <= ext_e);
    const bool trace = debugLevel > 3;
    auto pos = [&](int i) { return static_cast<int>(events[static_cast<size_t>(i)].pos); };
    if (trace) fprintf(stderr, "HighConfEvtRange %d/%d-%d/%d ext_range ", s, pos(s), e, pos(e - 1) + 1);
    // Only the seed range takes alleles from inHaps; the other events start at -1, and so have no
    // say in phasing until they are called.
    haps.assign(2, std::vector<int>(n, -1));
    for (int i = s; i < e; ++i)
        for (size_t h = 0; h < 2; ++h) haps[h][static_cast<size_t>(i)] = inHaps[h][static_cast<size_t>(i)];
    evt_flags.assign(n, 0);
    if (trace) fprintf(stderr, "%d/%d-%d/%d\n", ext_s, pos(ext_s), ext_e, pos(ext_e - 1) + 1);
    hc_s = s;
    hc_e = e;
    phase_ret.assign(reads.size(), 0);
    read_flags.assign(reads.size(), 0);
    read_wt.assign(reads.size(), 0.0);
    depth.clear();
    hap_wt.clear();
    base_wt.clear();

    // A call at event i: false ends the scan in that direction.
    auto scan = [&](int i, bool stricter, bool& het) {
        const size_t u = static_cast<size_t>(i);
        const int d = depth[u][0] + depth[u][1];
        // Too few phased reads end the scan: 2 are enough near the range, 10 are needed under the
        // stricter rule.
        if (d < (stricter ? 10 : 2)) return false;
        int a0 = 0, a1 = 0;
        const uint8_t st = callTraced(events, u, a0, a1);
        het = false;
        // A poor event is passed over without storing alleles and the scan goes on. This test
        // comes before the bias test, so an event with both bits does not stop the scan.
        if (st & kEvtPoor) return true;
        if (st & kEvtBias) return false;
        haps[0][u] = a0;
        haps[1][u] = a1;
        het = a0 != a1;
        return true;
    };

    // Ends because each further step needs a range that has grown, and ext_s and ext_e bound it.
    for (int step = 0;; ++step) {
        if (trace)
            fprintf(stderr, "Step %d highconf evt (%d-%d) range (%d-%d)\n", step, hc_s, hc_e, pos(hc_s),
                    pos(hc_e - 1) + 1);
        const uint32_t P_s = events[static_cast<size_t>(hc_s)].pos;
        const uint32_t P_e = events[static_cast<size_t>(hc_e) - 1].pos;
        for (size_t t = 0; t < reads.size(); ++t) {
            const ReadEvtThread& r = reads[t];
            const int rs = static_cast<int>(r.iEvt_s), re = static_cast<int>(r.iEvt_e);
            if (std::max(hc_s, rs) >= std::min(hc_e, re)) continue;
            if (read_flags[t] & (kPoorRead | kSettled)) continue;
            // A read lying wholly inside the range gains no events when the range grows, and scan
            // writes only outside it, so one evaluation is enough.
            if (rs >= hc_s && re <= hc_e) read_flags[t] |= kSettled;
            evaluateRead(events, r, t, std::max(hc_s, rs), std::min(hc_e, re), false);
        }
        addTallies(reads, n);

        bool headMoved = false, tailMoved = false;
        for (int i = hc_s - 1; i >= ext_s; --i) {
            bool het = false;
            // Once the head has moved in this step, events more than 4000 below the step's first
            // position need the higher depth. Adding to the event's position, not subtracting from
            // the unsigned P_s, avoids wrapping near 0.
            const bool stricter = headMoved && events[static_cast<size_t>(i)].pos + 4000 < P_s;
            if (!scan(i, stricter, het)) break;
            // Only a heterozygous call moves the end. Homozygous calls are stored, but they join
            // the range only when a heterozygous one is found further out.
            if (het) {
                hc_s = i;
                headMoved = true;
                if (trace) fprintf(stderr, "ext_head to %d\n", i);
            }
        }
        for (int i = hc_e; i < ext_e; ++i) {
            bool het = false;
            const bool stricter = tailMoved && events[static_cast<size_t>(i)].pos > P_e + 4001;
            if (!scan(i, stricter, het)) break;
            if (het) {
                hc_e = i + 1;
                tailMoved = true;
                if (trace) fprintf(stderr, "ext_tail to %d\n", i + 1);
            }
        }
        if (!headMoved && !tailMoved) {
            if (trace) {
                fprintf(stderr, "Final highConf_evt (%d-%d) range (%d-%d)\n", hc_s, hc_e, pos(hc_s),
                        pos(hc_e - 1) + 1);
                for (size_t t = 0; t < reads.size(); ++t)
                    if (phase_ret[t] != 0)
                        fprintf(stderr, "R%d phase_ret %d wt %f %s\n", static_cast<int>(t), phase_ret[t],
                                read_wt[t], (read_flags[t] & kSettled) ? "" : "*");
            }
            break;
        }
    }
}

// Phases the reads on the existing range, calls all events from them, then phases the reads again
// on the new calls. haps must already hold two rows of one allele per event.
void EvtPhaseBlock::update(const std::vector<SNPEvent>& events, const std::vector<ReadEvtThread>& reads) {
    const size_t n = events.size();
    phase_ret.assign(reads.size(), 0);
    read_flags.assign(reads.size(), 0);
    read_wt.assign(reads.size(), 0.0);
    evt_flags.assign(n, 0);
    for (size_t t = 0; t < reads.size(); ++t) {
        const int rs = static_cast<int>(reads[t].iEvt_s), re = static_cast<int>(reads[t].iEvt_e);
        // An empty range (hc_s >= hc_e) overlaps no read.
        if (std::max(hc_s, rs) < std::min(hc_e, re))
            evaluateRead(events, reads[t], t, std::max(hc_s, rs), std::min(hc_e, re), false);
    }
    depth.clear();
    hap_wt.clear();
    base_wt.clear();
    addTallies(reads, n);
    for (size_t i = 0; i < n; ++i) {
        if (depth[i][0] + depth[i][1] < 2) {
            evt_flags[i] = kEvtPoor | kEvtFewReads;
            // Clearing both alleles keeps the event out of the final pass and of the range ends.
            haps[0][i] = haps[1][i] = -1;
            continue;
        }
        int a0 = 0, a1 = 0;
        // Poor or biased events keep their alleles in haps, but the flag makes the final pass skip
        // them.
        evt_flags[i] |= callTraced(events, i, a0, a1);
        haps[0][i] = a0;
        haps[1][i] = a1;
    }
    // The first pass served only the tallies. Resetting gives reads marked poor there a new chance
    // on the full set of events.
    phase_ret.assign(reads.size(), 0);
    read_flags.assign(reads.size(), 0);
    read_wt.assign(reads.size(), 0.0);
    for (size_t t = 0; t < reads.size(); ++t)
        if (reads[t].iEvt_s < reads[t].iEvt_e)
            evaluateRead(events, reads[t], t, static_cast<int>(reads[t].iEvt_s),
                         static_cast<int>(reads[t].iEvt_e), true);
    // Moves both ends to unflagged heterozygous events: [4, 10) with good ones at 5 and 8 becomes
    // [5, 9). With none at all, hc_s ends at n and hc_e at 0, an empty range.
    auto goodHet = [&](size_t i) { return !flagged(evt_flags[i]) && haps[0][i] != haps[1][i]; };
    if (hc_s < static_cast<int>(n)) {
        int i = hc_s;
        while (i < static_cast<int>(n) && !goodHet(static_cast<size_t>(i))) ++i;
        hc_s = i;
    }
    if (hc_e > 0) {
        int i = hc_e;
        while (i > 0 && !goodHet(static_cast<size_t>(i) - 1)) --i;
        hc_e = i;
    }
}

} // namespace quiravel
