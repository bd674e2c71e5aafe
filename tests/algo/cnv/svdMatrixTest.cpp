// test-labels: unit peer
#include "algo/cnv/svdMatrix.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quiravel {
namespace {

struct Reference {
    int m = 0, n = 0, numEigen = 0;
    std::map<std::string, std::vector<double>> arrays;
};

// numpy's decomposition of seeded panel-like matrices (50 x 8, 1000 x 40).
std::map<std::string, Reference> numpyReference() {
    std::istringstream in(
        testutil::capture("/usr/bin/python3 " + std::string(TEST_DATA_DIR) + "/cnv/svd_reference.py"));
    std::map<std::string, Reference> out;
    std::string line, current;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "case") {
            fields >> current;
            Reference& r = out[current];
            fields >> r.m >> r.n >> r.numEigen;
            continue;
        }
        std::vector<double>& v = out[current].arrays[tag];
        double x;
        while (fields >> x) v.push_back(x);
    }
    return out;
}

double largestMagnitude(const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

TEST(svdMatrixTest, AgreesWithNumpy) {
    const auto cases = numpyReference();
    ASSERT_EQ(cases.size(), 2u);
    for (const auto& kv : cases) {
        const Reference& ref = kv.second;
        const int k = std::min(ref.m, ref.n);
        std::vector<double> a = ref.arrays.at("A");
        ASSERT_EQ(a.size(), static_cast<size_t>(ref.m) * ref.n);
        const std::vector<double> original = a;
        svdMatrix svd(ref.m, ref.n);
        ASSERT_TRUE(svd.compute(a.data(), 'S', 'S', true)) << kv.first;
        EXPECT_EQ(a, original) << "copyInput leaves the input alone";
        const std::vector<double>& s = ref.arrays.at("S");
        ASSERT_EQ(svd.s.size(), s.size());
        for (int l = 0; l < k; ++l) EXPECT_NEAR(svd.s[l], s[l], 1e-9 * s[l]) << kv.first << " value " << l;

        svd.calcInverse();
        const std::vector<double>& pinv = ref.arrays.at("PINV");
        ASSERT_EQ(svd.inverse.size(), pinv.size());
        const double pinvScale = largestMagnitude(pinv);
        for (size_t i = 0; i < pinv.size(); ++i)
            ASSERT_NEAR(svd.inverse[i], pinv[i], 1e-9 * pinvScale) << kv.first << " inverse " << i;

        // Singular vectors are unique up to sign: compare each column with the
        // sign that matches.
        svd.calcLowRank(ref.numEigen);
        ASSERT_EQ(svd.rank, ref.numEigen);
        const std::vector<double>& low = ref.arrays.at("LOWRANK");
        ASSERT_EQ(svd.lowRank.size(), low.size());
        const double lowScale = largestMagnitude(low);
        for (int l = 0; l < svd.rank; ++l) {
            const size_t at = static_cast<size_t>(l) * ref.m;
            const double sign = (svd.lowRank[at] > 0) == (low[at] > 0) ? 1.0 : -1.0;
            for (int i = 0; i < ref.m; ++i)
                ASSERT_NEAR(sign * svd.lowRank[at + i], low[at + i], 1e-9 * lowScale)
                    << kv.first << " column " << l << " row " << i;
        }

        // Without copyInput LAPACK works on the caller's array; the values
        // come out the same.
        svdMatrix inPlace(ref.m, ref.n);
        ASSERT_TRUE(inPlace.compute(a.data(), 'N', 'N', false));
        EXPECT_TRUE(inPlace.u.empty() && inPlace.vt.empty());
        for (int l = 0; l < k; ++l) EXPECT_NEAR(inPlace.s[l], s[l], 1e-9 * s[l]);
    }
}

TEST(svdMatrixTest, OneByOne) {
    std::vector<double> a = {2.0};
    svdMatrix svd(1, 1);
    ASSERT_TRUE(svd.compute(a.data(), 'S', 'S', true));
    EXPECT_EQ(svd.k, 1);
    EXPECT_DOUBLE_EQ(svd.s[0], 2.0);
    svd.calcInverse();
    ASSERT_EQ(svd.inverse.size(), 1u);
    EXPECT_DOUBLE_EQ(svd.inverse[0], 0.5);
    svd.calcLowRank(0);
    EXPECT_EQ(svd.rank, 1); // 2 > 0.7 x 2
    EXPECT_DOUBLE_EQ(std::fabs(svd.lowRank[0]), 2.0);
}

TEST(svdMatrixTest, RankRules) {
    // diag(10, 1, 0.5) padded to 4 x 3: singular values 10, 1, 0.5.
    std::vector<double> a = {10, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5, 0};
    svdMatrix svd(4, 3);
    ASSERT_TRUE(svd.compute(a.data(), 'S', 'S', true));
    struct Case {
        int numEigen, rank;
    };
    // numEigen <= 0: mean 3.83, threshold 2.68, one value above it.
    for (const Case& c : {Case{0, 1}, Case{-3, 1}, Case{5, 3}, Case{2, 2}, Case{1, 1}}) {
        svd.calcLowRank(c.numEigen);
        EXPECT_EQ(svd.rank, c.rank) << "numEigen " << c.numEigen;
        EXPECT_EQ(svd.lowRank.size(), static_cast<size_t>(4 * c.rank));
    }
}

TEST(svdMatrixTest, ZeroSingularValuesAreNotInverted) {
    // Rank 1: two identical normals and a scaled copy. Inverting the zero
    // singular values would fill the pseudo-inverse with Inf/NaN.
    const std::vector<double> col = {1, 2, 3, 4};
    std::vector<double> a;
    for (double f : {1.0, 1.0, 2.0})
        for (double x : col) a.push_back(f * x);
    svdMatrix svd(4, 3);
    ASSERT_TRUE(svd.compute(a.data(), 'S', 'S', true));
    EXPECT_EQ(svd.keptValues(), 1);
    svd.calcInverse();
    // pinv of the rank-1 matrix c f^T is f c^T / (|c|^2 |f|^2).
    const double scale = 30.0 * 6.0;
    const double f[3] = {1, 1, 2};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) {
            const double v = svd.inverse[static_cast<size_t>(i) * 3 + j];
            ASSERT_TRUE(std::isfinite(v));
            EXPECT_NEAR(v, f[j] * col[i] / scale, 1e-12);
        }
    // An eigen count past the rank stops at the values kept.
    svd.calcLowRank(3);
    EXPECT_EQ(svd.rank, 1);
    for (double v : svd.lowRank) EXPECT_TRUE(std::isfinite(v));
}

TEST(svdMatrixTest, JobLettersAndFreeing) {
    std::vector<double> a = {1, 2, 3, 4};
    svdMatrix svd(2, 2);
    EXPECT_FALSE(svd.compute(a.data(), 'A', 'S', true));
    EXPECT_FALSE(svd.compute(a.data(), 'S', 'O', true));
    ASSERT_TRUE(svd.compute(a.data(), 'S', 'N', true));
    EXPECT_EQ(svd.u.size(), 4u);
    EXPECT_TRUE(svd.vt.empty());
    ASSERT_TRUE(svd.compute(a.data(), 'S', 'S', true));
    svd.calcInverse();
    svd.calcLowRank(0);
    svd.freeOwned();
    EXPECT_TRUE(svd.s.empty() && svd.u.empty() && svd.vt.empty() && svd.inverse.empty() &&
                svd.lowRank.empty());
}

} // namespace
} // namespace quiravel
