/*
 * Holds a targets x samples table as one array per row, with sample names, target records and
 * cached medians beside it. read parses a coverage file into such a table, the editing methods
 * keep values, names and records in step, and write puts the table back into the same text form.
 * Edits do not recompute medians but mark them stale, so computeMedians has to run before
 * targetValues or sampleValues are used again. svd hands a column-major copy of the values to
 * svdMatrix, decomposes twice and moves the results into a PanelOfNormals.
 */
#include "algo/cnv/TargetWeightMatrix.h"

#include "algo/cnv/OrderStatistics.h"
#include "algo/cnv/PanelOfNormals.h"
#include "algo/cnv/StdioWriteCheck.h"
#include "algo/cnv/svdMatrix.h"
#include "base/Check.h"
#include "base/Exception.h"
#include "base/NumberText.h"
#include "readdata/io/OutputFile.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>

namespace quiravel {

TargetWeightMatrix::TargetWeightMatrix(int r, int c)
    : Matrix(r, c), rows(static_cast<size_t>(r), std::vector<double>(static_cast<size_t>(c), 0.0)),
      targetValues(static_cast<size_t>(r), 0.0), sampleValues(static_cast<size_t>(c), 0.0),
      targetValuesValid(true), sampleValuesValid(true) {}

TargetWeightMatrix::TargetWeightMatrix(int r, int c, std::vector<std::vector<double>> rowArrays)
    : Matrix(r, c), rows(std::move(rowArrays)), targetValues(static_cast<size_t>(r), 0.0),
      sampleValues(static_cast<size_t>(c), 0.0) {
    // rowArrays has been moved from by now, so the checks look at the member. Every later loop
    // indexes rows up to nRows and nCols without testing, so a ragged or short input must stop
    // here.
    QV_CHECK(rows.size() == static_cast<size_t>(r));
    for (const auto& row : rows) QV_CHECK(row.size() == static_cast<size_t>(c));
}

TargetWeightMatrix::TargetWeightMatrix(const RowMajorMatrix& m)
    : TargetWeightMatrix(m.nRows, m.nCols, m.getRows()) {
    // The delegated constructor leaves both validity flags false, which is what makes
    // computeMedians do the work here.
    computeMedians("all");
}

// The constructor takes its arrays by value, so passing rows copies them and the clone can be
// edited alone. contigNames is shared instead: copied target records that point into that store
// stay valid even if this matrix is destroyed first.
std::unique_ptr<TargetWeightMatrix> TargetWeightMatrix::clone() const {
    auto out = std::make_unique<TargetWeightMatrix>(nRows, nCols, rows);
    out->sampleNames = sampleNames;
    out->targets = targets;
    out->contigNames = contigNames;
    if (targetValuesValid) {
        out->targetValues = targetValues;
        out->targetValuesValid = true;
    }
    if (sampleValuesValid) {
        out->sampleValues = sampleValues;
        out->sampleValuesValid = true;
    }
    return out;
}

void TargetWeightMatrix::set(int i, int j, double value) {
    rows[i][j] = value;
    targetValuesValid = false;
    sampleValuesValid = false;
}

std::vector<double> TargetWeightMatrix::getRowMajorArray() const {
    std::vector<double> out;
    // The cast comes before the product so that a large matrix is not sized with an overflowing
    // int.
    out.reserve(static_cast<size_t>(nRows) * nCols);
    for (const auto& row : rows) out.insert(out.end(), row.begin(), row.end());
    return out;
}

std::vector<double> TargetWeightMatrix::getColumnMajorArray() const {
    std::vector<double> out(static_cast<size_t>(nRows) * nCols);
    // Columns lie one after another, the layout svdMatrix::compute expects. In a 2 x 3 matrix,
    // rows[1][2] lands at 2 * 2 + 1 = 5, the last place.
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) out[static_cast<size_t>(j) * nRows + i] = rows[i][j];
    return out;
}

std::vector<double> TargetWeightMatrix::getColumn(int j) const {
    std::vector<double> out(static_cast<size_t>(nRows));
    for (int i = 0; i < nRows; ++i) out[i] = rows[i][j];
    return out;
}

std::vector<double> TargetWeightMatrix::columnMeans() const {
    std::vector<double> out(static_cast<size_t>(nCols), 0.0);
    for (int j = 0; j < nCols; ++j) {
        double sum = 0;
        for (int i = 0; i < nRows; ++i) sum += rows[i][j];
        out[j] = sum / nRows;
    }
    return out;
}

// The medians of the remaining rows do not depend on the row that goes, so targetValues only loses
// its entry and keeps its validity flag. Each column loses a value, so the column medians become
// stale. targets may be empty, as in a matrix built from bare values, hence the size tests.
void TargetWeightMatrix::removeRow(int i) {
    QV_CHECK(i >= 0 && i < nRows);
    rows.erase(rows.begin() + i);
    if (static_cast<size_t>(i) < targetValues.size()) targetValues.erase(targetValues.begin() + i);
    if (static_cast<size_t>(i) < targets.size()) targets.erase(targets.begin() + i);
    --nRows;
    sampleValuesValid = false;
}

void TargetWeightMatrix::removeRows(const std::vector<int>& indices) {
    if (indices.empty()) return;
    // Marking the rows first and compacting once moves each kept row at most one time, where
    // repeated removeRow calls would shift the tail again and again. It also makes a repeated
    // index harmless.
    std::vector<char> drop(static_cast<size_t>(nRows), 0);
    for (int i : indices) {
        QV_CHECK(i >= 0 && i < nRows);
        drop[i] = 1;
    }
    size_t kept = 0;
    // Taken before the loop, while both sizes are still the old ones; a matrix without targets
    // skips that array.
    const bool haveTargets = targets.size() == rows.size();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (drop[i]) continue;
        // Kept rows slide down over dropped ones: with five rows and indices 1 and 3, rows 0, 2
        // and 4 end at 0, 1 and 2. The test avoids moving a row onto itself, which happens until
        // the first dropped row is passed.
        if (kept != i) {
            rows[kept] = std::move(rows[i]);
            targetValues[kept] = targetValues[i];
            if (haveTargets) targets[kept] = std::move(targets[i]);
        }
        ++kept;
    }
    rows.resize(kept);
    targetValues.resize(kept);
    if (haveTargets) targets.resize(kept);
    nRows = static_cast<int>(kept);
    sampleValuesValid = false;
}

// Mirror image of removeRow: the other columns keep their medians, while every row median may
// change and is marked stale.
void TargetWeightMatrix::removeColumn(int j) {
    QV_CHECK(j >= 0 && j < nCols);
    for (auto& row : rows) row.erase(row.begin() + j);
    sampleValues.erase(sampleValues.begin() + j);
    if (static_cast<size_t>(j) < sampleNames.size()) sampleNames.erase(sampleNames.begin() + j);
    --nCols;
    targetValuesValid = false;
}

// Removes the first column of that name and leaves later ones of the same name; an unknown name
// changes nothing. The position in sampleNames is used as the column number, so the names must run
// parallel to the columns.
void TargetWeightMatrix::removeColumnByName(const std::string& name) {
    for (size_t j = 0; j < sampleNames.size(); ++j) {
        if (sampleNames[j] == name) {
            removeColumn(static_cast<int>(j));
            return;
        }
    }
}

void TargetWeightMatrix::alignRows(const std::vector<TargetRecord>& list) {
    std::map<std::string, size_t> byName;
    // emplace keeps the first entry, so among rows sharing a name the earliest is the one that can
    // be matched.
    for (size_t i = 0; i < targets.size() && i < rows.size(); ++i) byName.emplace(targets[i].name, i);
    std::vector<std::vector<double>> aligned;
    aligned.reserve(list.size());
    for (const TargetRecord& t : list) {
        auto it = byName.find(t.name);
        if (it == byName.end()) {
            aligned.emplace_back(static_cast<size_t>(nCols), 0.0);
        } else {
            // The row is moved out, which leaves an empty array behind. Erasing its entry sends a
            // second request for the same name to the zero row above instead of to that emptied
            // array.
            aligned.push_back(std::move(rows[it->second]));
            byName.erase(it); // each row serves once
        }
    }
    rows = std::move(aligned);
    // The records now carry the list's contig pointers while contigNames stays as it was, so
    // whatever owns the list's contig names must outlive this matrix.
    targets = list;
    nRows = static_cast<int>(list.size());
    targetValues.assign(list.size(), 0.0);
    targetValuesValid = false;
    sampleValuesValid = false;
}

bool TargetWeightMatrix::matchTargets(const std::vector<TargetRecord>& list) const {
    if (list.size() != static_cast<size_t>(nRows)) return false;
    std::map<std::string, const TargetRecord*> byName;
    for (const TargetRecord& t : targets) byName.emplace(t.name, &t);
    for (const TargetRecord& t : list) {
        auto it = byName.find(t.name);
        if (it == byName.end()) return false;
        const TargetRecord& m = *it->second;
        // Contigs are compared by their characters because the two sides may point into different
        // name stores, where equal names have different addresses.
        if (strcmp(m.contig, t.contig) != 0 || m.start != t.start || m.end != t.end) return false;
    }
    return true;
}

void TargetWeightMatrix::appendColumns(const TargetWeightMatrix& other) {
    // Only the number of rows is checked here. Both matrices must already hold their targets in
    // the same order, which alignRows can bring about; matchTargets alone does not show it, since
    // it ignores order.
    QV_CHECK(other.nRows == nRows);
    sampleNames.insert(sampleNames.end(), other.sampleNames.begin(), other.sampleNames.end());
    for (int i = 0; i < nRows; ++i) rows[i].insert(rows[i].end(), other.rows[i].begin(), other.rows[i].end());
    nCols += other.nCols;
    sampleValues.assign(static_cast<size_t>(nCols), 0.0);
    targetValuesValid = false;
    sampleValuesValid = false;
}

std::unique_ptr<PanelOfNormals> TargetWeightMatrix::svd(int numEigen) const {
    const int m = nRows, n = nCols;
    svdMatrix weights(m, n);
    // compute may overwrite its input, and this array is a private copy, so copyInput can be
    // false.
    std::vector<double> a = getColumnMajorArray();
    // The comparison is negated so that a NaN singular value fails too; testing for <= 1e-9 would
    // let it through. The empty test comes first because a matrix without rows or columns has no
    // s[0].
    if (!weights.compute(a.data(), 'S', 'S', false) || weights.s.empty() || !(std::fabs(weights.s[0]) > 1e-9))
        throw RuntimeError(err_msg("CNV: the decomposition of the normals' coverage failed (success && "
                                   "fabs(svd.s[0]) > 1e-9)."));
    weights.calcInverse();
    weights.calcLowRank(numEigen);
    // The rank can be smaller than numEigen, since calcLowRank limits it to the singular values
    // that stand above rounding error.
    const int rank = weights.rank;
    svdMatrix reduced(m, rank);
    // This time the input is copied, because lowRank itself still has to go into the panel
    // unchanged.
    if (rank < 1 || !reduced.compute(weights.lowRank.data(), 'S', 'S', true) ||
        !(std::fabs(reduced.s[0]) > 1e-9))
        throw RuntimeError(err_msg("CNV: the decomposition of the reduced panel failed (success && "
                                   "fabs(svd_lowRank.s[0]) > 1e-9)."));
    reduced.calcInverse();
    const int k = weights.k;
    return std::make_unique<PanelOfNormals>(m, n, k, rank, std::move(weights.inverse), std::move(weights.s),
                                            std::move(weights.lowRank), std::move(reduced.inverse), targets);
}

// A median vector that is still valid is left alone, so repeated calls cost almost nothing. A word
// other than the three known ones recomputes nothing and raises no error.
void TargetWeightMatrix::computeMedians(const std::string& which) {
    const bool all = which == "all";
    if (!targetValuesValid && (all || which == "row")) {
        targetValues.resize(static_cast<size_t>(nRows));
        for (int i = 0; i < nRows; ++i)
            targetValues[i] = nCols > 0 ? median(rows[i].data(), rows[i].size(), false) : 0.0;
        targetValuesValid = true;
    }
    if (!sampleValuesValid && (all || which == "column")) {
        sampleValues.resize(static_cast<size_t>(nCols));
        std::vector<double> scratch(static_cast<size_t>(nRows));
        for (int j = 0; j < nCols; ++j) {
            // A column is spread over the separate row arrays, so it is gathered into one buffer
            // that serves all columns in turn.
            for (int i = 0; i < nRows; ++i) scratch[i] = rows[i][j];
            sampleValues[j] = nRows > 0 ? median(scratch.data(), scratch.size(), true) : 0.0;
        }
        sampleValuesValid = true;
    }
}

void TargetWeightMatrix::write(const std::string& path) const {
    std::unique_ptr<OutputFile> out = OutputFile::open(path);
    FILE* f = out ? fopen(out->workingPath().c_str(), "w") : nullptr;
    if (!f)
        throw RuntimeError(err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    StdioWriteCheck check;
    write(f);
    // stdio buffers its output, so a failed write may show only at the close. publish therefore
    // comes after this test, and an error leaves by the throw before reaching it.
    if (const int e = check.close(f))
        throw RuntimeError(err_msg("%s: Failed to close file %s: %s\n", "CNV", path.c_str(), strerror(e)));
    out->publish();
}

void TargetWeightMatrix::write(FILE* f) const {
    fputs("##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname", f);
    for (const std::string& s : sampleNames) fprintf(f, "\t%s", s.c_str());
    fputc('\n', f);
    for (int i = 0; i < nRows; ++i) {
        // Needs one target record per row. Starts are written as stored, so a file written here is
        // read back with start1Based false.
        const TargetRecord& t = targets[i];
        fprintf(f, "%s\t%u\t%u\t%s\t", t.contig, t.start, t.end, t.name.c_str());
        // %g keeps six significant digits: 0.12345678 is written as 0.123457, so values read back
        // can differ slightly from those in memory.
        for (int j = 0; j < nCols; ++j) fprintf(f, j ? "\t%g" : "%g", rows[i][j]);
        fputc('\n', f);
    }
}

namespace {

// Empty fields are kept, so columns do not shift: "a", two tabs and "b" give three fields. Even an
// empty line gives one field, which is why callers may look at fields[0] untested.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

// Also takes off the carriage return of a Windows line end. Trailing tabs go as well, so a line
// whose last value is empty comes out one field short and read refuses it as incomplete.
std::string stripBlanks(const std::string& s) {
    const char* blanks = " \t\r\n\v\f";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// More reads than any one target of a real run holds: a count above it is
// damage (a finite but huge value would outweigh every other target).
constexpr double kMostTargetReads = 1e9;

// A whole field as a position: base-10 digits only, within 32 bits.
bool wholeUnsigned(const std::string& text, unsigned long& out) {
    // unsigned long has only 32 bits on some platforms; the UINT32_MAX limit keeps the cast below
    // from losing digits there.
    uint64_t v = 0;
    if (parseDataUnsigned(text.c_str(), UINT32_MAX, v) != 0) return false;
    out = static_cast<unsigned long>(v);
    return true;
}

} // namespace

std::vector<std::string> TargetWeightMatrix::readSampleNames(const std::string& path) {
    std::ifstream in(path);
    for (std::string line; in && std::getline(in, line);) {
        if (!line.empty() && line[0] == '#') continue;
        const std::string text = stripBlanks(line);
        if (text.empty()) continue;
        const std::vector<std::string> fields = splitTabs(text);
        if (fields[0] != "contig" || fields.size() < 5) break;
        return std::vector<std::string>(fields.begin() + 4, fields.end());
    }
    return {};
}

std::unique_ptr<TargetWeightMatrix> TargetWeightMatrix::read(const std::string& path, bool start1Based,
                                                             Values kind) {
    std::ifstream in(path);
    if (!in)
        throw RuntimeError(
            err_msg("Failed to open target weights file %s: %s", path.c_str(), strerror(errno)));
    std::vector<std::string> names;
    std::vector<std::vector<double>> rowArrays;
    std::vector<TargetRecord> records;
    // A std::set never moves its elements, so the c_str() pointers stored in the records stay
    // valid while further contigs are added. Rows on the same contig share one string.
    auto store = std::make_shared<std::set<std::string>>();
    bool haveHeader = false;
    std::string line;
    long lineNo = 0;
    // The lambdas return the exception for the caller to throw, and capture lineNo by reference so
    // the message names the line being read. Comment and blank lines count too, matching what an
    // editor shows.
    auto bad = [&](const char* what) {
        return RuntimeError(err_msg("%s in target weights file %s: line %ld", what, path.c_str(), lineNo));
    };
    // A number refused, named with the rule it breaks.
    auto badNumber = [&](const char* what, const std::string& text, const char* rule) {
        return RuntimeError(err_msg("%s in target weights file %s: line %ld: \"%s\" is not %s", what,
                                    path.c_str(), lineNo, text.c_str(), rule));
    };
    const char* const kPosition = "a position (base-10 digits)";
    // Bounding the range by DBL_MAX on either side is what keeps infinities out.
    const double lowest = kind == Values::Counts ? 0.0 : -DBL_MAX;
    const char* const valueRule = kind == Values::Counts ? "a read count (a finite decimal number, 0 or more)"
                                                         : "a log2 value (a finite decimal number)";
    while (in && std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line[0] == '#') continue;
        const std::string text = stripBlanks(line);
        if (text.empty()) continue;
        const std::vector<std::string> fields = splitTabs(text);
        if (fields[0] == "contig") {
            if (fields.size() < 5) throw RuntimeError(err_msg("Incomplete header in the input file."));
            // Rows already stored have one value per earlier name; more names now would leave them
            // too short for the matrix.
            if (!rowArrays.empty()) throw bad("Header after data lines");
            names.insert(names.end(), fields.begin() + 4, fields.end());
            haveHeader = true;
            continue;
        }
        if (!haveHeader) throw RuntimeError(err_msg("Ill-constructed input data file."));
        // A short line would leave samples without a value.
        if (fields.size() < names.size() + 4) throw bad("Incomplete line");
        unsigned long start = 0, end = 0;
        for (int k = 1; k <= 2; ++k)
            if (!wholeUnsigned(fields[k], k == 1 ? start : end))
                throw badNumber("Invalid position", fields[k], kPosition);
        if (start1Based) {
            // Zero must be refused before the decrement, which would wrap an unsigned value round
            // to its maximum.
            if (start == 0) throw bad("Invalid position");
            --start;
        }
        // Compared after the shift: 1-based 101 to 200 becomes 100 to 200, and 101 to 100 becomes
        // the empty interval 100 to 100, which is accepted.
        if (end < start) throw bad("Invalid position");
        std::vector<double> values(names.size());
        for (size_t j = 0; j < names.size(); ++j) {
            if (parseDataReal(fields[4 + j].c_str(), lowest, DBL_MAX, values[j]) != 0)
                throw badNumber("Invalid value", fields[4 + j], valueRule);
            if (kind == Values::Counts && values[j] > kMostTargetReads)
                throw RuntimeError(
                    err_msg("Invalid value in target weights file %s: line %ld: \"%s\" is more "
                            "reads than any one target holds (%.0f at most)",
                            path.c_str(), lineNo, fields[4 + j].c_str(), kMostTargetReads));
        }
        TargetRecord t;
        t.contig = store->insert(fields[0]).first->c_str();
        t.start = static_cast<Locus>(start);
        t.end = static_cast<Locus>(end);
        t.strand = 0;
        t.name = fields[3];
        records.push_back(std::move(t));
        rowArrays.push_back(std::move(values));
    }
    if (rowArrays.empty()) throw RuntimeError(err_msg("Incorrect input target weights file."));
    // Both sizes are taken before rowArrays and names are moved away. The finished matrix has
    // stale medians until computeMedians is called.
    const int nRows = static_cast<int>(rowArrays.size());
    const int nCols = static_cast<int>(names.size());
    auto out = std::make_unique<TargetWeightMatrix>(nRows, nCols, std::move(rowArrays));
    out->sampleNames = std::move(names);
    out->targets = std::move(records);
    // Hands the name store to the matrix; without it the contig pointers would dangle once this
    // function returns.
    out->contigNames = std::move(store);
    return out;
}

} // namespace quiravel
