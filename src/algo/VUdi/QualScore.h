// The quality score of a structural-variant candidate: a sum of capped
// linear ramps over its evidence.
#pragma once

#include <cstdint>
#include <string>

namespace quiravel {

struct BNDIndex;

struct QualScore {
    struct Ramp {
        double low, high, weight;
        // 0 up to low, then weight per unit up to high.
        double operator()(double x) const { return x <= low ? 0 : weight * ((x < high ? x : high) - low); }
    };
    Ramp mapqRamp{6, 40, 11.0 / 34.0};
    Ramp tailRamp{20, 40, 0.1};
    Ramp matchRamp{10, 20, 1.4};
    Ramp normalRamp{0, 2, -15};
    Ramp tumorRamp{0, 10, 3.2};
    Ramp proximityRamp{-600, 0, 1.0 / 60.0};
    Ramp spanRamp{-1000, -500, 0.02};
    Ramp supportRamp{5, 10, 0.2};
    Ramp shiftRamp{0, 20, -1.5};
    Ramp headRamp{20, 50, 1.0 / 3.0};
};

// The phases without a called breakpoint pass 2147483647 as distances.
// proximityNormal: the single normalRamp(0) term in place of the two counts.
double ScoreInsertion(const QualScore& q, const BNDIndex& e, int64_t backward, int64_t forward,
                      bool proximityNormal);
// pairTerms: normal and tumor read pairs from count4 and count3 (false:
// both 0); proximity: minus the distance to a called breakpoint.
double ScoreBreakendPair(const QualScore& q, const BNDIndex& e, const std::string& contig1,
                         const std::string& contig2, int64_t proximity, bool pairTerms, bool unscaledShift);

} // namespace quiravel
