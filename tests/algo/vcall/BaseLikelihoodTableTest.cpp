// The per-ploidy base-likelihood table against an independent computation
// in Python (plain logarithms, no tables): rows 0, 30, 256 and 257 + q for
// ploidies 1 to 4.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "algo/vcall/BaseLikelihoodTable.h"

namespace quiravel {
namespace {

using namespace testutil;

// Recomputes table rows in Python and compares them entry by entry with BaseLikelihoodTable, then
// checks widths, row sharing and two fixed values. For P copies the script prints P + 1 numbers:
// match first, miss last, and between them log10(((P - j) * 10^match + j * 10^miss) / P). Ploidy 2
// at row 30 gives about -0.0004, -0.3013 and -3.477.
const char* kScript = R"PY(
import math, sys
P, r = int(sys.argv[1]), int(sys.argv[2])
def row(P, q, match, miss):
    out = [match]
    for j in range(1, P):
        a = math.log10(P - j) + match if match != float('-inf') else float('-inf')
        b = math.log10(j) + miss
        hi, lo = max(a, b), min(a, b)
        s = hi if lo == float('-inf') else hi + math.log10(1 + 10 ** (lo - hi))
        out.append(s - math.log10(P))
    out.append(miss)
    return out
if r == 256:
    v = row(P, 0, math.log10(1 - 10 ** -4.5), -4.5)
else:
    q = r - 257 if r >= 257 else r
    if r >= 257 and P < 2:
        P = 2
    e = 10 ** (-q / 10)
    v = row(P, q, math.log10(1 - e) if q else float('-inf'), -q / 10 - math.log10(3))
print(" ".join(repr(x) for x in v))
)PY";

TEST(BaseLikelihoodTable, RowsAgreeWithPython) {
    if (!haveTool("python3")) GTEST_SKIP() << "needs python3";
    TempDir dir;
    const std::string script = dir.write("rows.py", kScript);
    for (int ploidy : {1, 2, 3, 4}) {
        BaseLikelihoodTable t(ploidy);
        // Rows 0 and 257 both mean quality 0, where the error is 1 and the match entry becomes
        // minus infinity.
        for (int r : {0, 30, 256, 257, 257 + 30, 257 + 60}) {
            std::istringstream in(capture("/usr/bin/python3 " + script + " " + std::to_string(ploidy) + " " +
                                          std::to_string(r)));
            std::vector<double> want;
            for (std::string w; in >> w;) want.push_back(w == "-inf" ? -INFINITY : std::stod(w));
            // Ends the test before got is indexed with a wrong width; a script that printed
            // nothing stops here too.
            ASSERT_EQ((int)want.size(), t.width(r)) << "ploidy " << ploidy << " row " << r;
            const double* got = t.row(r);
            for (size_t j = 0; j < want.size(); ++j) {
                // The difference of two infinities is NaN, which EXPECT_NEAR rejects, so these
                // entries are checked by kind and sign.
                if (std::isinf(want[j])) {
                    EXPECT_TRUE(std::isinf(got[j]) && got[j] < 0) << ploidy << " " << r << " " << j;
                } else {
                    // The sums go through the tabulated log-add (step 1e-4).
                    EXPECT_NEAR(got[j], want[j], 1e-4)
                        << "ploidy " << ploidy << " row " << r << " entry " << j;
                }
            }
        }
    }
}

TEST(BaseLikelihoodTable, WidthsAndSharedActivityRows) {
    BaseLikelihoodTable haploid(1), triploid(3);
    EXPECT_EQ(haploid.width(30), 2);
    // Activity rows cover at least two copies, hence three entries even for ploidy 1.
    EXPECT_EQ(haploid.width(257 + 30), 3);
    EXPECT_EQ(triploid.width(257 + 30), 4);
    // From two copies on, the activity rows are the quality rows themselves.
    EXPECT_EQ(triploid.row(257 + 30), triploid.row(30));
    // Compares addresses, not values: the haploid quality row is one entry too short to serve as
    // the activity row.
    EXPECT_NE(haploid.row(257 + 30), haploid.row(30));
    // This is log10(1 - 10^-4.5), the match value for row 256.
    EXPECT_DOUBLE_EQ(haploid.row(256)[0], -1.3733814532412263e-05);
    EXPECT_DOUBLE_EQ(haploid.row(256)[1], -4.5);
}

} // namespace
} // namespace quiravel
