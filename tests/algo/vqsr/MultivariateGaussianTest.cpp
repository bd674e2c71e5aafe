// The Gaussian component of the recalibration model: its matrix numerics
// against numpy and scipy, its random initial values, and its repairs.
#include "algo/vqsr/MultivariateGaussian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "TestUtil.h"
#include "algo/vqsr/VariantDatum.h"
#include "base/JavaUtil.h"
#include "base/SpecialFunctions.h"

namespace quiravel {
namespace {

using namespace testutil;

// A well-conditioned symmetric positive-definite matrix: A A^T + d I.
Matrix spd(int d, JavaUtil::Random& r) {
    const size_t n = static_cast<size_t>(d);
    Matrix a(n, n);
    // Draws in [0, 1) become entries in [-1, 1), so each diagonal entry of A A^T is at most d.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) a(i, j) = r.nextDouble() * 2 - 1;
    Matrix s(n, n, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            for (size_t k = 0; k < n; ++k) s(i, j) += a(i, k) * a(j, k);
            // Adding d to the diagonal raises every eigenvalue to at least d. The trace of A A^T
            // is at most d * d, so the condition number stays within d + 1, which is 11 for d =
            // 10, and inversion loses few digits.
            if (i == j) s(i, j) += d;
        }
    return s;
}

// The tolerance is absolute up to magnitude 1 and relative above it: a want of 0.001 allows an
// error of 1e-10, one of 1e5 allows 1e-5. A NaN on either side fails, since no comparison with it
// holds.
void expectRelative(double want, double got, const std::string& what) {
    EXPECT_LE(std::fabs(got - want), 1e-10 * std::max(1.0, std::fabs(want)))
        << what << ": " << want << " vs " << got;
}

TEST(MultivariateGaussianTest, InverseLogDeterminantAndDigammaMatchNumpyAndScipy) {
    JavaUtil::Random r(7);
    std::vector<Matrix> ms;
    std::ostringstream in;
    for (int d = 1; d <= 10; ++d) {
        ms.push_back(spd(d, r));
        // 17 significant digits bring a double back exactly, so numpy inverts the same matrix as
        // the code under test.
        in.precision(17);
        in << d;
        for (double v : ms.back().data()) in << ' ' << v;
        in << '\n';
    }
    const std::string matrices = tempPath("spd.txt");
    writeFile(matrices, in.str());
    const std::vector<double> xs = {0.001, 0.5, 1.0, 1.5, 2.25, 7.0, 10.5, 20.0, 123.456, 1e5};
    std::string xsText;
    // std::to_string keeps six decimals, enough for each value in xs. The digamma loop parses the
    // same text again, so both sides see equal arguments.
    for (double x : xs) xsText += std::to_string(x) + " ";
    // One peer process for every matrix and argument.
    const std::string script = "import numpy as np, scipy.special as sp, sys\n"
                               "for line in open(sys.argv[1]):\n"
                               "    v = [float(t) for t in line.split()]; d = int(v[0])\n"
                               "    m = np.array(v[1:]).reshape(d, d)\n"
                               "    print(' '.join(repr(float(x)) for x in np.linalg.inv(m).ravel()))\n"
                               "    print(repr(float(np.linalg.slogdet(m)[1])))\n"
                               "print(' '.join(repr(float(sp.digamma(float(x)))) for x in sys.argv[2:]))\n";
    writeFile(tempPath("peer.py"), script);
    const std::vector<std::string> lines =
        splitLines(capture("/usr/bin/python3 " + tempPath("peer.py") + " " + matrices + " " + xsText));
    // Ten matrices give two lines each, and the digamma values one more. The lines are indexed
    // below, so a wrong count must stop the test here.
    ASSERT_EQ(lines.size(), 21u);
    for (int d = 1; d <= 10; ++d) {
        MultivariateGaussian g(d);
        g.sigma = ms[static_cast<size_t>(d - 1)];
        g.precomputeInverse();
        std::istringstream inv(lines[static_cast<size_t>(2 * (d - 1))]);
        for (size_t i = 0; i < static_cast<size_t>(d * d); ++i) {
            double want;
            inv >> want;
            expectRelative(want, g.sigmaInverse.data()[i], "inverse d=" + std::to_string(d));
        }
        expectRelative(std::stod(lines[static_cast<size_t>(2 * (d - 1) + 1)]), g.logDeterminant(std::log),
                       "log-determinant d=" + std::to_string(d));
        // slogdet gives the natural logarithm; dividing by ln 10 turns it into the base that
        // std::log10 asks for.
        expectRelative(std::stod(lines[static_cast<size_t>(2 * (d - 1) + 1)]) / std::log(10.0),
                       g.logDeterminant(std::log10), "log10-determinant d=" + std::to_string(d));
    }
    std::istringstream dg(lines.back());
    for (double x : xs) {
        double want;
        dg >> want;
        expectRelative(want, DPSI(std::stod(std::to_string(x))), "digamma " + std::to_string(x));
    }
}

TEST(MultivariateGaussianTest, OneAnnotationCovarianceIsASquaredDrawAndInvertsToItsReciprocal) {
    // Equal seeds let copy replay the draw that initializeRandomCovariance takes from r.
    JavaUtil::Random r(99), copy(99);
    MultivariateGaussian g(1);
    g.initializeRandomCovariance(r);
    // The magnitude lies in [0.55, 1.8); a draw of 0.5 would give 1.175 and a variance of
    // 1.380625.
    const double magnitude = copy.nextDouble() * 1.25 + 0.55;
    copy.nextBoolean();
    EXPECT_DOUBLE_EQ(g.sigma(0, 0), magnitude * magnitude);
    g.precomputeInverse();
    EXPECT_DOUBLE_EQ(g.sigmaInverse(0, 0), 1 / g.sigma(0, 0));
}

TEST(MultivariateGaussianTest, SingularCovarianceFailsThenIsRepaired) {
    MultivariateGaussian g(2);
    // Two equal rows make the determinant 1 * 1 - 1 * 1 = 0.
    g.sigma(0, 0) = g.sigma(0, 1) = g.sigma(1, 0) = g.sigma(1, 1) = 1.0;
    g.probSum = 1;
    try {
        g.precomputeInverse();
        FAIL() << "a singular matrix inverted";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "Singular matrix");
    }
    // Epsilon is added to the diagonal alone, which lifts the determinant to 1.0001 * 1.0001 - 1,
    // about 0.0002.
    g.ensurePositiveDefinite(1e-4);
    EXPECT_DOUBLE_EQ(g.sigma(0, 0), 1.0001);
    EXPECT_DOUBLE_EQ(g.sigma(0, 1), 1.0);

    // No responsibility at all: the identity times epsilon.
    MultivariateGaussian empty(3);
    empty.probSum = 0;
    empty.ensurePositiveDefinite(1e-4);
    EXPECT_DOUBLE_EQ(empty.probSum, 1e-10);
    EXPECT_DOUBLE_EQ(empty.sigma(1, 1), 1e-4);
    EXPECT_DOUBLE_EQ(empty.sigma(0, 1), 0.0);
}

TEST(MultivariateGaussianTest, DensityIsTheNormalDensityAfterThePlainPrecompute) {
    MultivariateGaussian g(2);
    g.mu[0] = 1;
    g.mu[1] = -1;
    // Only the diagonal is set; the expected value below relies on the other entries being zero.
    g.sigma(0, 0) = 2;
    g.sigma(1, 1) = 0.5;
    g.precomputeDenominatorForEvaluation();
    Datum d;
    d.x = {2, 0};
    // Both deviations from the mean are 1, so the exponent is -0.5 * 2.5 = -1.25. The determinant
    // is 2 * 0.5 = 1, hence the factor 1.0, and the result is about -1.341.
    const double want = std::log10(std::exp(-0.5 * (1.0 / 2 + 1.0 / 0.5)) / (2 * M_PI * 1.0));
    EXPECT_NEAR(g.evaluateDatumLog10(d), want, 1e-12);
}

TEST(MultivariateGaussianTest, PrintWritesParametersMeanAndOneLinePerRow) {
    BayesianMultivariateGaussian g(2, 1.0, 0.001, 20);
    g.sigma(0, 0) = 2;
    g.sigma(1, 1) = 3;
    const std::string path = tempPath("print.txt");
    FILE* f = fopen(path.c_str(), "w");
    g.print(f, "  ");
    // Closing flushes the buffered text, which must reach the file before it is read back.
    fclose(f);
    const std::vector<std::string> lines = splitLines(readFile(path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "  hp_a = 20, hp_b = 1, hp_lambda = 0.001, probSum = 0, cachedDenomLog10 = 0, det = 6");
    EXPECT_EQ(lines[1], "  mu = [ 0.000000\t0.000000 ]");
    EXPECT_EQ(lines[2], "  sigma = 2.000000\t0.000000");
    // Later rows are indented by ten blanks, the prefix of two plus the width of "sigma = ", to
    // keep the columns aligned.
    EXPECT_EQ(lines[3], "          0.000000\t3.000000");
}

} // namespace
} // namespace quiravel
