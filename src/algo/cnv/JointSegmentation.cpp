/*
 * Sweeps the sorted boundaries of two segment lists, emits joint records for stretches that hold
 * targets or sites, then folds weak pieces into neighbours. The boundaries borrow pointers to the
 * input segments, so both lists must stay unchanged during the sweep. A second pass of the union
 * removes middles without sites; merging by target count is a separate step on a finished list.
 * Both ask the allelic data for a weight per neighbour and join the heavier one. A random draw is
 * taken only on an exact tie, so changing the order of merges can change later draws.
 */
#include "algo/cnv/JointSegmentation.h"

#include "algo/cnv/CnvDebug.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace quiravel {

namespace {

struct Breakpoint {
    std::string contig;
    int32_t position = 0;
    int kind = 0; // 0 copy number, 1 SNP
    bool isStart = false;
    const Segment* segment = nullptr; // the segment starting here
};

// Copy-number boundaries come first among those at one position, and the
// sort is stable, so equal input gives equal pieces.
bool breakpointLess(const Breakpoint& a, const Breakpoint& b) {
    // Names compare as text, so "chr10" sorts before "chr2".
    if (a.contig != b.contig) return a.contig < b.contig;
    if (a.position != b.position) return a.position < b.position;
    return a.kind < b.kind;
}

// Where a segment starts at the end of the one before, the end boundary is turned into a start
// instead of adding a second one: [100, 200) and [200, 300) give 100 (start), 200 (start) and 300
// (end). Segments with an empty index range add nothing.
void addBreakpoints(const Segments& list, int kind, std::vector<Breakpoint>& out,
                    std::set<std::string>* names) {
    const auto& positions = list.targets();
    const Segment* previous = nullptr;
    for (const Segment& g : list.segments()) {
        if (g.end <= g.start) continue;
        const int32_t s = static_cast<int32_t>(positions[g.start]->start);
        const int32_t e = static_cast<int32_t>(positions[g.end - 1]->end);
        // `previous` is null at the first segment of a call, so a boundary left in `out` by the
        // other list is never rewritten.
        if (previous && previous->contig == g.contig && !out.empty() && out.back().position == s) {
            out.back().isStart = true;
            out.back().segment = &g;
        } else {
            out.push_back({g.contig, s, kind, true, &g});
        }
        out.push_back({g.contig, e, kind, false, nullptr});
        if (names) names->insert(segmentName(g.contig, static_cast<uint32_t>(s), static_cast<uint32_t>(e)));
        previous = &g;
    }
}

void printPieces(const char* title, const std::vector<JointSegment>& list) {
    fputs(title, stderr);
    for (size_t i = 0; i < list.size(); ++i)
        fprintf(stderr, "%zu: %s %u -> %u\n", i + 1, list[i].contig.c_str(),
                static_cast<uint32_t>(list[i].start), static_cast<uint32_t>(list[i].end));
}

} // namespace

std::string segmentName(const std::string& contig, uint32_t start, uint32_t end) {
    return contig + ":" + std::to_string(start) + ":" + std::to_string(end);
}

// Copy number over [100, 500) and an SNP segment over [200, 400) give boundaries 100, 200, 400 and
// 500. If head and tail both hold targets, the head [100, 200) is joined with [200, 400), the tail
// [400, 500) is then added, and one piece [100, 500) remains.
std::vector<JointSegment> unionSegments(AllelicFraction& data, const Segments& copyNumber) {
    std::vector<Breakpoint> bp;
    std::set<std::string> names;
    addBreakpoints(copyNumber, 0, bp, &names);
    if (data.snpSegments) addBreakpoints(*data.snpSegments, 1, bp, nullptr);
    std::stable_sort(bp.begin(), bp.end(), breakpointLess);

    std::vector<JointSegment> out;
    const Segment* cnSeg = nullptr;
    const Segment* snpSeg = nullptr;
    for (size_t i = 0; i + 1 < bp.size();) {
        const Breakpoint& a = bp[i];
        const Breakpoint& b = bp[i + 1];
        if (a.contig != b.contig) {
            cnSeg = snpSeg = nullptr;
            ++i;
            continue;
        }
        // cnSeg and snpNow are the segments covering the stretch from a to b; an end boundary
        // carries a null segment and so clears its kind. Each branch must store the SNP state in
        // snpSeg before moving on, or the next stretch loses its cover.
        const Segment* snpNow = a.kind == 1 ? a.segment : snpSeg;
        if (a.kind == 0) cnSeg = a.segment;
        // Boundaries at one position enclose nothing, so only the covering segments are updated.
        if (a.position == b.position) {
            if (b.kind == 1) {
                snpSeg = b.segment;
            } else {
                cnSeg = b.segment;
                snpSeg = snpNow;
            }
            ++i;
            continue;
        }
        if (!cnSeg && !snpNow) {
            snpSeg = nullptr;
            ++i;
            continue;
        }
        JointSegment p(a.contig, a.position, b.position, cnSeg, snpNow);
        // A stretch without targets or sites yields no piece, but the SNP segment over it still
        // covers the next one.
        if (p.targetCount == 0 && p.siteCount == 0) {
            snpSeg = snpNow;
            ++i;
            continue;
        }
        if (snpNow || !cnSeg) {
            out.push_back(std::move(p));
            snpSeg = snpNow;
            ++i;
            continue;
        }
        // Copy-number evidence only.
        if (a.kind == 0 && b.kind == 1 && i + 2 < bp.size() && bp[i + 2].contig == a.contig &&
            bp[i + 2].position != b.position) {
            // The head of an SNP segment joins the piece that follows.
            JointSegment q(a.contig, b.position, bp[i + 2].position, cnSeg, b.segment);
            out.push_back(JointSegment::merge(p, q));
            snpSeg = b.segment;
            // Two stretches were used, so the sweep resumes at the boundary that ended the second.
            i += 2;
            continue;
        }
        // When b also starts the next copy-number segment, the tail stays a piece of its own here
        // and is left to the pass over middles below.
        if (a.kind == 1 && b.kind == 0 && !b.isStart && !out.empty() && out.back().contig == p.contig) {
            // The tail after an SNP segment joins the piece before it.
            out.back() = JointSegment::merge(out.back(), p);
        } else {
            out.push_back(std::move(p));
        }
        snpSeg = nullptr;
        ++i;
    }
    if (cnvDebugLevel) printPieces("Merged segments:", out);

    // A middle is a piece without sites between two pieces of its contig. One whose bounds equal a
    // whole copy-number segment is kept, since its name is in the set. The first and last pieces
    // are never tested.
    for (size_t i = 1; i + 1 < out.size();) {
        const JointSegment& m = out[i];
        const bool spurious =
            out[i - 1].contig == m.contig && out[i + 1].contig == m.contig && m.siteCount == 0 &&
            !names.count(segmentName(m.contig, static_cast<uint32_t>(m.start), static_cast<uint32_t>(m.end)));
        if (!spurious) {
            ++i;
            continue;
        }
        const std::pair<double, double> w = data.neighbourWeights(out[i - 1], m, out[i + 1]);
        if (w.second < w.first || (w.second == w.first && data.cnvRandom.nextBoolean())) {
            out[i - 1] = JointSegment::merge(out[i - 1], m);
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
            // Stepping back tests the enlarged left piece again, but never index 0, which has no
            // left neighbour. After a merge to the right, the enlarged piece already sits at i.
            i = std::max<size_t>(i - 1, 1);
        } else {
            out[i + 1] = JointSegment::merge(m, out[i + 1]);
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (cnvDebugLevel) printPieces("Merged segments after removing spurious middles:", out);
    return out;
}

// Works in place and returns the same list. With minWidth 3 and target counts 5, 1, 8, the middle
// piece joins the side with the larger weight. A piece that grew to the right is tested again,
// since it may still be too small.
std::vector<JointSegment>& mergeSmallSegments(AllelicFraction& data, std::vector<JointSegment>& list,
                                              int minWidth) {
    for (size_t i = 0; i < list.size();) {
        if (list[i].targetCount >= minWidth) {
            ++i;
            continue;
        }
        const bool hasLeft = i > 0 && list[i - 1].contig == list[i].contig;
        const bool hasRight = i + 1 < list.size() && list[i + 1].contig == list[i].contig;
        const auto at = list.begin() + static_cast<std::ptrdiff_t>(i);
        if (!hasLeft) {
            if (hasRight) {
                list[i + 1] = JointSegment::merge(list[i], list[i + 1]);
                list.erase(at);
            } else {
                // The only piece of its contig stays, however few targets it has.
                ++i;
            }
        } else if (!hasRight) {
            list[i - 1] = JointSegment::merge(list[i - 1], list[i]);
            // The index now points at the next contig's first piece or the end. The left piece
            // needs no new test: it had enough targets to be passed over.
            list.erase(at);
        } else {
            const std::pair<double, double> w = data.neighbourWeights(list[i - 1], list[i], list[i + 1]);
            if (w.first > w.second || (w.first == w.second && data.cnvRandom.nextBoolean())) {
                list[i - 1] = JointSegment::merge(list[i - 1], list[i]);
                list.erase(at);
                --i;
            } else {
                list[i + 1] = JointSegment::merge(list[i], list[i + 1]);
                list.erase(at);
            }
        }
    }
    if (cnvDebugLevel) printPieces("After merging small segments:", list);
    return list;
}

} // namespace quiravel
