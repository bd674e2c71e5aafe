/*
 * Checks that row-major and column-major matrices hold the same elements and can be mixed freely
 * as operands and results. Small hand-computed matrices are converted, multiplied, added and
 * subtracted, and the raw data is compared to confirm the storage order. The result matrix is
 * allocated by the caller with the right shape, and the death tests cover wrong shapes and
 * indexes.
 */
#include "algo/cnv/Matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quiravel {
namespace {

TEST(MatrixTest, LayoutsRoundTrip) {
    // 2 x 3: element (i, j) = 10 i + j.
    RowMajorMatrix r(2, 3, {0, 1, 2, 10, 11, 12});
    EXPECT_EQ(r.get(1, 2), 12);
    const std::vector<double> cm = r.getColumnMajorArray();
    EXPECT_EQ(cm, (std::vector<double>{0, 10, 1, 11, 2, 12}));
    ColumnMajorMatrix c(2, 3, cm);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(c.get(i, j), r.get(i, j));
    EXPECT_EQ(c.getRowMajorArray(), r.data);
    RowMajorMatrix back(2, 3, c.getRowMajorArray());
    EXPECT_EQ(back.data, r.data);
    EXPECT_EQ(r.getRows(), c.getRows());
    EXPECT_EQ(r.getRows()[1], (std::vector<double>{10, 11, 12}));
    ColumnMajorMatrix converted(r);
    EXPECT_EQ(converted.data, cm);
    EXPECT_EQ(converted.getColumnMajorArray(), cm);
    // Without data the matrix allocates its own.
    ColumnMajorMatrix fresh(4, 5);
    EXPECT_EQ(fresh.data.size(), 20u);
    fresh.set(3, 4, 7);
    EXPECT_EQ(fresh.get(3, 4), 7);
}

TEST(MatrixTest, ProductDifferenceSumAcrossLayouts) {
    RowMajorMatrix x(2, 3, {1, 2, 3, 4, 5, 6});
    ColumnMajorMatrix y(3, 2, {7, 9, 11, 8, 10, 12}); // rows (7 8) (9 10) (11 12)
    RowMajorMatrix p(2, 2);
    x.multiply(y, p);
    // The first element is 1*7 + 2*9 + 3*11 = 58.
    EXPECT_EQ(p.data, (std::vector<double>{58, 64, 139, 154}));
    ColumnMajorMatrix pc(2, 2);
    x.multiply(y, pc);
    EXPECT_EQ(pc.getRowMajorArray(), p.data);

    // The inner sum runs in ascending order of the inner index: the 1 is
    // lost when it comes first and kept when it comes last.
    RowMajorMatrix ones(3, 1, {1, 1, 1});
    RowMajorMatrix s(1, 1);
    // Doubles near 1e16 are 2 apart, so 1 + 1e16 rounds back to 1e16 and the sum ends at 0.
    RowMajorMatrix(1, 3, {1, 1e16, -1e16}).multiply(ones, s);
    EXPECT_EQ(s.get(0, 0), 0.0);
    RowMajorMatrix(1, 3, {1e16, -1e16, 1}).multiply(ones, s);
    EXPECT_EQ(s.get(0, 0), 1.0);

    // The same elements as x in the other layout, so the difference must be all zeros and the sum
    // twice x.
    ColumnMajorMatrix z(2, 3, x.getColumnMajorArray());
    RowMajorMatrix d(2, 3), t(2, 3);
    x.subtract(z, d);
    EXPECT_EQ(d.data, std::vector<double>(6, 0.0));
    x.add(z, t);
    EXPECT_EQ(t.data, (std::vector<double>{2, 4, 6, 8, 10, 12}));
}

TEST(MatrixTest, RowVariances) {
    // Rows (1 2 3 4) and (5 5 5 5): variance with the n - 1 denominator.
    RowMajorMatrix m(2, 4, {1, 2, 3, 4, 5, 5, 5, 5});
    // The flag chooses between the variance and its square root. For the first row the mean is 2.5
    // and the squared deviations add up to 5, divided by 3.
    const std::vector<double> v = m.rowVariances(false);
    EXPECT_DOUBLE_EQ(v[0], 5.0 / 3.0);
    EXPECT_EQ(v[1], 0.0);
    EXPECT_DOUBLE_EQ(m.rowVariances(true)[0], std::sqrt(5.0 / 3.0));
}

TEST(MatrixDeathTest, ShapeAndIndexChecks) {
    RowMajorMatrix x(2, 3), y(2, 3), r(2, 2);
    EXPECT_DEATH(x.multiply(y, r), "nCols == y.nRows");
    // The operands agree in shape here; it is the 2 x 2 result that does not fit. The expected
    // text is matched against the failure message, so renaming the checked variables breaks these
    // tests.
    EXPECT_DEATH(x.subtract(y, r), "y.nCols == r.nCols");
    EXPECT_DEATH(x.get(2, 0), "i < nRows");
    ColumnMajorMatrix c(2, 3);
    EXPECT_DEATH(c.set(0, 3, 1), "j < nCols");
}

} // namespace
} // namespace quiravel
