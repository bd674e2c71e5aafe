/*
 * Shortens or splits read clips in place by walking each read's CIGAR over the clip's span. One
 * pass looks for reference homopolymers, counts good-quality mismatches in the part read after
 * them, and cuts at the mismatch nearest the run. The other trims long soft clips and splits at
 * long insertions, collecting the extra pieces apart and merging them in at the end. Mate links
 * are pointers into the clip vector, so the first pass must run before linking, while the second
 * carries the links through its reordering.
 */
#include "algo/vcall/ReadClipCleaning.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "readdata/reads/Read.h"

namespace quiravel {

namespace {

// Reference positions as a half-open range: end is the first position after the run.
struct HomopolymerRun {
    Locus start, end;
};

std::vector<HomopolymerRun> homopolymerRuns(const std::vector<unsigned char>& ref, Locus refStart) {
    std::vector<HomopolymerRun> runs;
    const size_t n = ref.size();
    size_t p = 0;
    while (p + 1 < n) {
        size_t e = p + 1;
        while (e < n && ref[e] == ref[p]) ++e;
        if (e - p >= 10) {
            runs.push_back({refStart + (Locus)p, refStart + (Locus)e});
            p = e;
        } else {
            // Moving one base at a time within a short run is harmless, because what is left of it
            // is shorter still and cannot reach ten.
            ++p;
        }
    }
    return runs;
}

// Both ends are included. The lower end is raised to 0 because the map's keys are unsigned, and a
// negative upper end matches nothing.
bool anyAlleleIn(const VarMap& vars, int64_t lo, int64_t hi) {
    if (hi < 0 || hi < lo) return false;
    auto it = vars.lower_bound((uint32_t)std::max<int64_t>(lo, 0));
    return it != vars.end() && (int64_t)it->first <= hi;
}

} // namespace

void clipStrErrors(std::vector<ReadClip>& clips, int minErrors, int minQual,
                   const std::vector<unsigned char>& ref, Locus refStart, const VarMap* vars) {
    const std::vector<HomopolymerRun> runs = homopolymerRuns(ref, refStart);
    if (runs.empty()) return;
    const int64_t refEnd = (int64_t)refStart + (int64_t)ref.size();
    bool resort = false;
    for (ReadClip& c : clips) {
        const Read& r = *c.read;
        const bool reverse = (r.getFlag() & 0x10) != 0;
        // The run the clip overlaps most; on a tie a forward read keeps the
        // last, a reverse read the first (the one it reads after).
        int64_t os = 0, oe = 0, held = -1;
        for (const HomopolymerRun& run : runs) {
            const int64_t s = std::max<int64_t>(run.start, c.sloc), e = std::min<int64_t>(run.end, c.eloc);
            if (s >= e) continue;
            if (held < 0 || held < (e - s) + (reverse ? 0 : 1)) {
                held = e - s;
                os = s;
                oe = e;
            }
        }
        if (held < 0) continue;
        // The part read after the run, in the read's sequencing direction.
        const int64_t ws = reverse ? c.sloc : oe, we = reverse ? os : c.eloc;
        if (ws >= we) continue;
        const char* bases = r.getBases();
        const uint8_t* quals = r.getQuals();
        int errors = 0;
        int64_t errPos = -1, errQ = -1;
        auto compare = [&](int64_t q, int64_t p) {
            if (p < refStart || p >= refEnd || q < 0 || q >= (int64_t)r.len) return;
            // Only mismatches with a quality above minQual count.
            if ((unsigned char)bases[q] == ref[(size_t)(p - refStart)] || quals[q] <= minQual) return;
            ++errors;
            // Positions arrive in rising order, so a forward read keeps its first error and a
            // reverse read its last. In both cases that is the one nearest the run.
            if (reverse || errPos < 0) {
                errPos = p;
                errQ = q;
            }
        };
        CigarIterator it;
        it.init(r, (Locus)ws, (Locus)we, CigarIterator::kMatch | CigarIterator::kSoftClip);
        while (it.next(r)) {
            if (it.cls == CigarIterator::kMatch) {
                for (uint32_t k = 0; k < it.rend - it.rstart; ++k)
                    compare((int64_t)it.qstart + k, (int64_t)it.rstart + k);
            } else if (it.qstart == 0) {
                const int64_t qe = it.qend, re = it.rstart;
                // Pairs the bases next to the alignment with the reference just before it, going
                // no further left than ws. With qe = 8, re = 100 and ws = 95, bases 3 to 7 meet
                // positions 95 to 99.
                const int64_t n = std::min<int64_t>(qe, re - ws);
                for (int64_t i = 0; i < n; ++i) compare(qe - n + i, re - n + i);
            } else {
                const int64_t qs = it.qstart, qe = it.qend, rs = it.rstart;
                const int64_t n = std::min<int64_t>(qe - qs, we - rs);
                for (int64_t i = 0; i < n; ++i) compare(qs + i, rs + i);
            }
        }
        // The second test matters when minErrors is 0 or less: without an error there is no place
        // to cut.
        if (errors < minErrors || errPos < 0) continue;
        if (vars) {
            // The range spans the whole part to be cut plus one position beyond it, so an allele
            // anywhere in that part keeps the clip as it is.
            const bool protectedCut = reverse ? anyAlleleIn(*vars, (int64_t)c.sloc - 1, errPos)
                                              : anyAlleleIn(*vars, errPos - 1, c.eloc);
            if (protectedCut) continue;
        }
        // A cut that would leave an inverted clip (an error paired through a
        // soft clip outside the clip's span) is not made.
        if (reverse) {
            if (errPos > c.eloc || errQ > c.eoff) continue;
            resort = resort || (Locus)errPos != c.sloc;
            c.sloc = (Locus)errPos;
            c.soff = (int32_t)errQ;
        } else {
            if (errPos < c.sloc || errQ < c.soff) continue;
            c.eloc = (Locus)errPos;
            c.eoff = (int32_t)errQ;
        }
    }
    // Only a reverse cut moves a clip's start, so forward cuts need no sorting. The sort moves
    // clips between slots, which would break mate pointers if they were already set.
    if (resort) std::stable_sort(clips.begin(), clips.end(), ReadClip::less);
}

void trimLargeInserts(std::vector<ReadClip>& clips, int half) {
    if (half < 0) half = 0;
    const size_t n0 = clips.size();
    // Kept apart from clips because growing that vector inside the loop would invalidate the
    // reference c and the mate pointers.
    std::vector<ReadClip> added;
    std::vector<char> changed(n0, 0);
    for (size_t i = 0; i < n0; ++i) {
        ReadClip& c = clips[i];
        const Read& r = *c.read;
        const ReadClip before = c;
        CigarIterator it;
        it.init(r, c.sloc, c.eloc, CigarIterator::kInsertion | CigarIterator::kSoftClip);
        while (it.next(r)) {
            const int64_t qs = it.qstart, qe = it.qend;
            if (it.cls == CigarIterator::kSoftClip) {
                if (qe - qs <= half) continue;
                if (qs == 0) {
                    const int64_t re = it.rstart;
                    // With half = 10, a leading soft clip of bases 0 to 30 before position 1000
                    // moves soff to 20 and sloc to 990. The clamps keep the clip from growing or
                    // turning inside out.
                    c.soff = (int32_t)std::min<int64_t>(std::max<int64_t>(c.soff, qe - half), c.eoff);
                    c.sloc = (Locus)std::min<int64_t>(std::max<int64_t>(c.sloc, re - half), c.eloc);
                } else {
                    const int64_t rs = it.rstart;
                    c.eoff = (int32_t)std::max<int64_t>(std::min<int64_t>(qs + half, c.eoff), c.soff);
                    c.eloc = (Locus)std::max<int64_t>(std::min<int64_t>(c.eloc, rs + half), c.sloc);
                }
            } else if (qe - qs > 2 * (int64_t)half) {
                const int64_t rs = it.rstart;
                // The left piece is copied off before c moves on, so c stays the rightmost piece
                // and several insertions can be cut in turn. With half = 10, an insertion of bases
                // 40 to 100 leaves a left piece ending at 50 and a right one starting at 90, both
                // meeting at the same reference position.
                ReadClip left = c;
                left.eoff = (int32_t)std::max<int64_t>(std::min<int64_t>(qs + half, c.eoff), c.soff);
                left.eloc = (Locus)std::max<int64_t>(std::min<int64_t>(rs, c.eloc), c.sloc);
                added.push_back(left);
                c.soff = (int32_t)std::min<int64_t>(std::max<int64_t>(qe - half, c.soff), c.eoff);
                c.sloc = (Locus)std::min<int64_t>(std::max<int64_t>(rs, c.sloc), c.eloc);
            }
        }
        if (c.soff != before.soff || c.eoff != before.eoff || c.sloc != before.sloc || c.eloc != before.eloc)
            changed[i] = 1;
    }
    bool any = !added.empty();
    for (char ch : changed) any = any || ch;
    if (!any) return;

    // Mate links are addresses into the vector: note them as indexes before
    // anything moves. A changed clip's overlap offsets no longer hold, so it
    // and its mate lose the link.
    ReadClip* const base = clips.data();
    // A mate outside this vector gives -1, and its pointer is later left as it was.
    auto indexOf = [&](const ReadClip* p) -> int64_t { return p >= base && p < base + n0 ? p - base : -1; };
    auto unlink = [](ReadClip& c) {
        c.mate = nullptr;
        c.ooff = c.olen = 0;
    };
    for (size_t i = 0; i < n0; ++i) {
        if (!changed[i] || !clips[i].mate) continue;
        ReadClip* m = clips[i].mate;
        // The mate is unlinked only if it points back to this clip.
        if (m->mate == &clips[i]) unlink(*m);
        unlink(clips[i]);
    }
    std::vector<int64_t> mateIndex(n0, -1);
    for (size_t i = 0; i < n0; ++i) mateIndex[i] = clips[i].mate ? indexOf(clips[i].mate) : -1;
    for (ReadClip& a : added) unlink(a);

    std::vector<ReadClip> all(clips);
    all.insert(all.end(), added.begin(), added.end());
    std::vector<size_t> order(all.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ReadClip::less(all[a], all[b]); });
    // Inverts the order: if the sort gives 2, 0, 1, then old clip 0 is now at 1, old clip 1 at 2
    // and old clip 2 at 0.
    std::vector<size_t> newIndex(all.size());
    for (size_t k = 0; k < order.size(); ++k) newIndex[order[k]] = k;
    clips.clear();
    clips.reserve(all.size());
    for (size_t k : order) clips.push_back(all[k]);
    // Links are set once every clip is in its final slot, since an address taken earlier could go
    // stale.
    for (size_t i = 0; i < n0; ++i) {
        ReadClip& c = clips[newIndex[i]];
        if (mateIndex[i] >= 0) c.mate = &clips[newIndex[(size_t)mateIndex[i]]];
    }
}

} // namespace quiravel
