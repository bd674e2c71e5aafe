/*
 * Finds inversions from clipped breakends of one contig. Two sites, X and Y, each give one or two
 * records, and the clip at one site must match the reverse complement of the anchored sequence at
 * the other. inversionPasses picks the index combinations and DetectInversionFromClips checks
 * them, builds the two junction sequences and switches the records off. Sites that map well become
 * a record line, while those with a low mapping quality are queued in the shared state with a
 * sequence that spans the site.
 */
#include "algo/VUdi/DetectInversionFromClips.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "algo/VUdi/RPRangeIndex.h"

namespace quiravel {

// Slides t along s and returns the index in t that lies on position p of s, or -1. The shared
// bases must match exactly, and the leftmost fit wins, which gives the largest index. For s =
// ACGTAC, t = GTACTT and p = 4, t first fits at k = 2, so the result is 2. An offset where the two
// share no bases counts as a fit.
int FindOverlap(const std::string& s, const std::string& t, int p) {
    const int m = static_cast<int>(t.size()), ls = static_cast<int>(s.size());
    if (m <= 1) return -1;
    for (int k = p - m + 1; k <= p - 1; ++k) {
        const int ss = std::max(k, 0), ts = std::max(-k, 0);
        const int n = std::min(m - ts, ls - ss);
        if (n <= 0 || s.compare(static_cast<size_t>(ss), static_cast<size_t>(n), t, static_cast<size_t>(ts),
                                static_cast<size_t>(n)) == 0)
            return p - k;
    }
    return -1;
}

// Joins the reads of two sites into two junction sequences, with lo and hi as the break offsets in
// them. f is true when the X arguments are the first site; with false the caller has swapped the
// sites, and the mirrored branches restore the order. On failure the outputs are left unchanged.
bool MergeClipSequences(const std::string& XR, const std::string& XL, const std::string& YR,
                        const std::string& YL, int aXR, int cXL, int aYR, int cYL, bool f, std::string& seq1,
                        std::string& seq2, int& lo, int& hi) {
    const int lXR = static_cast<int>(XR.size()), lXL = static_cast<int>(XL.size());
    const int lYR = static_cast<int>(YR.size()), lYL = static_cast<int>(YL.size());
    // Reverse-complementing XR puts its clip first, so the break sits at the clip length, lXR -
    // aXR. FindOverlap translates that into an offset in YR. When either read is missing, the clip
    // length is kept and nothing is compared.
    int o1 = lXR - aXR;
    if (!XR.empty() && !YR.empty()) o1 = FindOverlap(reverseComplement(XR), YR, o1);
    if (o1 < 0) return false;
    int o2 = lXL - cXL;
    if (!XL.empty() && !YL.empty()) o2 = FindOverlap(reverseComplement(XL), YL, o2);
    if (o2 < 0) return false;
    // Clamps both the start and the length, so substr cannot throw on an offset outside the
    // string.
    auto cut = [](const std::string& s, int from, int n) {
        from = std::max(0, std::min(from, static_cast<int>(s.size())));
        n = std::max(0, std::min(n, static_cast<int>(s.size()) - from));
        return s.substr(static_cast<size_t>(from), static_cast<size_t>(n));
    };
    // With only one R read, that read alone spans the junction and is just turned to the wanted
    // strand.
    if (XR.empty()) {
        seq1 = f ? reverseComplement(YR) : YR;
        lo = f ? lYR - aYR : aYR;
    } else if (YR.empty()) {
        seq1 = f ? XR : reverseComplement(XR);
        lo = f ? aXR : lXR - aXR;
    } else if (f) {
        // Anchored bases of both sites meet at the break: aXR = 60 and o1 = 50 give 110 bases with
        // lo = 60.
        seq1 = cut(XR, 0, aXR) + reverseComplement(cut(YR, 0, o1));
        lo = aXR;
    } else {
        seq1 = cut(YR, 0, o1) + reverseComplement(cut(XR, 0, aXR));
        lo = o1;
    }
    if (XL.empty()) {
        seq2 = f ? YL : reverseComplement(YL);
        hi = f ? cYL : lYL - cYL;
    } else if (YL.empty()) {
        seq2 = f ? reverseComplement(XL) : XL;
        hi = f ? lXL - cXL : cXL;
    } else if (f) {
        // The L reads are anchored after their break, so here the tails are joined, with the first
        // site's reversed.
        seq2 = reverseComplement(cut(XL, cXL, lXL)) + cut(YL, o2, lYL);
        hi = lXL - cXL;
    } else {
        seq2 = reverseComplement(cut(YL, o2, lYL)) + cut(XL, cXL, lXL);
        hi = lYL - o2;
    }
    return true;
}

// A group counts once however many of its records are passed. Two records of a group with support
// 12 and one ungrouped record with rct 5 give 17. Null entries are skipped.
uint32_t CountClipSupport(const std::vector<PMUGroup>& groups, const RecordMap& records,
                          const std::vector<const PointMtStruct*>& recs) {
    uint32_t sum = 0;
    std::set<int32_t> seen;
    for (const PointMtStruct* r : recs) {
        if (!r) continue;
        if (r->group < 0) {
            sum += r->rct;
        } else if (seen.insert(r->group).second) {
            sum += GroupSupport(groups, records, *r);
        }
    }
    return sum;
}

namespace {

// Compares only the length of the shorter string, so an empty one matches anything.
bool prefixEqual(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    return a.compare(0, n, b, 0, n) == 0;
}

// tmapq is a sum over rct reads. A missing record gives 0, which the caller treats as low quality.
double meanMapq(const PointMtStruct* r) {
    return r ? static_cast<double>(r->tmapq) / r->rct : 0.0;
}

} // namespace

// Tries records i and j, each with its successor when the mode asks for a pair. False means that
// nothing was changed and the caller may try another j. True means that the records are used up,
// even if no line was written.
bool DetectInversionFromClips(std::vector<PointMtStruct>& recs, size_t i, size_t j, const std::string& contig,
                              FILE* out, SVDetectState& st, InversionMode mode, int32_t minSvSize,
                              int64_t maxSvSize, int32_t maxGap) {
    const bool xPair = mode != InversionMode::SinglePair, yPair = mode != InversionMode::PairSingle;
    PointMtStruct *XL = nullptr, *XR = nullptr, *YL = nullptr, *YR = nullptr;
    // Sorts a record into its site's L or R place by orientation. An index past the end leaves the
    // place null.
    auto assign = [&](size_t k, PointMtStruct*& L, PointMtStruct*& R) {
        if (k >= recs.size()) return;
        (recs[k].orient == 'L' ? L : R) = &recs[k];
    };
    assign(i, XL, XR);
    if (xPair) assign(i + 1, XL, XR);
    assign(j, YL, YR);
    if (yPair) assign(j + 1, YL, YR);
    // The gap is how far the R position lies beyond the L position. -1 marks a site without both
    // records, and it also fails the 0 to 10 test below.
    const int64_t gX = xPair && XL && XR ? static_cast<int64_t>(XR->pos) - XL->pos : -1;
    const int64_t gY = yPair && YL && YR ? static_cast<int64_t>(YR->pos) - YL->pos : -1;
    if ((xPair && (gX > maxGap || gX < -maxGap)) || (yPair && (gY > maxGap || gY < -maxGap))) return false;
    auto clip = [](const PointMtStruct* r) { return r ? decodeHead(*r) : std::string(); };
    auto anchor = [](const PointMtStruct* r) { return r ? decodeTail(*r) : std::string(); };
    const bool inX = gX >= 0 && gX <= 10, inY = gY >= 0 && gY <= 10;
    std::string seq1, seq2;
    int lo = 0, hi = 0;
    if (inX && inY && XL && XR && YL && YR) {
        const std::string aXR = anchor(XR), aYR = anchor(YR), aXL = anchor(XL), aYL = anchor(YL);
        const std::string cXR = clip(XR), cYR = clip(YR), cXL = clip(XL), cYL = clip(YL);
        // The gap bases are dropped from the end of the R anchor and from the start of the L
        // anchor: an anchor of 60 bases with a gap of 4 keeps 56. A gap longer than an anchor ends
        // the attempt.
        const int nXR = static_cast<int>(aXR.size() - gX), nYR = static_cast<int>(aYR.size() - gY);
        if (nXR < 0 || nYR < 0 || gX > static_cast<int64_t>(aXL.size()) ||
            gY > static_cast<int64_t>(aYL.size()))
            return false;
        const std::string XLa = aXL.substr(static_cast<size_t>(gX)),
                          YLa = aYL.substr(static_cast<size_t>(gY));
        // All four clips have to agree with the trimmed anchor of the opposite site. L clips are
        // compared from the start of that anchor, and R clips are aligned to end where it ends.
        if (!prefixEqual(reverseComplement(cXL), YLa) ||
            CompareAtOffset(aYR, reverseComplement(cXR), nYR - static_cast<int>(cXR.size()), 0) != 0 ||
            !prefixEqual(reverseComplement(cYL), XLa) ||
            CompareAtOffset(aXR, reverseComplement(cYR), nXR - static_cast<int>(cYR.size()), 0) != 0)
            return false;
        seq1 = aXR.substr(0, static_cast<size_t>(nXR)) +
               reverseComplement(aYR.substr(0, static_cast<size_t>(nYR)));
        lo = nXR;
        seq2 = reverseComplement(XLa) + YLa;
        hi = static_cast<int>(XLa.size());
    } else if (mode == InversionMode::PairPair && !inX && !inY) {
        return false;
    } else {
        // Rebuilds the whole read: an 'R' record has its anchor before the clip, an 'L' record
        // after it.
        auto full = [&](const PointMtStruct* r) {
            if (!r) return std::string();
            return r->orient == 'R' ? anchor(r) + clip(r) : clip(r) + anchor(r);
        };
        const int aXR = XR ? XR->tailLen : 0, cXL = XL ? XL->headLen : 0;
        const int aYR = YR ? YR->tailLen : 0, cYL = YL ? YL->headLen : 0;
        // A site with a gap of 0 to 10 goes first as the one to match against. If X is not such a
        // site, the sites are swapped and f is false, so seq1 and seq2 still start on the X side.
        const bool ok = inX ? MergeClipSequences(full(XR), full(XL), full(YR), full(YL), aXR, cXL, aYR, cYL,
                                                 true, seq1, seq2, lo, hi)
                            : MergeClipSequences(full(YR), full(YL), full(XR), full(XL), aYR, cYL, aXR, cXL,
                                                 false, seq1, seq2, lo, hi);
        if (!ok) return false;
    }
    st.junctions.emplace_back(seq1, lo);
    st.junctions.emplace_back(seq2, hi);
    const int64_t pos1 = XL ? XL->pos : XR->pos;
    // Site Y is placed by the record's end rather than its pos, less one.
    const int64_t pos2 = (YL ? static_cast<int64_t>(YL->end) : static_cast<int64_t>(YR->end)) - 1;
    const double m[4] = {meanMapq(XL), meanMapq(XR), meanMapq(YL), meanMapq(YR)};
    const bool lowX = m[0] < 5.0 && m[1] < 5.0, lowY = m[2] < 5.0 && m[3] < 5.0;
    // The records are consumed before the quality and size checks, so a candidate that fails the
    // size limits still takes them out of later passes.
    for (PointMtStruct* r : {XL, XR, YL, YR})
        if (r) SwitchOff(*r, st.groups);
    const uint32_t support = CountClipSupport(st.groups, st.records, {XL, XR, YL, YR});
    // Taking the maximum first keeps the window start from going below 0: pos 30 gives 0 to 80 and
    // pos 200 gives 150 to 250.
    const std::vector<float> cov1 = GetPileupCoverage(
        st.pileups, st.pileupPrefixes, std::max<int64_t>(pos1, 50) - 50, pos1 + 50, contig, contig);
    const std::vector<float> cov2 = GetPileupCoverage(
        st.pileups, st.pileupPrefixes, std::max<int64_t>(pos2, 50) - 50, pos2 + 50, contig, contig);
    const float ratio1 = coverageRatio(cov1), ratio2 = coverageRatio(cov2);
    char refBase = 'N';
    if (XL) {
        const std::string a = anchor(XL);
        if (!a.empty()) refBase = a[0];
    } else if (YL) {
        // YL's clip is the reverse complement of the sequence at X, so the complement of its last
        // base is the first base XL's anchor would have had.
        const std::string c = clip(YL);
        if (!c.empty()) refBase = complementBase(c.back());
    }
    if (lowX || lowY) {
        SVRemapStruct c;
        c.contig = contig;
        std::copy(m, m + 4, c.mapq);
        c.support = support;
        c.cov1 = cov1;
        c.cov2 = cov2;
        c.refBase = refBase;
        // Puts each site back together without the inversion: left joins the R and L anchors of X,
        // right those of Y. With lo = 60 and hi = 55, left has 115 bases and its break at 60.
        const std::string left = seq1.substr(0, static_cast<size_t>(lo)) +
                                 reverseComplement(seq2.substr(0, static_cast<size_t>(hi)));
        const std::string right =
            reverseComplement(seq1.substr(static_cast<size_t>(lo))) + seq2.substr(static_cast<size_t>(hi));
        // Only X is low here, so its sequence is stored with the Y position second. If both are
        // low, both sequences go to ID. If only Y is low, the positions are swapped so that pos1
        // is again the low-quality site.
        if (!lowY) {
            c.seq = left;
            c.offL = lo;
            c.orient = -1;
            c.pos1 = static_cast<int32_t>(pos1);
            c.pos2 = static_cast<int32_t>(pos2);
            c.ratio1 = ratio1;
            st.IS.push_back(c);
        } else if (lowX) {
            c.seq = left;
            c.seqR = right;
            c.offL = lo;
            c.offR = static_cast<int32_t>(seq1.size()) - lo;
            c.orient = 0;
            c.pos1 = static_cast<int32_t>(pos1);
            c.pos2 = static_cast<int32_t>(pos2);
            c.ratio1 = ratio1;
            c.ratio2 = ratio2;
            st.ID.push_back(c);
        } else {
            c.seq = right;
            c.offL = static_cast<int32_t>(seq1.size()) - lo;
            c.orient = 1;
            c.pos1 = static_cast<int32_t>(pos2);
            c.pos2 = static_cast<int32_t>(pos1);
            c.ratio1 = ratio2;
            st.IS.push_back(c);
        }
        return true;
    }
    // Both ends count: positions 1000 and 1499 give a size of 500.
    const int64_t size = std::llabs(pos2 - pos1 + 1);
    if (size >= minSvSize && size <= maxSvSize) {
        const std::string line =
            impreciseLine("INV", contig, pos1, pos2, referenceBase(st, contig, std::min(pos1, pos2), refBase),
                          st.normalColumn, st.impreciseCount);
        fwrite(line.data(), 1, line.size(), out);
    }
    return true;
}

// Makes three passes over each contig: two records at both sites, then one at the first site, then
// one at the second. The fullest evidence goes first because a match uses up its records. The
// record vectors are not resized on the way, so the indexes stay valid.
void inversionPasses(FILE* out, SVDetectState& st, int32_t minSvSize, int64_t maxSvSize, int32_t gaptolinit) {
    // A negative tolerance is treated as 0, since a plain cast would turn it into a huge gap.
    const uint32_t gap = static_cast<uint32_t>(std::max(gaptolinit, 0));
    for (auto& kv : st.records) {
        std::vector<PointMtStruct>& recs = kv.second;
        const size_t n = recs.size();
        auto detect = [&](size_t i, size_t j, InversionMode mode, int32_t maxGap) {
            return DetectInversionFromClips(recs, i, j, kv.first, out, st, mode, minSvSize, maxSvSize,
                                            maxGap);
        };
        if (n > 3)
            for (size_t i = 0; i + 3 < n; ++i) {
                if (!IsJunctionPair(recs, i, st.groups, gap)) continue;
                // j starts at i + 2 so that the two pairs cannot share a record. The first j that
                // succeeds ends the search for this i.
                for (size_t j = i + 2; j + 1 < n; ++j)
                    if (IsJunctionPair(recs, j, st.groups, gap) &&
                        detect(i, j, InversionMode::PairPair, static_cast<int32_t>(gap)))
                        break;
            }
        if (n > 2)
            for (size_t i = 0; i + 2 < n; ++i) {
                if (!IsEnabled(recs[i], st.groups)) continue;
                // The single record takes one place, so the pair may start right after it.
                for (size_t j = i + 1; j + 1 < n; ++j)
                    if (IsJunctionPair(recs, j, st.groups, 10) && detect(i, j, InversionMode::SinglePair, 10))
                        break;
            }
        if (n > 2)
            for (size_t i = 0; i + 2 < n; ++i) {
                if (!IsJunctionPair(recs, i, st.groups, 10)) continue;
                for (size_t j = i + 2; j < n; ++j)
                    if (detect(i, j, InversionMode::PairSingle, 10)) break;
            }
    }
}

} // namespace quiravel
