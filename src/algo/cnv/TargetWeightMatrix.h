// The targets x samples matrix of copy number: read counts per target and
// sample, then the normalised forms derived from them. Rows are separate
// arrays so that they can be removed, reordered and adopted without copying
// values. Row and column medians are cached; a cache is refreshed only by
// computeMedians and only when stale.
//
// Single-threaded, like the other matrices. Target records point at contig
// names owned by a target list or by the matrix's own name store, which
// clones share.
#pragma once

#include "algo/cnv/Matrix.h"
#include "readdata/genome/IntervalList.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quiravel {

class PanelOfNormals;

class TargetWeightMatrix : public Matrix {
public:
    typedef IntervalList::Target TargetRecord;

    // Zero-filled; both median vectors zero and valid.
    TargetWeightMatrix(int rows, int cols);
    // Adopts rows arrays of cols values each; both median vectors stale.
    TargetWeightMatrix(int rows, int cols, std::vector<std::vector<double>> rowArrays);
    // The values of a row-major matrix, no names or targets, medians computed.
    explicit TargetWeightMatrix(const RowMajorMatrix& m);

    // Copies values, names and targets; each median vector only when valid.
    std::unique_ptr<TargetWeightMatrix> clone() const;

    double get(int i, int j) const override { return rows[i][j]; }
    // Marks both median vectors stale, whatever the value.
    void set(int i, int j, double value) override;
    std::vector<std::vector<double>> getRows() const override { return rows; }
    std::vector<double> getRowMajorArray() const override;
    std::vector<double> getColumnMajorArray() const override;

    std::vector<double> getRow(int i) const { return rows[i]; }
    std::vector<double> getColumn(int j) const;
    std::vector<double> columnMeans() const;

    void removeRow(int i);
    // indices ascending.
    void removeRows(const std::vector<int>& indices);
    void removeColumn(int j);
    void removeColumnByName(const std::string& name);
    // Rows follow `list` by target name; a name the matrix lacks gets a zero
    // row, rows the list does not name are dropped.
    void alignRows(const std::vector<TargetRecord>& list);
    // Same targets (name, contig, start, end) in any order.
    bool matchTargets(const std::vector<TargetRecord>& list) const;
    // Appends other's columns; rows are paired by position.
    void appendColumns(const TargetWeightMatrix& other);

    // Decomposes the matrix into a panel: pseudo-inverse, singular values,
    // the reduced matrix of numEigen eigen-samples (<= 0: those above 0.7 of
    // the mean singular value) and its pseudo-inverse; raw targets = this
    // matrix's targets. Throws RuntimeError when the decomposition fails or
    // the matrix is (numerically) zero.
    std::unique_ptr<PanelOfNormals> svd(int numEigen) const;

    // "all", "row" or "column": recomputes the stale medians asked for.
    void computeMedians(const std::string& which);

    // The target coverage file. write throws RuntimeError naming the path
    // when it cannot be written; nothing appears under the path then.
    void write(const std::string& path) const;
    // The same lines into an open stream.
    void write(FILE* f) const;
    // What the value columns of a file hold: read counts (finite, 0 or
    // more) or log2 ratios (finite, either sign).
    enum class Values { Counts, Log2 };
    // Reads a target coverage file; start1Based subtracts 1 from starts.
    // Positions are base-10 digits; values are decimal numbers as `values`
    // says. Malformed input throws RuntimeError naming the file, the line
    // and the value.
    static std::unique_ptr<TargetWeightMatrix> read(const std::string& path, bool start1Based,
                                                    Values values = Values::Counts);
    // The sample names of a target coverage file's header line, without
    // reading its data; empty when the file cannot be read or its first
    // line is no header (read then says why).
    static std::vector<std::string> readSampleNames(const std::string& path);

    std::vector<std::string> sampleNames;
    std::vector<TargetRecord> targets;
    std::vector<std::vector<double>> rows;
    std::vector<double> targetValues; // row medians
    std::vector<double> sampleValues; // column medians
    bool targetValuesValid = false;
    bool sampleValuesValid = false;

    // Owner of the contig names of targets read from a file.
    std::shared_ptr<std::set<std::string>> contigNames;
};

} // namespace quiravel
