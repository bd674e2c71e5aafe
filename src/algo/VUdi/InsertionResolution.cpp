/*
 * Turns insertion candidates into output lines through three passes that apply different admission
 * tests but share one writer. A candidate is skipped when either of its breakends is switched off,
 * and the writer switches both off, so the order of the passes and the map order within a pass
 * decide which candidate gets a shared breakend. The first and last passes also count confident
 * calls by side, contig and position. The middle pass measures its distances against those counts
 * and adds none, so it has to run after the first.
 */
#include "algo/VUdi/InsertionResolution.h"

#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/genome/FAHandle.h"

namespace quiravel {

namespace {

// Marks a side without a called position. It is far above the default proximity of 300, so a
// missing call does not count as a near one there.
constexpr int64_t kNoDistance = 2147483647;

int baseCode(const PackedSeq& s, int i) {
    return static_cast<int>((s.seq[i / BASE_PER_DATA] >> (2 * (i % BASE_PER_DATA))) & 3);
}

std::string contigName(const BNDIndex& e, const std::vector<const Contig*>& contigs) {
    if (e.contig1 < 0 || static_cast<size_t>(e.contig1) >= contigs.size()) return std::string();
    return contigs[static_cast<size_t>(e.contig1)]->name;
}

char refBase(const BNDIndex& e, const std::string& contig, FAHandle* reference) {
    char base = 0;
    // pos1 is 1-based and the fetch takes a 0-based start and end, so pos1 = 100 asks for 99 to
    // 100, one base. A null reference, a pos1 below 1 or a fetch without a base falls through to
    // the record's own packed bases.
    if (reference && e.pos1 >= 1 &&
        reference->fetch(contig.c_str(), static_cast<Locus>(e.pos1 - 1), static_cast<Locus>(e.pos1), &base) >=
            1)
        return base;
    const PointMtStruct& b = *e.end1;
    if (b.orient == 'L') return "ACGT"[baseCode(b, b.headLen)];
    return "ACGT"[3 - baseCode(b, b.tailLen + b.headLen - 1)];
}

// Writes one candidate: consumes its ends, scores it, records a confident
// call when asked, and prints its line.
void writeInsertion(const BNDIndex& e, const InsertionOutput& o, int64_t backward, int64_t forward,
                    bool proximityNormal, bool record) {
    SwitchOff(*e.end1, *o.groups);
    SwitchOff(*e.end2, *o.groups);
    const double score = ScoreInsertion(*o.score, e, backward, forward, proximityNormal);
    const int qual = score > 0 ? static_cast<int>(score + 0.5) : 0;
    const std::string name = contigName(e, *o.contigs);
    // Score and threshold are rounded alike: against 30, a score of 29.5 becomes 30 and is
    // recorded, while 29.4 becomes 29 and is not. The line is written in both cases, with the
    // unrounded score.
    if (record && qual >= static_cast<int>(o.callThreshold + 0.5)) {
        ++(*o.called)[e.end1->orient == 'L' ? 0 : 1][name][e.pos1];
        ++(*o.called)[e.end2->orient == 'L' ? 0 : 1][name][e.pos1];
    }
    const std::string line =
        insertionLine(name, e.pos1, refBase(e, name, o.reference), score, o.passThreshold, e.end1->rct,
                      e.end1->rd, e.end2->rct, e.end2->rd, o.hasNormal, *o.counter);
    if (fwrite(line.data(), 1, line.size(), o.out) != line.size())
        throw RuntimeError("Failed to write the structural-variant records");
}

bool bothActive(const BNDIndex& e, const std::vector<PMUGroup>& groups) {
    return IsEnabled(*e.end1, groups) && IsEnabled(*e.end2, groups);
}

} // namespace

void ResolveInsertionPairs(InsertionMap& candidates, const InsertionOutput& o) {
    static Timer* timer = Timer::get("INSResolve");
    ScopedTimer scoped(timer);
    for (auto& contig : candidates)
        for (auto& key : contig.second)
            for (const BNDIndex& e : key.second) {
                if (!bothActive(e, *o.groups)) continue;
                // With the default support of 2, counts 1 to 4 of 2, 2, 1, 0 pass and 2, 2, 1, 1
                // do not. A rejected candidate keeps its breakends enabled, so a later pass can
                // still take it.
                if (e.count3 + e.count4 > 1 || e.count1 < o.minPairSupport || e.count2 < o.minPairSupport)
                    continue;
                writeInsertion(e, o, kNoDistance, kNoDistance, false, true);
            }
}

void DistanceToCalled(const BNDIndex& e, const CalledPositions& called,
                      const std::vector<const Contig*>& contigs, int64_t& backward, int64_t& forward) {
    backward = forward = kNoDistance;
    const std::string name = contigName(e, contigs);
    const uint32_t p = e.pos1;
    const auto right = called[1].find(name);
    if (right != called[1].end()) {
        // A call at p itself gives distance 0 on either side, hence lower_bound here and
        // upper_bound with a step back below. For p = 1000, calls at 900 and 1200 on this side
        // give forward 200.
        const auto it = right->second.lower_bound(p);
        if (it != right->second.end()) forward = static_cast<int64_t>(it->first) - p;
    }
    const auto left = called[0].find(name);
    if (left != called[0].end()) {
        auto it = left->second.upper_bound(p);
        if (it != left->second.begin()) backward = static_cast<int64_t>(p) - (--it)->first;
    }
}

void WriteNearInsertion(const BNDIndex& e, const InsertionOutput& o, int64_t backward, int64_t forward) {
    writeInsertion(e, o, backward, forward, true, false);
}

void ResolveNearInsertionPairs(InsertionMap& candidates, const InsertionOutput& o) {
    static Timer* timer = Timer::get("DCINSTrav");
    ScopedTimer scoped(timer);
    for (auto& contig : candidates)
        for (auto& key : contig.second)
            for (const BNDIndex& e : key.second) {
                if (!bothActive(e, *o.groups)) continue;
                int64_t backward, forward;
                DistanceToCalled(e, *o.called, *o.contigs, backward, forward);
                // Each side qualifies by its own count or by a call near it. With the defaults,
                // count1 = 0 still passes when backward is 299, but not at 300.
                if ((e.count1 >= o.minPairSupport || backward < o.proximity) &&
                    (e.count2 >= o.minPairSupport || forward < o.proximity))
                    WriteNearInsertion(e, o, backward, forward);
            }
}

// Applies no count test: each candidate whose breakends are both still enabled is written, and
// only its score reflects weak support.
void ResolveUnmappedInsertions(InsertionMap& candidates, const InsertionOutput& o) {
    static Timer* timer = Timer::get("INSResolve2ndRnd");
    ScopedTimer scoped(timer);
    for (auto& contig : candidates)
        for (auto& key : contig.second)
            for (const BNDIndex& e : key.second)
                if (bothActive(e, *o.groups)) writeInsertion(e, o, kNoDistance, kNoDistance, false, true);
}

} // namespace quiravel
