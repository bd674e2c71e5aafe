/*
 * Implements matrix arithmetic, layout conversion and a text dump on top of two storage classes.
 * The arithmetic reads and writes through the virtual accessors, so operands may differ in layout,
 * while the array getters return copies in a fixed layout whatever the storage. Shapes are checked
 * before any arithmetic, and results go into a matrix the caller has already sized. The shape
 * fields and the data are public, so code that changes one must keep the value count equal to rows
 * times columns.
 */
#include "algo/cnv/Matrix.h"
#include "algo/cnv/StdioWriteCheck.h"

#include "base/Check.h"
#include "base/Exception.h"
#include "readdata/io/OutputFile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <cstddef>
#include <utility>

namespace quiravel {

namespace {

size_t cells(int rows, int cols) {
    QV_CHECK(rows >= 0 && cols >= 0);
    // Widening before the product avoids int overflow: 50000 x 50000 is 2.5 billion, beyond a
    // 32-bit int.
    return static_cast<size_t>(rows) * static_cast<size_t>(cols);
}

std::vector<double> adoptOrAllocate(int rows, int cols, std::vector<double> data) {
    const size_t n = cells(rows, cols);
    // Empty input means "allocate zeros"; any other size than rows x cols stops at the check
    // below.
    if (data.empty()) return std::vector<double>(n, 0.0);
    QV_CHECK(data.size() == n);
    return data;
}

} // namespace

// r must be neither this matrix nor y, because cells are written while later sums still read the
// operands. A 2 x 3 matrix times a 3 x 4 one needs a 2 x 4 result.
void Matrix::multiply(const Matrix& y, Matrix& r) const {
    QV_CHECK(nRows == r.nRows && nCols == y.nRows && y.nCols == r.nCols);
    for (int i = 0; i < nRows; ++i) {
        for (int j = 0; j < y.nCols; ++j) {
            double sum = 0;
            for (int l = 0; l < nCols; ++l) sum += y.get(l, j) * get(i, l);
            r.set(i, j, sum);
        }
    }
}

// Each cell is read before the same cell is written, so r may be one of the operands; the same
// holds for add.
void Matrix::subtract(const Matrix& y, Matrix& r) const {
    QV_CHECK(nRows == y.nRows && y.nRows == r.nRows && nCols == y.nCols && y.nCols == r.nCols);
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) r.set(i, j, get(i, j) - y.get(i, j));
}

void Matrix::add(const Matrix& y, Matrix& r) const {
    QV_CHECK(nRows == y.nRows && y.nRows == r.nRows && nCols == y.nCols && y.nCols == r.nCols);
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) r.set(i, j, y.get(i, j) + get(i, j));
}

// The column-major values of a matrix are the row-major values of its transpose. The rows (1, 2,
// 3) and (4, 5, 6) give 1, 4, 2, 5, 3, 6, which read as three rows of two are (1, 4), (2, 5), (3,
// 6).
std::unique_ptr<RowMajorMatrix> Matrix::transpose() const {
    return std::make_unique<RowMajorMatrix>(nCols, nRows, getColumnMajorArray());
}

void Matrix::writeText(const std::string& path, const std::string& header,
                       const std::vector<std::string>& rowLabels) const {
    // The text goes to a working path first and is published only after a successful close, so a
    // failed write throws before the final path is touched.
    std::unique_ptr<OutputFile> out = OutputFile::open(path);
    FILE* f = out ? fopen(out->workingPath().c_str(), "w") : nullptr;
    if (!f)
        throw RuntimeError(err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    StdioWriteCheck check;
    if (!header.empty()) fprintf(f, "%s\n", header.c_str());
    for (int i = 0; i < nRows; ++i) {
        // The label list may be shorter than the matrix; rows beyond it are written without a
        // label.
        if (static_cast<size_t>(i) < rowLabels.size() && !rowLabels[i].empty())
            fprintf(f, "%s\t", rowLabels[i].c_str());
        for (int j = 0; j < nCols; ++j) fprintf(f, j ? "\t%g" : "%g", get(i, j));
        fputc('\n', f);
    }
    // Buffered output can fail as late as the close, so the result is tested here, before
    // publishing.
    if (const int e = check.close(f))
        throw RuntimeError(err_msg("%s: Failed to close file %s: %s\n", "CNV", path.c_str(), strerror(e)));
    out->publish();
}

RowMajorMatrix::RowMajorMatrix(int rows, int cols, std::vector<double> values)
    : Matrix(rows, cols), data(adoptOrAllocate(rows, cols, std::move(values))) {}

double RowMajorMatrix::get(int i, int j) const {
    QV_CHECK(i < nRows && j < nCols);
    // Only upper bounds are checked, and the column check matters most: in a 2 x 3 matrix, (0, 3)
    // would otherwise silently read element (1, 0).
    return data[static_cast<size_t>(i) * nCols + j];
}

void RowMajorMatrix::set(int i, int j, double value) {
    QV_CHECK(i < nRows && j < nCols);
    data[static_cast<size_t>(i) * nCols + j] = value;
}

std::vector<std::vector<double>> RowMajorMatrix::getRows() const {
    std::vector<std::vector<double>> rows(nRows);
    for (int i = 0; i < nRows; ++i)
        rows[i].assign(data.begin() + static_cast<ptrdiff_t>(i) * nCols,
                       data.begin() + static_cast<ptrdiff_t>(i + 1) * nCols);
    return rows;
}

std::vector<double> RowMajorMatrix::getRowMajorArray() const {
    return data;
}

// Two passes per row, first the mean and then the squared deviations: 2, 4, 6 has mean 4 and sum
// 8, so the variance is 4 and the deviation 2. Rows need at least two values; with one, 0 / 0
// gives NaN.
std::vector<double> RowMajorMatrix::rowVariances(bool standardDeviation) const {
    std::vector<double> out(static_cast<size_t>(nRows));
    for (int i = 0; i < nRows; ++i) {
        const double* row = data.data() + static_cast<size_t>(i) * nCols;
        double mean = 0;
        for (int j = 0; j < nCols; ++j) mean += row[j];
        mean /= nCols;
        double ss = 0;
        for (int j = 0; j < nCols; ++j) ss += (row[j] - mean) * (row[j] - mean);
        const double v = ss / (nCols - 1);
        out[i] = standardDeviation ? std::sqrt(v) : v;
    }
    return out;
}

std::vector<double> RowMajorMatrix::getColumnMajorArray() const {
    // The output is filled column by column: in a 2 x 3 matrix, element (1, 2) lands at 2 * 2 + 1
    // = 5.
    std::vector<double> out(cells(nRows, nCols));
    for (int j = 0; j < nCols; ++j)
        for (int i = 0; i < nRows; ++i) out[static_cast<size_t>(j) * nRows + i] = get(i, j);
    return out;
}

ColumnMajorMatrix::ColumnMajorMatrix(int rows, int cols, std::vector<double> values)
    : Matrix(rows, cols), data(adoptOrAllocate(rows, cols, std::move(values))) {}

// Reads through the other matrix's accessor, so the source may have either layout; later changes
// to it do not reach this copy.
ColumnMajorMatrix::ColumnMajorMatrix(const Matrix& other)
    : Matrix(other.nRows, other.nCols), data(cells(other.nRows, other.nCols)) {
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) data[static_cast<size_t>(j) * nRows + i] = other.get(i, j);
}

double ColumnMajorMatrix::get(int i, int j) const {
    QV_CHECK(i < nRows && j < nCols);
    // The stride is the row count here, so neighbours within a column are adjacent in memory.
    return data[static_cast<size_t>(j) * nRows + i];
}

void ColumnMajorMatrix::set(int i, int j, double value) {
    QV_CHECK(i < nRows && j < nCols);
    data[static_cast<size_t>(j) * nRows + i] = value;
}

std::vector<std::vector<double>> ColumnMajorMatrix::getRows() const {
    std::vector<std::vector<double>> rows(nRows, std::vector<double>(nCols));
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) rows[i][j] = get(i, j);
    return rows;
}

std::vector<double> ColumnMajorMatrix::getRowMajorArray() const {
    std::vector<double> out(cells(nRows, nCols));
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) out[static_cast<size_t>(i) * nCols + j] = get(i, j);
    return out;
}

std::vector<double> ColumnMajorMatrix::getColumnMajorArray() const {
    return data;
}

} // namespace quiravel
