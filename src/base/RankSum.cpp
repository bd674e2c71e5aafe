#include "base/RankSum.h"

#include <cmath>
#include <limits>

#include "base/SpecialFunctions.h"

namespace quiravel {

namespace {

constexpr int kExactLimit = 9;

// Exact path: enumerate every placement of the m first-sample labels over the
// N ordered positions and compare each placement's statistic with the
// observed one. N is at most 18, so there are at most C(18, 9) = 48620.
double exactZ(int m, int n, const std::vector<std::pair<int, int>>& groups, long observed) {
    const int N = m + n;
    int rank2[2 * kExactLimit]; // doubled mid-rank of every position
    int pos = 0;
    for (const auto& g : groups) {
        const int t = g.first + g.second;
        for (int k = 0; k < t; ++k) rank2[pos + k] = 2 * pos + t + 1;
        pos += t;
    }
    const long base = static_cast<long>(m) * (m + 1);

    int idx[kExactLimit];
    for (int i = 0; i < m; ++i) idx[i] = i;
    long below = 0, equal = 0, total = 0;
    for (;;) {
        long h = -base;
        for (int i = 0; i < m; ++i) h += rank2[idx[i]];
        if (h < observed)
            ++below;
        else if (h == observed)
            ++equal;
        ++total;
        // Next combination in lexicographic order.
        int i = m - 1;
        while (i >= 0 && idx[i] == N - m + i) --i;
        if (i < 0) break;
        ++idx[i];
        for (int j = i + 1; j < m; ++j) idx[j] = idx[j - 1] + 1;
    }
    const double p = (2.0 * below + equal) / total;
    return -std::sqrt(2.0) * erfcInv(p);
}

} // namespace

double rankSumTest(const RankSumSettings& settings, int m, int n,
                   const std::vector<std::pair<int, int>>& groups) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (m <= 0 || n <= 0) return nan;
    long sumA = 0, sumB = 0;
    for (const auto& g : groups) {
        if (g.first < 0 || g.second < 0) return nan;
        sumA += g.first;
        sumB += g.second;
    }
    // Tie groups that disagree with the sample sizes describe no data set.
    if (sumA != m || sumB != n) return nan;

    // Twice the Mann-Whitney U of the first sample, each observation at the
    // mean rank of its tie group, and the tie term sum t (t^2 - 1).
    long u2 = -static_cast<long>(m) * (m + 1);
    double ties = 0;
    long before = 0;
    for (const auto& g : groups) {
        const long t = g.first + g.second;
        u2 += g.first * (2 * before + t + 1);
        ties += static_cast<double>(t) * (static_cast<double>(t) * t - 1);
        before += t;
    }

    if (m <= kExactLimit && n <= kExactLimit) return exactZ(m, n, groups, u2);

    const double N = static_cast<double>(m) + n;
    const double all = N * (N * N - 1);
    if (ties == all) return 0;
    const double mn = static_cast<double>(m) * n;
    const double var = mn * (N + 1) * (1 - ties / all) / 3;
    double num = static_cast<double>(u2) - mn;
    if (settings.correction == 0) {
        if (num < 0)
            num += 1;
        else if (num > 0)
            num -= 1;
    } else if (settings.correction < 0) {
        num += 1;
    } else {
        num -= 1;
    }
    return num / std::sqrt(var);
}

} // namespace quiravel
