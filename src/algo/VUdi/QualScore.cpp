#include "algo/VUdi/QualScore.h"

#include <algorithm>
#include <cstdlib>

#include "algo/VUdi/BNDIndex.h"
#include "algo/VUdi/DetectSomaticSV.h"

namespace quiravel {

namespace {

double meanMapq(const PointMtStruct& p) {
    return static_cast<double>(p.tmapq) / static_cast<double>(p.rct);
}

} // namespace

double ScoreInsertion(const QualScore& q, const BNDIndex& e, int64_t backward, int64_t forward,
                      bool proximityNormal) {
    const PointMtStruct& a = *e.end1;
    const PointMtStruct& b = *e.end2;
    double s = q.mapqRamp(std::min(meanMapq(a), meanMapq(b)));
    s += q.tailRamp(std::min(a.tailLen, b.tailLen));
    s += q.headRamp(std::min(a.headLen, b.headLen));
    s += proximityNormal ? q.normalRamp(0) : q.normalRamp(e.count4) + q.normalRamp(e.count3);
    const double fwd = std::max(q.proximityRamp(static_cast<double>(-forward)), q.tumorRamp(e.count2 / 10));
    const double bwd = std::max(q.proximityRamp(static_cast<double>(-backward)), q.tumorRamp(e.count1 / 10));
    s += std::min(fwd, bwd);
    s += q.supportRamp(std::min(a.rct, b.rct));
    s += q.shiftRamp(
             static_cast<double>(std::llabs(static_cast<int64_t>(a.pos) - static_cast<int64_t>(b.pos)))) /
         10;
    return s > 0 ? s : 0;
}

double ScoreBreakendPair(const QualScore& q, const BNDIndex& e, const std::string& contig1,
                         const std::string& contig2, int64_t proximity, bool pairTerms, bool unscaledShift) {
    const PointMtStruct& a = *e.end1;
    const PointMtStruct& b = *e.end2;
    double s = q.mapqRamp(std::min(meanMapq(a), meanMapq(b)));
    s += q.tailRamp(std::min(a.tailLen, b.tailLen));
    s += q.matchRamp(std::min(e.count1, e.count2));
    s += pairTerms ? q.normalRamp(e.count4) + q.tumorRamp(e.count3) : q.normalRamp(0) + q.tumorRamp(0);
    s += q.proximityRamp(static_cast<double>(proximity));
    const int64_t span = contig1 == contig2
                             ? -std::llabs(static_cast<int64_t>(e.pos2) - static_cast<int64_t>(e.pos1))
                             : -2147483647;
    s += q.spanRamp(static_cast<double>(span));
    s += q.supportRamp(std::min(a.rct, b.rct));
    s += q.shiftRamp(e.shift) / (unscaledShift ? 1 : 10);
    return s > 0 ? s : 0;
}

} // namespace quiravel
