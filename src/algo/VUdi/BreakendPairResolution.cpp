/*
 * Turns breakend-pair candidates into scored pairs of records, in passes that share one
 * BreakendPairOutput. A candidate goes through only while both of its ends are enabled, and
 * writing it switches both off, so a later candidate or pass that shares an end skips it. The
 * first pass also fills the called positions that the near pass measures against, so it has to run
 * before that one. The record text of all passes goes out through writePair, which also advances
 * through the shared record counter.
 */
#include "algo/VUdi/BreakendPairResolution.h"

#include <string>

#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {

namespace {

// An index outside the contig list, negative ones included, gives an empty name.
std::string nameOf(int32_t index, const std::vector<const Contig*>& contigs) {
    if (index < 0 || static_cast<size_t>(index) >= contigs.size()) return std::string();
    return contigs[static_cast<size_t>(index)]->name;
}

// Positions are 1-based while fetch takes a 0-based half-open range, so pos 100 asks for [99,
// 100). Without a reference, at pos 0 or when the fetch yields nothing, the base comes from the
// breakend's own packed sequence.
char refBase(const PointMtStruct& end, uint32_t pos, const std::string& contig, FAHandle* reference) {
    char base = 0;
    if (reference && pos >= 1 &&
        reference->fetch(contig.c_str(), static_cast<Locus>(pos - 1), static_cast<Locus>(pos), &base) >= 1)
        return base;
    // Unpacks base number headLen, the first one after the head, from its two bits. It is used as
    // stored for 'L' and complemented otherwise: code 1 gives C for 'L' and 3 - 1 = 2, so G, for
    // the rest.
    const int code =
        static_cast<int>((end.seq[end.headLen / BASE_PER_DATA] >> (2 * (end.headLen % BASE_PER_DATA))) & 3);
    return "ACGT"[end.orient == 'L' ? code : 3 - code];
}

void writePair(const BNDIndex& e, const BreakendPairOutput& o, double score) {
    const std::string name1 = nameOf(e.contig1, *o.contigs), name2 = nameOf(e.contig2, *o.contigs);
    const std::string lines = breakendPairLines(e.end1->orient == 'L', e.end2->orient == 'R', e.seq1, e.seq2,
                                                name1, score, o.passThreshold, name2, e.pos1, e.pos2,
                                                refBase(*e.end1, e.pos1, name1, o.reference),
                                                refBase(*e.end2, e.pos2, name2, o.reference), e.end1->rct,
                                                e.end1->rd, e.end2->rct, e.end2->rd, o.hasNormal, *o.counter);
    if (fwrite(lines.data(), 1, lines.size(), o.out) != lines.size())
        throw RuntimeError("Failed to write the structural-variant records");
}

// Phases 1 and 5: consume, score with the read-pair terms, record when
// asked and the score reaches the call threshold, write.
void writeCandidate(const BNDIndex& e, const BreakendPairOutput& o, bool record) {
    SwitchOff(*e.end1, *o.groups);
    SwitchOff(*e.end2, *o.groups);
    const std::string name1 = nameOf(e.contig1, *o.contigs), name2 = nameOf(e.contig2, *o.contigs);
    // -2147483647 is the negated "none" value of DistanceToComplementary: these phases credit no
    // nearby called breakpoint.
    const double score = ScoreBreakendPair(*o.score, e, name1, name2, -2147483647, true, o.unscaledShift);
    // Both sides are rounded to whole numbers first, so a score of 29.6 reaches a threshold of 30.
    // Slot 0 takes the 'L' ends and slot 1 the others.
    if (record && static_cast<int>(score + 0.5) >= static_cast<int>(o.callThreshold + 0.5)) {
        ++(*o.called)[e.end1->orient == 'L' ? 0 : 1][name1][e.pos1];
        ++(*o.called)[e.end2->orient == 'L' ? 0 : 1][name2][e.pos2];
    }
    writePair(e, o, score);
}

bool bothActive(const BNDIndex& e, const std::vector<PMUGroup>& groups) {
    return IsEnabled(*e.end1, groups) && IsEnabled(*e.end2, groups);
}

template <class Visit>
void forEachCandidate(BNDMap& candidates, Visit visit) {
    for (auto& contig : candidates)
        for (auto& key : contig.second)
            for (const auto& e : key.second)
                if (e) visit(*e);
}

} // namespace

void ResolveBreakendPairs(BNDMap& candidates, const BreakendPairOutput& o) {
    static Timer* timer = Timer::get("BRNResolve");
    ScopedTimer scoped(timer);
    forEachCandidate(candidates, [&](const BNDIndex& e) {
        if (!bothActive(e, *o.groups)) return;
        const char o1 = e.end1->orient, o2 = e.end2->orient;
        const bool opposite = (o1 == 'L' && o2 == 'R') || (o1 != 'L' && o2 != 'R');
        if (e.contig1 == e.contig2 && opposite) {
            // a is the position of the 'L' end and b that of the other end, whichever order the
            // candidate holds them in.
            const uint32_t a = o1 == 'L' ? e.end1->pos : e.end2->pos;
            const uint32_t b = o1 == 'L' ? e.end2->pos : e.end1->pos;
            const int32_t d = static_cast<int32_t>(a - b);
            // With the defaults of ClusterPairsInputs the limits are -1000 and 1500. An 'L' end
            // 400 before its partner gives d = -400 and is written without being recorded as
            // called; one 2000 after it fails here, and count3 decides.
            if ((a < b && d >= o.minIsize - o.isizeMargin) || (a >= b && d <= o.maxIsize + o.isizeMargin)) {
                writeCandidate(e, o, false);
                return;
            }
        }
        if (e.count3 != 0) writeCandidate(e, o, true);
    });
}

// The search runs one way only: an 'L' end looks at or after pos among the other orientations, any
// other end looks at or before pos among the 'L' ones. With called positions 90 and 130, pos 100
// gives 30 for an 'L' end and 10 otherwise.
int64_t DistanceToComplementary(const PointMtStruct& end, uint32_t pos, const std::string& contig,
                                const CalledPositions& called) {
    const bool left = end.orient == 'L';
    const auto& entry = called[left ? 1 : 0];
    const auto c = entry.find(contig);
    if (c == entry.end()) return 2147483647;
    if (left) {
        const auto it = c->second.lower_bound(pos);
        return it == c->second.end() ? 2147483647 : static_cast<int64_t>(it->first) - pos;
    }
    // upper_bound followed by one step back finds the last key not above pos, so an exact hit
    // gives 0.
    auto it = c->second.upper_bound(pos);
    if (it == c->second.begin()) return 2147483647;
    return static_cast<int64_t>(pos) - (--it)->first;
}

void WriteNearBreakendPair(const BNDIndex& e, const BreakendPairOutput& o, uint32_t distance) {
    SwitchOff(*e.end1, *o.groups);
    SwitchOff(*e.end2, *o.groups);
    const std::string name1 = nameOf(e.contig1, *o.contigs), name2 = nameOf(e.contig2, *o.contigs);
    const double score =
        ScoreBreakendPair(*o.score, e, name1, name2, -static_cast<int64_t>(distance), false, o.unscaledShift);
    writePair(e, o, score);
}

void ResolveNearBreakendPairs(BNDMap& candidates, const BreakendPairOutput& o) {
    static Timer* timer = Timer::get("DCBNDTrav");
    ScopedTimer scoped(timer);
    forEachCandidate(candidates, [&](const BNDIndex& e) {
        if (!bothActive(e, *o.groups) || e.count3 != 0) return;
        const int64_t d1 = DistanceToComplementary(*e.end1, e.pos1, nameOf(e.contig1, *o.contigs), *o.called);
        // The limit is exclusive: at a proximity of 300, a distance of 299 counts and 300 does
        // not. The first end wins, and the second is measured only when the first is too far away.
        if (d1 < o.proximity) {
            WriteNearBreakendPair(e, o, static_cast<uint32_t>(d1));
            return;
        }
        const int64_t d2 = DistanceToComplementary(*e.end2, e.pos2, nameOf(e.contig2, *o.contigs), *o.called);
        if (d2 < o.proximity) WriteNearBreakendPair(e, o, static_cast<uint32_t>(d2));
    });
}

void ResolveLinkedBreakends(BNDMap& candidates, const BreakendPairOutput& o) {
    static Timer* timer = Timer::get("BRNResolve2ndRnd");
    ScopedTimer scoped(timer);
    forEachCandidate(candidates, [&](const BNDIndex& e) {
        if (bothActive(e, *o.groups)) writeCandidate(e, o, false);
    });
}

void ReleaseBreakendLinks(BNDMap& candidates) {
    // Pointers to the map's entries dangle from here on, so whatever holds them must be finished
    // with.
    candidates.clear();
}

} // namespace quiravel
