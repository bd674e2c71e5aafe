// Small dense matrices of doubles for the copy-number code: one abstract
// interface over row-major and column-major storage, so that a product or a
// difference can mix the layouts (LAPACK wants column-major, the target
// tables are read row by row).
//
// Single-threaded: every matrix is built, used and freed by one thread.
// Indices are never negative; an index past the shape is a programming error
// and stops the program.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quiravel {

class RowMajorMatrix;

class Matrix {
public:
    Matrix(int rows, int cols) : nRows(rows), nCols(cols) {}
    virtual ~Matrix() = default;

    virtual double get(int i, int j) const = 0;
    virtual void set(int i, int j, double value) = 0;
    // Copies in the three layouts; the caller owns the result.
    virtual std::vector<std::vector<double>> getRows() const = 0;
    // Element (i, j) at i * nCols + j.
    virtual std::vector<double> getRowMajorArray() const = 0;
    // Element (i, j) at j * nRows + i: the layout LAPACK expects.
    virtual std::vector<double> getColumnMajorArray() const = 0;

    // r = this * y, r = this - y, r = y + this. r is allocated by the caller
    // with the result's shape; any mix of matrix classes works (through
    // get/set). Sums run over the inner index in ascending order.
    void multiply(const Matrix& y, Matrix& r) const;
    void subtract(const Matrix& y, Matrix& r) const;
    void add(const Matrix& y, Matrix& r) const;

    // The transpose, built from the column-major array.
    std::unique_ptr<RowMajorMatrix> transpose() const;
    // Text dump: the header line when not empty, then one line per row, its
    // label and a tab first when labels are given and the label is not
    // empty, values with %g separated by tabs. Throws RuntimeError naming
    // the path when it cannot be written; nothing appears under it then.
    void writeText(const std::string& path, const std::string& header,
                   const std::vector<std::string>& rowLabels) const;

    int nRows;
    int nCols;
};

class RowMajorMatrix : public Matrix {
public:
    // Adopts data when it is not empty (it must hold rows x cols values);
    // otherwise allocates rows x cols zeros.
    RowMajorMatrix(int rows, int cols, std::vector<double> data = {});

    double get(int i, int j) const override;
    void set(int i, int j, double value) override;
    std::vector<std::vector<double>> getRows() const override;
    std::vector<double> getRowMajorArray() const override;
    std::vector<double> getColumnMajorArray() const override;

    // Per row, the variance of its values (n - 1 denominator), or its square
    // root with standardDeviation.
    std::vector<double> rowVariances(bool standardDeviation) const;

    std::vector<double> data;
};

class ColumnMajorMatrix : public Matrix {
public:
    ColumnMajorMatrix(int rows, int cols, std::vector<double> data = {});
    // Converting copy of any matrix.
    explicit ColumnMajorMatrix(const Matrix& other);

    double get(int i, int j) const override;
    void set(int i, int j, double value) override;
    std::vector<std::vector<double>> getRows() const override;
    std::vector<double> getRowMajorArray() const override;
    std::vector<double> getColumnMajorArray() const override;

    std::vector<double> data;
};

} // namespace quiravel
