#include "algo/VUdi/RPRangeIndex.h"

#include <algorithm>

#include "base/Exception.h"

namespace quiravel {

bool IsJunctionPair(const std::vector<PointMtStruct>& recs, size_t i, const std::vector<PMUGroup>& groups,
                    uint32_t maxGap) {
    if (i + 1 >= recs.size()) return false;
    const PointMtStruct &a = recs[i], &b = recs[i + 1];
    return IsEnabled(a, groups) && IsEnabled(b, groups) && static_cast<uint32_t>(b.pos - a.pos) <= maxGap &&
           a.orient != b.orient;
}

BNDMap PairInsertions(RecordMap& records, const std::map<std::string, int>& contigIndex,
                      const std::vector<PMUGroup>& groups, int32_t minSupport) {
    BNDMap out;
    for (auto& kv : records) {
        auto ci = contigIndex.find(kv.first);
        std::vector<PointMtStruct>& recs = kv.second;
        if (ci == contigIndex.end() || recs.size() < 2) continue;
        for (size_t i = 0; i + 1 < recs.size(); ++i) {
            if (!IsJunctionPair(recs, i, groups, 10)) continue;
            PointMtStruct* pr = recs[i].orient == 'R' ? &recs[i] : &recs[i + 1];
            PointMtStruct* pl = pr == &recs[i] ? &recs[i + 1] : &recs[i];
            if (static_cast<int64_t>(pr->rct) <= minSupport || static_cast<int64_t>(pl->rct) <= minSupport ||
                pr->headLen < 20 || pl->headLen < 20)
                continue;
            std::unique_ptr<BNDIndex> e(new BNDIndex);
            e->end1 = pl;
            e->end2 = pr;
            e->contig1 = ci->second;
            e->pos1 = std::min(pr->pos, pl->pos - 1);
            out[kv.first][static_cast<uint32_t>(i)].push_back(std::move(e));
        }
    }
    return out;
}

void breakendRange(const PointMtStruct& r, uint32_t& lo, uint32_t& hi) {
    if (r.orient == 'L') {
        lo = r.pos > 21 ? r.pos - 21 : 0;
        hi = r.pos + 499;
    } else {
        lo = r.pos - 1 < 600 ? 0 : r.pos - 601;
        hi = r.pos + 19;
    }
}

void insertionRanges(uint32_t p, uint32_t lRange[2], uint32_t rRange[2]) {
    lRange[0] = p > 21 ? p - 21 : 0;
    lRange[1] = p + 499;
    rRange[0] = p < 600 ? 0 : p - 600;
    rRange[1] = p + 20;
}

namespace {

void checkRange(uint32_t lo, uint32_t hi, const char* what) {
    if (hi < lo) throw RuntimeError(std::string("internal error: ") + what);
}

int side(const PointMtStruct& r) {
    return r.orient == 'L' ? 0 : 1;
}

} // namespace

RPRangeIndex GenerateIntervalsFromConnectedBNDs(const BNDMap& pairs, SVDetectState& st, bool pairendMode,
                                                FILE* out, uint32_t& longest) {
    RPRangeIndex index;
    longest = 0;
    for (const auto& c : pairs)
        for (const auto& r : c.second)
            for (const std::unique_ptr<BNDIndex>& ep : r.second) {
                BNDIndex& e = *ep;
                PointMtStruct& A = *e.end1;
                PointMtStruct& B = *e.end2;
                if (!IsEnabled(A, st.groups) || !IsEnabled(B, st.groups)) continue;
                if (pairendMode) {
                    uint32_t alo, ahi, blo, bhi;
                    breakendRange(A, alo, ahi);
                    breakendRange(B, blo, bhi);
                    checkRange(alo, ahi, "UpBound1>=LoBound1");
                    checkRange(blo, bhi, "UpBound2>=LoBound2");
                    const int type = A.orient == B.orient ? 1 : 0;
                    index.maps[type][side(A)][e.contig1][alo].push_back({ahi, blo, bhi, &e});
                    longest = std::max(longest, ahi - alo);
                    continue;
                }
                SwitchOff(A, st.groups);
                SwitchOff(B, st.groups);
                const std::string& name1 = st.indexedContigs[static_cast<size_t>(e.contig1)]->name;
                const std::string& name2 = st.indexedContigs[static_cast<size_t>(e.contig2)]->name;
                const double score = ScoreBreakendPair(st.qual, e, name1, name2, -2147483647, true, false);
                if (static_cast<int>(score + 0.5) > 29) {
                    ++st.called[side(A)][name1][e.pos1];
                    ++st.called[side(B)][name2][e.pos2];
                }
                const char r1 = referenceBase(st, name1, e.pos1, junctionAnchorBase(A));
                const char r2 = referenceBase(st, name2, e.pos2, junctionAnchorBase(B));
                const std::string lines = breakendPairLines(
                    A.orient == 'L', B.orient == 'R', e.seq1, e.seq2, name1, score, 30, name2, e.pos1, e.pos2,
                    r1, r2, A.rct, A.rd, B.rct, B.rd, st.normalColumn, st.bndCount);
                fwrite(lines.data(), 1, lines.size(), out);
            }
    return index;
}

void insertionIntervals(const BNDMap& pairs, SVDetectState& st, bool pairendMode, FILE* out,
                        RPRangeIndex& index, uint32_t& longest) {
    for (const auto& c : pairs)
        for (const auto& r : c.second)
            for (const std::unique_ptr<BNDIndex>& ep : r.second) {
                BNDIndex& e = *ep;
                PointMtStruct& A = *e.end1;
                PointMtStruct& B = *e.end2;
                if (!IsEnabled(A, st.groups) || !IsEnabled(B, st.groups)) continue;
                const uint32_t p = e.pos1;
                if (pairendMode) {
                    uint32_t l[2], rr[2];
                    insertionRanges(p, l, rr);
                    checkRange(l[0], l[1], "UpBound1>=LoBound1");
                    checkRange(rr[0], rr[1], "UpBound2>=LoBound2");
                    index.maps[2][0][e.contig1][l[0]].push_back({l[1], rr[0], rr[1], &e});
                    index.maps[2][1][e.contig1][rr[0]].push_back({rr[1], l[0], l[1], &e});
                    longest = std::max({longest, l[1] - l[0], rr[1] - rr[0]});
                    continue;
                }
                SwitchOff(A, st.groups);
                SwitchOff(B, st.groups);
                // No called breakpoint is known and the tumor support counts
                // as unbounded, so the proximity/tumor term is the tumor
                // ramp's full credit.
                const QualScore& q = st.qual;
                double score = q.mapqRamp(std::min(static_cast<double>(A.tmapq) / A.rct,
                                                   static_cast<double>(B.tmapq) / B.rct)) +
                               q.tailRamp(std::min(A.tailLen, B.tailLen)) +
                               q.headRamp(std::min(A.headLen, B.headLen)) + q.normalRamp(0) +
                               q.normalRamp(0) +
                               std::max(q.proximityRamp(-2147483647.0), q.tumorRamp(214748364)) +
                               q.supportRamp(std::min(A.rct, B.rct)) +
                               q.shiftRamp(static_cast<double>(
                                   std::llabs(static_cast<int64_t>(A.pos) - static_cast<int64_t>(B.pos)))) /
                                   10;
                if (score < 0) score = 0;
                if (static_cast<int>(score + 0.5) > 29) {
                    ++st.called[side(A)][c.first][p];
                    ++st.called[side(B)][c.first][p];
                }
                const char base = referenceBase(st, c.first, p, junctionAnchorBase(A));
                const std::string line = insertionLine(c.first, p, base, score, 30, A.rct, A.rd, B.rct, B.rd,
                                                       st.normalColumn, st.insCount);
                fwrite(line.data(), 1, line.size(), out);
            }
}

} // namespace quiravel
