/*
 * Cuts haplotypes down to the stretch of reference around the variant events of a region. Both
 * trim and trimWithEvents gather events, take the span of those overlapping R, and derive an
 * active region A inside R and a padded region E. computeHaplotypeRegion may then widen E and sets
 * G, the stretch to which trimHaplotypes cuts each haplotype through trimCigar. trim uses one pad
 * for the whole span, while trimWithEvents asks eventPad for each event. Without events, both
 * return with their output arguments untouched.
 */
#include "algo/assembler/Trimmer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "base/Check.h"

namespace quiravel {

namespace {

std::vector<Event> collectEvents(const Haplotype& ref, const std::vector<Haplotype*>& haplotypes,
                                 const std::vector<Event>& givenEvents) {
    // An event may occur more than once here. The later steps take minima, maxima and marks from
    // this list, which repeats do not change.
    std::vector<Event> events(givenEvents);
    for (const Haplotype* h : haplotypes) h->getEvents(ref, events, 0);
    return events;
}

bool overlaps(const Event& ev, const GenomeLoc& r) {
    // Intervals are half-open. An event with start == end == 100 does not overlap a region
    // starting at 100, but does overlap one that starts at 99 and ends past 100.
    return ev.loc.start < r.end && ev.loc.end > r.start;
}

int32_t nonNegative(int64_t v) {
    return static_cast<int32_t>(v < 0 ? 0 : v);
}

void writeRegions(FILE* f, const GenomeLoc& A, const GenomeLoc& E, const GenomeLoc& G) {
    fprintf(f, "after trim :\n");
    fprintf(f, "active region %s\n", A.toString().c_str());
    fprintf(f, "extended active region %s\n", E.toString().c_str());
    fprintf(f, "haplotype region %s\n", G.toString().c_str());
}

} // namespace

// Cuts a cigar to the reference offsets [rs, re), counted from the haplotype's start; alnStart and
// alnEnd return the matching range of haplotype bases. R walks the reference and q the haplotype.
// For 10M2D5M with rs = 4 and re = 14, the result is 6M2D2M with alnStart = 4 and alnEnd = 12: 8
// bases, as many as the kept matches.
void Trimmer::trimCigar(const Cigar& cigar, int rs, int re, Cigar& out, int& alnStart, int& alnEnd) {
    out.clear();
    alnStart = alnEnd = -1;
    int R = 0, q = 0;
    auto appendWhole = [&](uint32_t e) { out.push_back(e); };
    for (size_t i = 0; i < cigar.size(); ++i) {
        const CigarOperator op = Cigar::getOp(cigar[i]);
        const int len = static_cast<int>(Cigar::getLength(cigar[i]));
        // At R == re only a soft clip is still taken, so an insertion exactly at the right edge is
        // left out.
        if (!(R < re || (R == re && op == S))) break;
        if (op == M || op == X || op == EQ || op == D) {
            const int nR = R + len;
            if (nR <= rs) {
                R = nR;
                if (op != D) q += len;
                continue;
            }
            const int cutL = std::max(0, rs - R), cutR = std::max(0, nR - re);
            const int keep = len - cutL - cutR;
            if (keep > 0) {
                out.add(keep, op);
                if (alnStart < 0) alnStart = op == D ? q : q + cutL;
            }
            if (re == nR - cutR) alnEnd = op == D ? q : q + len - cutR;
            R = nR;
            if (op != D) q += len;
        } else if (op == I) {
            // An insertion exactly at rs is kept and becomes the first operation, which makes
            // trimHaplotypes drop the haplotype.
            if (R >= rs) appendWhole(cigar[i]);
            q += len;
        } else if (op == S) {
            if (i == 0) {
                // A leading clip survives only if the window starts at the haplotype's start;
                // alnStart = 0 then takes in its bases. Otherwise they are just skipped.
                if (rs == 0) {
                    appendWhole(cigar[i]);
                    alnStart = 0;
                }
                q += len;
            } else {
                appendWhole(cigar[i]);
                alnEnd = q + len;
                break;
            }
        } else {
            QV_CHECK(0);
        }
    }
    // Fails if the cigar does not reach both edges of the window.
    QV_CHECK(alnStart >= 0 && alnEnd >= 0);
}

int32_t Trimmer::eventPad(const Event& ev, const Haplotype& ref) const {
    if (ev.type == Event::EVENT_SNP) return snpPad;
    const int32_t hs = ref.loc.start;
    const char* refSeq = ref.bases + (ev.loc.start - hs);
    const int refLen = ev.loc.end - ev.loc.start;
    const int flank = hs + static_cast<int>(ref.length()) - ev.loc.end;
    const char* altSeq = ev.haplotype ? ev.haplotype->bases + ev.altOffset : refSeq;
    const int altLen = ev.altLength;
    const bool altLonger = altLen >= refLen;
    const char* longer = altLonger ? altSeq : refSeq;
    // The first base of each allele is left out of the repeat search; b counts the bases after it
    // in the longer allele.
    const int b = (altLonger ? altLen : refLen) - 1;
    if (b <= 0) return indelPad;
    const char* body = longer + 1;
    int u = b;
    // Finds the shortest unit u whose whole copies make up the body: "CACA" gives 2, while "CAG"
    // has no shorter unit and keeps u = 3.
    for (int c = 1; c <= b / 2; ++c) {
        if (b % c) continue;
        bool periodic = true;
        for (int k = 0; k + c < b && periodic; ++k) periodic = body[k] == body[k + c];
        if (periodic) {
            u = c;
            break;
        }
    }
    auto run = [&](const char* seq, int n) {
        int r = 0;
        while (r < n && seq[1 + r] == body[r % u]) ++r;
        return r;
    };
    int refRun = run(refSeq, refLen - 1), altRun = run(altSeq, altLen - 1);
    const char* after = ref.bases + (ev.loc.end - hs);
    auto extend = [&](int phase) {
        int r = 0;
        while (r < flank && after[r] == body[(phase + r) % u]) ++r;
        return r;
    };
    // Only an allele that follows the repeat to its end can continue into the reference behind the
    // event. For alleles A and ACACA followed by CACAGT, u = 2, refRun grows from 0 to 4 and
    // altRun from 4 to 8.
    if (refRun == refLen - 1 && flank > 0) refRun += extend(refRun % u);
    if (altRun == altLen - 1 && flank > 0) altRun += extend((altLen - 1) % u);
    // Counts whole units only. The example gives K = 4 and J = 8, so a pad of 8 + repeatPad; if
    // either allele has no full unit, indelPad applies.
    const int K = u * (refRun / u), J = u * (altRun / u);
    return (J && K) ? std::max(J, K) + repeatPad : indelPad;
}

void Trimmer::computeHaplotypeRegion(GenomeLoc& E, const Haplotype& ref,
                                     const std::vector<Haplotype*>& haplotypes,
                                     const std::vector<Event>& events, GenomeLoc& G) const {
    const int32_t hs = ref.loc.start, he = ref.loc.end;
    G = E;
    if (!extendOverIndels && !extendOverDeletions) return;
    std::vector<char> mark(static_cast<size_t>(he - hs + 1), 0);
    auto marked = [&](int32_t p) { return p >= hs && p <= he && mark[static_cast<size_t>(p - hs)]; };
    // Moves each edge outward until it is clear of marks. The end is exclusive, so both the last
    // base inside and the next one are tested. With 99 to 105 marked, [102, 103) becomes [98,
    // 107), if the reference haplotype reaches that far.
    auto moveOverMarks = [&](GenomeLoc& L) {
        if (!extendOverIndels) return;
        while (L.start > hs && marked(L.start)) --L.start;
        while (L.end < he && (marked(L.end - 1) || marked(L.end))) ++L.end;
    };
    if (extendOverIndels) {
        for (const Event& ev : events) {
            if (ev.type != Event::EVENT_INSERTION && ev.type != Event::EVENT_DELETION &&
                ev.type != Event::EVENT_SOFTCLIP)
                continue;
            // Marks the event and one position on either side: [100, 105) marks 99 to 105.
            for (int32_t p = std::max(hs, ev.loc.start - 1); p < std::min(he, ev.loc.end + 1); ++p)
                mark[static_cast<size_t>(p - hs)] = 1;
        }
        moveOverMarks(E);
        G = E;
    }
    if (extendOverIndels && !extendOverDeletions) return;
    // Largest total over the haplotypes, never below 0, so G cannot shrink. One 30-base deletion
    // inside G moves both edges out by 30, making up for the bases that haplotype lacks.
    int64_t m = 0;
    for (const Haplotype* h : haplotypes) {
        std::vector<Event> evs;
        h->getEvents(ref, evs, 0);
        int64_t total = 0;
        for (const Event& ev : evs)
            if (ev.type == Event::EVENT_DELETION)
                total += std::min(ev.loc.end, G.end) - std::max(ev.loc.start, G.start);
        m = std::max(m, total);
    }
    G.start = std::max<int64_t>(hs, G.start - m);
    G.end = std::min<int64_t>(he, G.end + m);
    moveOverMarks(G);
}

void Trimmer::trimHaplotypes(const GenomeLoc& G, const std::vector<Haplotype*>& haplotypes,
                             std::vector<Haplotype*>& out) const {
    // Haplotypes that become equal under this comparator after cutting collapse into the first one
    // met, with its score and isRef. The output follows the set's order, not the input's.
    std::set<Haplotype*, HaplotypeLengthThenBases> kept;
    for (const Haplotype* h : haplotypes) {
        const int32_t s = std::max(G.start, h->loc.start), e = std::min(G.end, h->loc.end);
        if (s >= e) continue;
        Cigar c;
        int alnStart, alnEnd;
        trimCigar(h->cigar, s - h->loc.start, e - h->loc.start, c, alnStart, alnEnd);
        if (c.empty()) continue;
        const CigarOperator first = Cigar::getOp(c.front()), last = Cigar::getOp(c.back());
        // A cut haplotype must not begin or end with a gap.
        if (first == I || first == D || last == I || last == D) continue;
        auto t = std::make_unique<Haplotype>();
        const size_t n = static_cast<size_t>(alnEnd - alnStart);
        t->bases = strndup(h->bases + alnStart, n);
        t->ownsBases = true;
        t->len = n;
        t->loc = GenomeLoc{s, e, G.contigName};
        t->isRef = h->isRef;
        t->score = h->score;
        t->cigar = c;
        // Ownership passes to the set's raw pointer only on insertion; a duplicate is destroyed
        // with t.
        if (kept.insert(t.get()).second) t.release();
    }
    for (Haplotype* h : kept) out.push_back(h);
}

void Trimmer::printHaplotypes(FILE* f, const Haplotype& ref, const std::vector<Haplotype*>& out,
                              size_t from) {
    for (size_t i = from; i < out.size(); ++i)
        if (out[i]->isRef) {
            fprintf(f, "refHaplotype : ");
            out[i]->print(f, ref, false);
            fprintf(f, "\n");
        }
    for (size_t i = from; i < out.size(); ++i) {
        fprintf(f, "%d : ", static_cast<int>(i - from));
        out[i]->print(f, ref, false);
        fprintf(f, "\n");
    }
}

void Trimmer::trim(const GenomeLoc& R, int32_t P, const Haplotype& ref,
                   const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                   GenomeLoc& active, GenomeLoc& extended, std::vector<Haplotype*>& out, FILE* debug) const {
    const std::vector<Event> events = collectEvents(ref, haplotypes, givenEvents);
    if (events.empty()) return;
    const int32_t hs = ref.loc.start, he = ref.loc.end;
    int32_t w = R.start, a = R.end;
    bool any = false, allSnp = true;
    for (const Event& ev : events) {
        if (!overlaps(ev, R)) continue;
        // The first overlapping event replaces R's bounds rather than merging with them. If none
        // overlaps, the span stays R.
        w = any ? std::min(w, ev.loc.start) : ev.loc.start;
        a = any ? std::max(a, ev.loc.end) : ev.loc.end;
        any = true;
        allSnp = allSnp && ev.type == Event::EVENT_SNP;
    }
    w = std::max(w, hs);
    a = std::min(a, he);
    const int32_t p = (any && !allSnp) ? indelPad : snpPad;
    int32_t lo =
        std::max({hs, nonNegative(int64_t(R.start) - maxRegionExtension), nonNegative(int64_t(w) - p)});
    // The extension limit may lie right of w when an event starts far before R; the span itself
    // must stay covered.
    lo = std::min(lo, w);
    int32_t hi = std::min({he, R.end + maxRegionExtension, a + p});
    hi = std::max(hi, a);
    GenomeLoc A{useEventSpan ? w : lo, useEventSpan ? a : hi, R.contigName};
    A.start = std::max(R.start, A.start);
    A.end = std::min(R.end, A.end);
    // The padding is what clipping to R or useEventSpan cut off, at most P, and goes on both
    // sides. For R = [1000, 1300), a SNP at [1005, 1006) and a pad of 20, lo = 985 and hi = 1026;
    // A becomes [1000, 1026), F = 15 and E = [985, 1041), if no other limit is tighter.
    const int32_t F = std::min(P, std::max({0, A.start - lo, hi - A.end}));
    GenomeLoc E{std::max(hs, nonNegative(int64_t(A.start) - F)), std::min(he, A.end + F), R.contigName};
    GenomeLoc G;
    computeHaplotypeRegion(E, ref, haplotypes, events, G);
    // computeHaplotypeRegion may have moved E, so extended gets the final value; A stays as it
    // was.
    active = A;
    extended = E;
    const size_t from = out.size();
    trimHaplotypes(G, haplotypes, out);
    if (debug && out.size() - from >= 2) {
        writeRegions(debug, A, E, G);
        printHaplotypes(debug, ref, out, from);
    }
}

void Trimmer::trimWithEvents(const GenomeLoc& R, const Haplotype& ref,
                             const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                             GenomeLoc& active, GenomeLoc& extended, std::vector<Haplotype*>& out,
                             FILE* debug) const {
    const std::vector<Event> events = collectEvents(ref, haplotypes, givenEvents);
    if (events.empty()) return;
    const int32_t hs = ref.loc.start, he = ref.loc.end;
    int64_t s = R.start, e = R.end, ps = R.start, pe = R.end;
    bool any = false;
    for (const Event& ev : events) {
        if (!overlaps(ev, R)) continue;
        const int32_t t = eventPad(ev, ref);
        const int64_t a0 = ev.loc.start, a1 = ev.loc.end, p0 = int64_t(ev.loc.start) - t,
                      p1 = int64_t(ev.loc.end) + t;
        // Bare and padded spans are tracked apart, because the outermost event need not reach
        // farthest once padded: [100, 101) with pad 20 and [110, 112) with pad 45 give [100, 112)
        // and [65, 157).
        s = any ? std::min(s, a0) : a0;
        e = any ? std::max(e, a1) : a1;
        ps = any ? std::min(ps, p0) : p0;
        pe = any ? std::max(pe, p1) : p1;
        any = true;
    }
    GenomeLoc A{static_cast<int32_t>(std::max<int64_t>(R.start, s)),
                static_cast<int32_t>(std::min<int64_t>(R.end, e)), R.contigName};
    const int32_t lo0 = std::max(hs, nonNegative(int64_t(R.start) - maxRegionExtension));
    const int32_t hi0 = std::min(he, R.end + maxRegionExtension);
    // The padded span is held within maxRegionExtension of R and inside the reference haplotype.
    GenomeLoc E{static_cast<int32_t>(std::max<int64_t>(lo0, ps)),
                static_cast<int32_t>(std::min<int64_t>(hi0, pe)), R.contigName};
    GenomeLoc G;
    computeHaplotypeRegion(E, ref, haplotypes, events, G);
    active = A;
    extended = E;
    const size_t from = out.size();
    trimHaplotypes(G, haplotypes, out);
    if (debug && out.size() - from >= 2) {
        writeRegions(debug, A, E, G);
        printHaplotypes(debug, ref, out, from);
    }
}

} // namespace quiravel
