// Detection powers: edge cases, table against on-demand values, and every
// kind of power against an independent binomial tail from scipy.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/onco/NormalPowerTable.h"
#include "algo/onco/PowerCalculator.h"
#include "algo/onco/TumorPowerTable.h"

namespace quiravel {
namespace {

// The caller's single-precision constants widened to double.
const double kErr = static_cast<double>(0.001f);

// At depth zero the tumour side gives power 0, while the normal side depends on the sign of the
// threshold. With no reads the normal LOD is 0, so thresholds of 0 and -1 are already met and give
// power 1, but 2.2 can't be reached.
TEST(PowerCalculatorTest, DepthZeroHasNoPower) {
    PowerCalculator pc;
    pc.init(1024, kErr, 0, 2.0, 1);
    EXPECT_EQ(pc.calcPower(0, 0.3), 0.0);
    TumorPowerTable tp;
    tp.init(1024, kErr, 0.02, 6.3, 0.3, 1);
    EXPECT_EQ(tp.getPower(0), 0.0);
    EXPECT_EQ(calcNormalPower(0, kErr, 0.0), 1.0);
    EXPECT_EQ(calcNormalPower(0, kErr, -1.0), 1.0);
    EXPECT_EQ(calcNormalPower(0, kErr, 2.2), 0.0);
    int32_t k = 7;
    double frac = 0.25;
    // A failed search must report itself through k alone: k becomes -1 and the caller's fraction
    // keeps its old value, which is why both start from recognisable numbers.
    calcMinAltCount(0, k, frac, kErr, 0, 0.0);
    EXPECT_EQ(k, -1);
    EXPECT_EQ(frac, 0.25); // untouched on failure
}

// Zero alt reads score a LOD of exactly 0, so a threshold of 0 or below is met at count 0. The
// tail from 0 upwards then covers the whole distribution and the power is 1 up to rounding. Depths
// 64 and 300 check this at and beyond the size passed to init.
TEST(PowerCalculatorTest, NonPositiveThresholdMakesEveryCountQualify) {
    PowerCalculator pc;
    pc.init(64, kErr, 0, 0.0, 0);
    for (int n : {1, 7, 63, 64, 300}) {
        int32_t k = -1;
        double frac = -5;
        calcMinAltCount(n, k, frac, kErr, 0, -0.5);
        EXPECT_EQ(k, 0) << n;
        EXPECT_NEAR(pc.calcPower(n, 0.2), 1.0, 1e-9) << n;
    }
}

// An alt fraction at or below the contamination is compared with itself, so its LOD is 0 and can't
// reach 0.5. At depth 10 a count of 1 gives exactly 0.1, which isn't above it, so the minimum must
// be at least 2.
TEST(PowerCalculatorTest, FractionsNotAboveContaminationNeverQualify) {
    for (int n : {10, 100, 1000}) {
        int32_t k = -1;
        double frac = 0;
        calcMinAltCount(n, k, frac, kErr, 0.1, 0.5);
        ASSERT_GT(k, 0);
        EXPECT_GT(static_cast<double>(k) / n, 0.1) << n;
    }
}

TEST(PowerCalculatorTest, UnreachableThresholdGivesZero) {
    // With c = 0 the largest LOD at depth n is n log10((1 - e) / e).
    const double e = 0.01;
    PowerCalculator pc;
    // For e = 0.01 each alt read adds at most log10(99), about 1.996. The threshold is set just
    // over two such reads, about 4.001, so depth 2 tops out at 3.991 and fails, while depth 3 can
    // reach 5.987.
    pc.init(16, e, 0, 2 * std::log10((1 - e) / e) + 0.01, 1);
    EXPECT_EQ(pc.calcPower(2, 0.9), 0.0);
    EXPECT_GT(pc.calcPower(3, 0.9), 0.0);
}

// The last init argument scales how much of the error rate goes into the chance of an alt read, p
// = (1-e)f + (1-f)e*share. At f = 0 that leaves p = 0.05 with a share of 1 and p = 0 with a share
// of 0. The exact zero also needs a minimum count above 1, as at depth 40 here, because the
// interpolated term would otherwise pick up the mass at count 0.
TEST(PowerCalculatorTest, ErrorShareGivesPowerAtFractionZero) {
    PowerCalculator with, without;
    with.init(1024, 0.05, 0, 0.5, 1);
    without.init(1024, 0.05, 0, 0.5, 0);
    EXPECT_GT(with.calcPower(40, 0.0), 0.0);
    EXPECT_EQ(without.calcPower(40, 0.0), 0.0);
}

TEST(PowerCalculatorTest, DepthsPastTheTableEqualTabledValues) {
    PowerCalculator small, large;
    small.init(1024, kErr, 0, 2.0, 1);
    large.init(1100, kErr, 0, 2.0, 1);
    TumorPowerTable ts, tl;
    ts.init(1024, kErr, 0.02, 6.3, 0.3, 1);
    tl.init(1100, kErr, 0.02, 6.3, 0.3, 1);
    NormalPowerTable ns, nl;
    ns.init(1024, kErr, 2.2);
    nl.init(1100, kErr, 2.2);
    // The small objects are asked at and past their init size while the large ones were filled to
    // 1100. EXPECT_EQ demands identical doubles, so both routes have to do the same arithmetic,
    // not merely agree closely.
    for (int n : {1024, 1050}) {
        EXPECT_EQ(small.calcPower(n, 0.1), large.calcPower(n, 0.1)) << n;
        EXPECT_EQ(ts.getPower(n), tl.getPower(n)) << n;
        EXPECT_EQ(ns.getPower(n), nl.getPower(n)) << n;
    }
    // Refilling with other parameters replaces the table.
    small.init(8, 0.01, 0, 3.0, 0);
    // Depth 5 also lay within the earlier fill of 1024, so an entry left over from it would show
    // up as a difference from the fresh object.
    PowerCalculator fresh;
    fresh.init(8, 0.01, 0, 3.0, 0);
    EXPECT_EQ(small.calcPower(5, 0.4), fresh.calcPower(5, 0.4));
}

TEST(PowerCalculatorTest, TumorTableEqualsCalculatorWithSameErrorShare) {
    // Any flag that doesn't compare equal to 0 switches the error share on. NaN is included
    // because NaN == 0 is false, so it must act like 1.
    for (double flag : {0.0, 1.0, std::nan("")}) {
        TumorPowerTable tp;
        tp.init(200, kErr, 0.02, 6.3, 0.3, flag);
        PowerCalculator pc;
        pc.init(200, kErr, 0.02, 6.3, (flag == 0) ? 0.0 : 1.0);
        for (int n : {0, 1, 20, 60, 199, 250}) EXPECT_EQ(tp.getPower(n), pc.calcPower(n, 0.3)) << n;
    }
}

// The minimum counts are transcribed independently; the tails come from
// scipy.stats.binom.
const char* kPeer = R"PY(
import sys, math
from scipy.stats import binom
def min_alt(n, e, c, T):
    prev = 0.0
    for k in range(n + 1):
        f = k / n if n else float('nan')
        A = e*f + (1-e)*(1-f); B = (1-e)*f + (1-f)*e
        if n == 0: return None
        L1 = (n-k)*math.log10(A) + k*math.log10(B)
        if f > c: A0 = c*e + (1-e)*(1-c); B0 = (1-e)*c + (1-c)*e
        else: A0, B0 = A, B
        lod = L1 - ((n-k)*math.log10(A0) + k*math.log10(B0))
        if lod >= T: return k, 1 - (T-prev)/(lod-prev)
        prev = lod
    return None
def normal(n, e, T):
    H = 0.5*e + 0.5*(1-e); prev = 0.0
    for k in range(n + 1):
        L = k*math.log10(1-e) + (n-k)*math.log10(e) - (k*math.log10(H) + (n-k)*math.log10(H))
        if L >= T:
            fr = 1 - (T-prev)/(L-prev)
            p = binom.sf(k-1, n, 1-e)
            if k > 0: p += fr*binom.pmf(k-1, n, 1-e)
            return p
        prev = L
    return 0.0
for line in sys.stdin:
    w = line.split()
    if w[0] == 'P':
        n = int(w[1]); e, c, T, f, sh = map(float, w[2:])
        r = min_alt(n, e, c, T)
        if r is None: print(0.0); continue
        k, fr = r
        p = (1-e)*f + (1-f)*e*sh
        v = binom.sf(k-1, n, p)
        if k > 0: v += fr*binom.pmf(k-1, n, p)
        print(repr(float(v)))
    else:
        n = int(w[1]); e, T = map(float, w[2:])
        print(repr(float(normal(n, e, T))))
)PY";

// Both sides interpolate between counts: if k is the first count to reach T, the power is P(X >=
// k) plus a fraction of P(X = k-1). With LODs of 1.5 at k-1 and 2.5 at k, a threshold of 2.0 gives
// the fraction 1 - 0.5/1.0 = 0.5.
TEST(PowerCalculatorTest, PowersEqualScipyBinomialTails) {
    // Error rate, contamination, LOD threshold, alt fraction and error share, in the order the
    // script reads them from a P line.
    struct Case {
        double e, c, T, f, w;
    };
    const std::vector<Case> cases = {{kErr, 0, 2.0, 0.3, 1},    {kErr, 0.02, 6.3, 0.3, 1},
                                     {0.01, 0, 3.0, 0.1, 0},    {0.001, 0, 2.0, 0.05, 0},
                                     {kErr, 0.05, 4.0, 0.5, 1}, {0.02, 0.1, 1.0, 0.2, 0}};
    // The depths straddle the init size of 1024, so tabled and on-demand values are both held
    // against scipy.
    const std::vector<int> depths = {1, 2, 5, 10, 31, 60, 150, 600, 1023, 1024, 1300};
    std::ostringstream in;
    // Values are pushed in the same order as the input lines, and the script prints one number per
    // line, so position alone pairs them up.
    std::vector<double> ours;
    char buf[256];
    for (const Case& cs : cases) {
        PowerCalculator pc;
        pc.init(1024, cs.e, cs.c, cs.T, cs.w);
        for (int n : depths) {
            // Seventeen significant digits let a double survive the trip through text, so the
            // script works on exactly the same parameters.
            snprintf(buf, sizeof buf, "P %d %.17g %.17g %.17g %.17g %.17g\n", n, cs.e, cs.c, cs.T, cs.f,
                     cs.w);
            in << buf;
            ours.push_back(pc.calcPower(n, cs.f));
        }
    }
    for (double T : {2.2, 5.5, 0.0}) {
        NormalPowerTable np;
        np.init(1024, kErr, T);
        for (int n : depths) {
            snprintf(buf, sizeof buf, "N %d %.17g %.17g\n", n, kErr, T);
            in << buf;
            ours.push_back(np.getPower(n));
        }
    }
    testutil::writeFile(testutil::tempPath("power.in"), in.str());
    testutil::writeFile(testutil::tempPath("power.py"), kPeer);
    std::string out;
    // A missing interpreter or scipy makes the command exit with a nonzero status, which ends the
    // test here before the comparison.
    ASSERT_EQ(testutil::run("/usr/bin/python3 " + testutil::tempPath("power.py") + " < " +
                                testutil::tempPath("power.in"),
                            &out),
              0);
    std::istringstream is(out);
    size_t i = 0;
    // Reading stops at the end or at the first token that isn't a number. The assertion keeps
    // surplus output from indexing past ours, and the count check after the loop catches output
    // that is too short.
    for (double theirs; is >> theirs; ++i) {
        ASSERT_LT(i, ours.size());
        EXPECT_NEAR(ours[i], theirs, 1e-9 * std::max(1.0, std::fabs(theirs))) << "case line " << i;
    }
    EXPECT_EQ(i, ours.size());
}

} // namespace
} // namespace quiravel
