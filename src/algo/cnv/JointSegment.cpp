/*
 * Finds which entries of two position lists fall in an interval, joins such records, and adapts
 * segment lists for the joint segmentation. The constructor and both recount methods share one
 * range search, which stores the list it indexed beside the range; merging and bound updates rely
 * on that pairing. Merging expects its arguments in genomic order and checks only the contig.
 */
#include "algo/cnv/JointSegment.h"

#include "base/Exception.h"

#include <algorithm>

namespace quiravel {

namespace {

// [first, end) of the positions of `range` (a segment of `owner`) that fall
// in [s, e): positions ending at or before s are skipped when `overlap`
// (targets), positions starting before s otherwise (sites).
void countIn(const Segment* range, int32_t s, int32_t e, bool overlap, const Segments*& source,
             int32_t& count, int32_t& first, int32_t& end) {
    count = 0;
    first = end = -1;
    if (!range) return;
    // The source is recorded even when no position falls inside; a null range resets the count and
    // indices but leaves the source as it was.
    source = range->owner;
    const auto& positions = range->owner->targets();
    for (int i = range->start; i < range->end; ++i) {
        const auto* p = positions[i];
        if (overlap ? static_cast<int64_t>(p->end) <= s : static_cast<int64_t>(p->start) < s) continue;
        // Stopping here relies on positions sorted by start. For [100, 200), a target [90, 100) is
        // skipped, [95, 105) is counted, and one starting at 200 ends the scan.
        if (static_cast<int64_t>(p->start) >= e) break;
        if (first < 0) first = i;
        end = i + 1;
    }
    if (first >= 0) count = end - first;
}

// Both ranges must index the same list, a before b. Spanning from a's first to b's end counts a
// shared target once: [3, 6) and [5, 9) give 6 entries, not 7.
void joinRanges(int32_t aCount, int32_t aFirst, int32_t aEnd, int32_t bCount, int32_t bFirst, int32_t bEnd,
                int32_t& count, int32_t& first, int32_t& end) {
    if (aCount == 0) {
        count = bCount, first = bFirst, end = bEnd;
    } else if (bCount > 0) {
        first = aFirst, end = bEnd, count = bEnd - aFirst;
    } else {
        count = aCount, first = aFirst, end = aEnd;
    }
}

} // namespace

JointSegment::JointSegment(const std::string& c, int32_t s, int32_t e, const Segment* cn, const Segment* snp)
    : contig(c), start(s), end(e), length(e - s) {
    countTargets(cn);
    countSites(snp);
}

void JointSegment::countTargets(const Segment* cn) {
    countIn(cn, start, end, true, targetSource, targetCount, firstTarget, endTarget);
}

void JointSegment::countSites(const Segment* snp) {
    countIn(snp, start, end, false, siteSource, siteCount, firstSite, endSite);
}

JointSegment JointSegment::merge(const JointSegment& a, const JointSegment& b) {
    if (a.contig != b.contig) throw RuntimeError("Cannot merge two segements on two contigs.");
    JointSegment j;
    j.contig = a.contig;
    j.start = a.start;
    j.end = b.end;
    // Taken from the outer bounds, so a gap between the two pieces counts as length.
    j.length = j.end - j.start;
    j.targetSource = a.targetSource ? a.targetSource : b.targetSource;
    j.siteSource = a.siteSource ? a.siteSource : b.siteSource;
    joinRanges(a.targetCount, a.firstTarget, a.endTarget, b.targetCount, b.firstTarget, b.endTarget,
               j.targetCount, j.firstTarget, j.endTarget);
    joinRanges(a.siteCount, a.firstSite, a.endSite, b.siteCount, b.firstSite, b.endSite, j.siteCount,
               j.firstSite, j.endSite);
    return j;
}

void JointSegment::updateBounds() {
    if (targetCount > 0) {
        const auto& t = targetSource->targets();
        start = std::max<int64_t>(start, t[firstTarget]->start);
        end = std::min<int64_t>(end, t[endTarget - 1]->end);
    }
    if (siteCount > 0) {
        const auto& p = siteSource->targets();
        const int64_t s = p[firstSite]->start, e = p[endSite - 1]->end;
        // Without targets the sites alone set the bounds. Otherwise [100, 500) with targets
        // spanning 150 to 400 has shrunk to [150, 400), and a first site at 120 moves the start
        // back to 120.
        start = static_cast<int32_t>(targetCount > 0 ? std::min<int64_t>(start, s) : s);
        end = static_cast<int32_t>(targetCount > 0 ? std::max<int64_t>(end, e) : e);
    }
    length = end - start;
}

// ---- operations of a segment list for the joint segmentation --------------

void Segments::mergeNeutral() {
    // The index stays put after a merge, so a whole run folds into its first segment: calls 0, 0,
    // 0, 1 on one contig leave two segments.
    for (size_t i = 0; i + 1 < segments_.size();) {
        Segment& a = segments_[i];
        Segment& b = segments_[i + 1];
        if (a.contig == b.contig && a.call == 0 && b.call == 0) {
            a.work.insert(a.work.end(), b.work.begin(), b.work.end());
            a.end = b.end;
            a.length += b.length;
            segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
}

void Segments::setSegments(const std::vector<JointSegment>& list) {
    // This invalidates pointers to the list's old segments. Joint records point to the list itself
    // and hold indices, so they do not dangle.
    segments_.clear();
    for (const JointSegment& j : list) {
        // A record without sites selects none.
        const int first = j.firstSite < 0 ? 0 : j.firstSite;
        const int end = j.firstSite < 0 ? 0 : j.endSite;
        Segment s = makeSegment(j.contig, first, end);
        s.maxStat = -1;
        segments_.push_back(std::move(s));
    }
}

} // namespace quiravel
