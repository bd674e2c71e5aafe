#include "algo/cnv/PanelOfNormals.h"

#include "base/Exception.h"
#include "readdata/io/OutputFile.h"

#include <H5Cpp.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quiravel {

namespace {

typedef TargetWeightMatrix::TargetRecord TargetRecord;

const char* kDatasetMissing = "Dataset at %s is not found.\n";

std::string h5Detail(const H5::Exception& e) {
    return e.getFuncName() + ": " + e.getDetailMsg();
}

// The group of an absolute dataset path: its first component.
std::string groupOf(const std::string& path) {
    return path.substr(0, path.find('/', 1));
}

class PanelWriter {
public:
    explicit PanelWriter(H5::H5File& file) : file_(file) {}

    // Creates the group when missing; false when the dataset exists already
    // (a dataset is written once).
    bool prepare(const std::string& path) {
        const std::string group = groupOf(path);
        if (!file_.nameExists(group)) file_.createGroup(group);
        return !file_.nameExists(path);
    }

    void doubles(const std::string& path, const double* values, size_t n) {
        if (!values || n == 0 || !prepare(path)) return;
        const hsize_t dims[1] = {n};
        H5::DataSpace space(1, dims);
        file_.createDataSet(path, H5::PredType::NATIVE_DOUBLE, space)
            .write(values, H5::PredType::NATIVE_DOUBLE);
    }

    // rows x cols values in row order.
    void matrix(const std::string& path, const std::vector<double>& rowMajor, int rows, int cols) {
        if (rowMajor.empty() || !prepare(path)) return;
        const hsize_t dims[2] = {static_cast<hsize_t>(rows), static_cast<hsize_t>(cols)};
        H5::DataSpace space(2, dims);
        file_.createDataSet(path, H5::PredType::NATIVE_DOUBLE, space)
            .write(rowMajor.data(), H5::PredType::NATIVE_DOUBLE);
    }
    void matrixOf(const std::string& path, const Matrix* m) {
        if (m) matrix(path, m->getRowMajorArray(), m->nRows, m->nCols);
    }
    // The transpose: cols x rows, the values in column order.
    void matrixTransposed(const std::string& path, const Matrix* m) {
        if (m) matrix(path, m->getColumnMajorArray(), m->nCols, m->nRows);
    }

    void strings(const std::string& path, const std::vector<std::string>& values) {
        if (values.empty() || !prepare(path)) return;
        std::vector<const char*> ptrs;
        ptrs.reserve(values.size());
        for (const std::string& s : values) ptrs.push_back(s.c_str());
        const hsize_t dims[1] = {values.size()};
        H5::DataSpace space(1, dims);
        H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
        type.setStrpad(H5T_STR_NULLTERM);
        file_.createDataSet(path, type, space).write(ptrs.data(), type);
    }

    void targets(const std::string& path, const std::vector<TargetRecord>& list) {
        if (list.empty()) return;
        std::vector<std::string> table;
        table.reserve(3 * list.size());
        for (const TargetRecord& t : list) {
            table.emplace_back(t.contig);
            table.push_back(std::to_string(static_cast<unsigned>(t.start) + 1u));
            table.push_back(std::to_string(static_cast<unsigned>(t.end)));
        }
        const double cols = 3.0;
        doubles("/num_target_cols/values", &cols, 1);
        strings(path, table);
    }

    void targetNames(const std::string& path, const std::vector<TargetRecord>& list) {
        std::vector<std::string> names;
        names.reserve(list.size());
        for (const TargetRecord& t : list) names.push_back(t.name);
        strings(path, names);
    }

private:
    H5::H5File& file_;
};

class PanelReader {
public:
    PanelReader(H5::H5File& file, const std::string& path) : file_(file), path_(path) {}

    // Opens a dataset; prints the not-found line and throws `failure` when it
    // cannot be opened.
    H5::DataSet open(const std::string& dataset, const char* failure) {
        try {
            return file_.openDataSet(dataset);
        } catch (const H5::Exception&) {
            fprintf(stderr, kDatasetMissing, dataset.c_str());
            throw RuntimeError(failure);
        }
    }

    std::vector<hsize_t> dims(const H5::DataSet& d) {
        H5::DataSpace space = d.getSpace();
        const int rank = space.getSimpleExtentNdims();
        std::vector<hsize_t> out(static_cast<size_t>(rank > 0 ? rank : 0));
        if (rank > 0) space.getSimpleExtentDims(out.data());
        return out;
    }

    [[noreturn]] void badShape(const std::string& dataset) {
        throw RuntimeError(
            err_msg("Dataset %s of Panel of Normals input file %s has an unexpected shape or type.\n",
                    dataset.c_str(), path_.c_str()));
    }

    std::vector<double> doubles(const std::string& dataset, const char* failure) {
        H5::DataSet d = open(dataset, failure);
        const std::vector<hsize_t> n = dims(d);
        if (n.size() != 1 || d.getTypeClass() != H5T_FLOAT) badShape(dataset);
        std::vector<double> out(n[0]);
        if (!out.empty()) d.read(out.data(), H5::PredType::NATIVE_DOUBLE);
        return out;
    }

    RowMajorMatrix matrix(const std::string& dataset, const char* failure) {
        H5::DataSet d = open(dataset, failure);
        const std::vector<hsize_t> n = dims(d);
        if (n.size() != 2 || d.getTypeClass() != H5T_FLOAT || n[0] > INT_MAX || n[1] > INT_MAX)
            badShape(dataset);
        RowMajorMatrix m(static_cast<int>(n[0]), static_cast<int>(n[1]));
        if (!m.data.empty()) d.read(m.data.data(), H5::PredType::NATIVE_DOUBLE);
        return m;
    }

    std::vector<std::string> strings(const std::string& dataset, const char* failure) {
        H5::DataSet d = open(dataset, failure);
        const std::vector<hsize_t> n = dims(d);
        if (n.size() != 1 || d.getTypeClass() != H5T_STRING) badShape(dataset);
        H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
        type.setStrpad(H5T_STR_NULLTERM);
        if (!d.getStrType().isVariableStr()) badShape(dataset);
        std::vector<char*> raw(n[0], nullptr);
        std::vector<std::string> out;
        if (raw.empty()) return out;
        d.read(raw.data(), type);
        out.reserve(raw.size());
        for (char* s : raw) out.emplace_back(s ? s : "");
        H5::DataSpace space = d.getSpace();
        H5::DataSet::vlenReclaim(raw.data(), type, space);
        return out;
    }

    // Records from a table of three strings per target and a name list.
    std::vector<TargetRecord> targets(const std::string& tableName, const std::vector<std::string>& table,
                                      const std::vector<std::string>& names, std::set<std::string>& contigs) {
        if (table.size() != 3 * names.size()) badShape(tableName);
        std::vector<TargetRecord> out(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            unsigned long start = 0, end = 0;
            if (!decimal(table[3 * i + 1], start) || !decimal(table[3 * i + 2], end) || start == 0 ||
                end + 1 < start)
                throw RuntimeError(
                    err_msg("Invalid target %zu in dataset %s of Panel of Normals input file %s\n", i,
                            tableName.c_str(), path_.c_str()));
            TargetRecord& t = out[i];
            t.contig = contigs.insert(table[3 * i]).first->c_str();
            t.start = static_cast<Locus>(start - 1);
            t.end = static_cast<Locus>(end);
            t.strand = 0;
            t.name = names[i];
        }
        return out;
    }

private:
    static bool decimal(const std::string& text, unsigned long& out) {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
        errno = 0;
        out = strtoul(text.c_str(), nullptr, 10);
        return errno == 0 && out <= UINT32_MAX;
    }

    H5::H5File& file_;
    std::string path_;
};

// Targets x samples from the stored (samples, targets) rows.
std::unique_ptr<TargetWeightMatrix> fromStored(const RowMajorMatrix& stored) {
    return std::make_unique<TargetWeightMatrix>(*stored.transpose());
}

} // namespace

PanelOfNormals::PanelOfNormals(int T, int S, int K, int E, std::vector<double> pinv,
                               std::vector<double> singular, std::vector<double> reduced,
                               std::vector<double> reducedPinv, const std::vector<TargetRecord>& targets)
    : nTargets(T), nSamples(S), nSingular(K), nEigen(E),
      logNormalsPinv(std::make_unique<ColumnMajorMatrix>(S, T, std::move(pinv))),
      singularValues(std::move(singular)),
      reducedPon(std::make_unique<ColumnMajorMatrix>(T, E, std::move(reduced))),
      reducedPonPinv(std::make_unique<ColumnMajorMatrix>(E, T, std::move(reducedPinv))), rawTargets(targets) {
}

void PanelOfNormals::save(const std::string& path) const {
    errno = 0;
    std::unique_ptr<OutputFile> out = OutputFile::open(path);
    if (!out)
        throw InvalidArgument(
            err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    saveTo(*out);
}

void PanelOfNormals::saveTo(OutputFile& output) const {
    H5::Exception::dontPrint();
    errno = 0;
    const std::string& path = output.path();
    OutputFile* out = &output;
    std::unique_ptr<H5::H5File> file;
    try {
        file = std::make_unique<H5::H5File>(out->workingPath(), H5F_ACC_TRUNC);
    } catch (const H5::Exception& e) {
        if (errno)
            throw InvalidArgument(
                err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
        throw InvalidArgument(h5Detail(e));
    }
    try {
        PanelWriter w(*file);
        const double v = 6.0;
        w.doubles("/version/values", &v, 1);
        const std::vector<TargetRecord> none;
        const std::vector<TargetRecord>& fntTargets = fntControlMatrix ? fntControlMatrix->targets : none;
        const std::vector<TargetRecord>& logTargets = logNormals ? logNormals->targets : none;
        w.targets("/targets/block0_values", fntTargets);
        w.targets("/raw_targets/block0_values", rawTargets);
        w.targets("/log_normals_targets/block0_values", logTargets);
        w.doubles("/target_factors/values", targetFactors.data(), targetFactors.size());
        w.doubles("/target_variances/block0_values", targetVariances.data(),
                  std::min(targetVariances.size(), static_cast<size_t>(nTargets > 0 ? nTargets : 0)));
        w.matrixTransposed("/fnt_control_matrix/block0_values", fntControlMatrix);
        w.matrixTransposed("/log_normals/block0_values", logNormals);
        w.matrixOf("/log_normals_pinv/block0_values", logNormalsPinv.get());
        w.matrixTransposed("/reduced_pon/block0_values", reducedPon.get());
        w.matrixOf("/reduced_pon_pinv/block0_values", reducedPonPinv.get());
        w.targetNames("/target_factors/index", fntTargets);
        w.targetNames("/raw_targets/index", rawTargets);
        w.targetNames("/reduced_pon/axis1", logTargets);
        if (fntControlMatrix) w.strings("/fnt_control_matrix/axis0", fntControlMatrix->sampleNames);
        if (logNormals) w.strings("/log_normals/block0_items", logNormals->sampleNames);
        w.doubles("/log_normals_singular_values/block0_values", singularValues.data(),
                  nSingular > 0 ? std::min(singularValues.size(), static_cast<size_t>(nSingular)) : 0);
        file->close();
    } catch (const H5::Exception& e) {
        if (errno)
            throw RuntimeError(
                err_msg("%s: Failed to write to file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
        throw RuntimeError(h5Detail(e));
    }
    out->publish();
}

std::unique_ptr<PanelOfNormals> PanelOfNormals::load(const std::string& path) {
    H5::Exception::dontPrint();
    errno = 0;
    std::unique_ptr<H5::H5File> file;
    try {
        file = std::make_unique<H5::H5File>(path, H5F_ACC_RDONLY);
    } catch (const H5::Exception& e) {
        if (errno)
            throw InvalidArgument(
                err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
        throw InvalidArgument(h5Detail(e));
    }
    std::unique_ptr<PanelOfNormals> pon(new PanelOfNormals());
    pon->contigNames_ = std::make_shared<std::set<std::string>>();
    std::set<std::string>& contigs = *pon->contigNames_;
    try {
        PanelReader r(*file, path);
        const std::vector<double> version =
            r.doubles("/version/values", "Failed to load version from Panel of Normals input file.\n");
        if (version.empty()) r.badShape("/version/values");
        pon->version = version[0];
        pon->ownsData = true;

        const auto fntNames = r.strings("/target_factors/index",
                                        "Failed to load target names from Panel of Normals input file.\n");
        const auto rawNames = r.strings(
            "/raw_targets/index", "Failed to load raw target names from Panel of Normals input file.\n");
        const auto logNames = r.strings(
            "/reduced_pon/axis1", "Failed to load panel target names from Panel of Normals input file.\n");
        const auto fntTable = r.strings("/targets/block0_values",
                                        "Failed to load target list from Panel of Normals input file.\n");
        const auto rawTable = r.strings("/raw_targets/block0_values",
                                        "Failed to load raw target list from Panel of Normals input file.\n");
        const auto logTable =
            r.strings("/log_normals_targets/block0_values",
                      "Failed to load panel target list from Panel of Normals input file.\n");
        const auto fntSamples = r.strings("/fnt_control_matrix/axis0",
                                          "Failed to load sample names from Panel of Normals input file.\n");
        const auto logSamples =
            r.strings("/log_normals/block0_items",
                      "Failed to load panel sample names from Panel of Normals input file.\n");
        pon->targetFactors =
            r.doubles("/target_factors/values", "Failed to load target factors (raw target count medians "
                                                "values) from Panel of Normals input file.\n");
        pon->targetVariances =
            r.doubles("/target_variances/block0_values",
                      "Failed to load target variances from Panel of Normals input file.\n");
        pon->nTargets = static_cast<int>(pon->targetVariances.size());

        const char* countFailure =
            "Failed to load target normalized count from Panel of Normals input file.\n";
        std::vector<TargetRecord> fntTargets =
            r.targets("/targets/block0_values", fntTable, fntNames, contigs);
        const RowMajorMatrix fntStored = r.matrix("/fnt_control_matrix/block0_values", countFailure);
        if (static_cast<size_t>(fntStored.nCols) != fntTargets.size() ||
            static_cast<size_t>(fntStored.nRows) != fntSamples.size())
            r.badShape("/fnt_control_matrix/block0_values");
        if (pon->targetFactors.size() != fntTargets.size()) r.badShape("/target_factors/values");
        pon->ownedFnt_ = fromStored(fntStored);
        pon->ownedFnt_->sampleNames = fntSamples;
        pon->ownedFnt_->targets = std::move(fntTargets);

        std::vector<TargetRecord> logTargets =
            r.targets("/log_normals_targets/block0_values", logTable, logNames, contigs);
        const RowMajorMatrix logStored = r.matrix("/log_normals/block0_values", countFailure);
        if (static_cast<size_t>(logStored.nCols) != logTargets.size() ||
            static_cast<size_t>(logStored.nRows) != logSamples.size())
            r.badShape("/log_normals/block0_values");
        pon->ownedLogNormals_ = fromStored(logStored);
        pon->ownedLogNormals_->sampleNames = logSamples;
        pon->ownedLogNormals_->targets = std::move(logTargets);

        pon->rawTargets = r.targets("/raw_targets/block0_values", rawTable, rawNames, contigs);

        const RowMajorMatrix pinv =
            r.matrix("/log_normals_pinv/block0_values",
                     "Failed to load target count inverse matrix from Panel of Normals input "
                     "file.\n");
        const RowMajorMatrix reduced =
            r.matrix("/reduced_pon/block0_values",
                     "Failed to load reduced target count matrix from Panel of Normals input file.\n");
        const RowMajorMatrix reducedPinv = r.matrix(
            "/reduced_pon_pinv/block0_values",
            "Failed to load inverse of reduced target count matrix from Panel of Normals input file.\n");
        pon->logNormalsPinv = std::make_unique<ColumnMajorMatrix>(pinv);
        pon->reducedPon = std::make_unique<ColumnMajorMatrix>(*reduced.transpose());
        pon->reducedPonPinv = std::make_unique<ColumnMajorMatrix>(reducedPinv);
        pon->nSamples = pinv.nRows;
        pon->nTargets = pinv.nCols;
        pon->nEigen = reducedPinv.nRows;
        // Every table of the panel speaks of the same T targets, S samples
        // and E eigen-samples; a foreign file would be indexed out of bounds.
        const int T = pon->nTargets;
        if (pon->targetVariances.size() != static_cast<size_t>(T))
            r.badShape("/target_variances/block0_values");
        if (pon->ownedLogNormals_->nRows != T || pon->ownedLogNormals_->nCols != pon->nSamples)
            r.badShape("/log_normals/block0_values");
        if (reduced.nCols != T || reduced.nRows != pon->nEigen) r.badShape("/reduced_pon/block0_values");
        if (reducedPinv.nCols != T) r.badShape("/reduced_pon_pinv/block0_values");

        pon->nSingular = -1;
        if (file->nameExists("/log_normals_singular_values") &&
            file->nameExists("/log_normals_singular_values/block0_values")) {
            pon->singularValues = r.doubles("/log_normals_singular_values/block0_values", "");
            pon->nSingular = static_cast<int>(pon->singularValues.size());
        }
        file->close();
    } catch (const H5::Exception& e) {
        if (errno)
            throw RuntimeError(
                err_msg("%s: Failed to load file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
        throw RuntimeError(h5Detail(e));
    }
    pon->fntControlMatrix = pon->ownedFnt_.get();
    pon->logNormals = pon->ownedLogNormals_.get();
    return pon;
}

void writeVector(const std::string& path, const double* values, size_t count) {
    std::unique_ptr<OutputFile> out = OutputFile::open(path);
    FILE* f = out ? fopen(out->workingPath().c_str(), "w") : nullptr;
    if (!f)
        throw RuntimeError(err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    for (size_t i = 0; i < count; ++i) fprintf(f, "%g\n", values[i]);
    errno = 0;
    const bool failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed)
        throw RuntimeError(
            err_msg("%s: Failed to close file %s: %s\n", "CNV", path.c_str(), strerror(errno ? errno : EIO)));
    out->publish();
}

void writeTargetList(const std::string& path, const std::vector<TargetWeightMatrix::TargetRecord>& targets) {
    std::unique_ptr<OutputFile> out = OutputFile::open(path);
    FILE* f = out ? fopen(out->workingPath().c_str(), "w") : nullptr;
    if (!f)
        throw RuntimeError(err_msg("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(errno)));
    for (const auto& t : targets)
        fprintf(f, "%s\t%u\t%u\t%s\n", t.contig, t.start + 1u, t.end, t.name.c_str());
    errno = 0;
    const bool failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed)
        throw RuntimeError(
            err_msg("%s: Failed to close file %s: %s\n", "CNV", path.c_str(), strerror(errno ? errno : EIO)));
    out->publish();
}

void PanelOfNormals::writeText(const std::string& prefix) const {
    const std::vector<std::string> noLabels;
    if (logNormalsPinv) logNormalsPinv->writeText(prefix + "_inverse.txt", "", noLabels);
    if (reducedPon) reducedPon->writeText(prefix + "_reduced_counts.txt", "", noLabels);
    if (reducedPonPinv) reducedPonPinv->writeText(prefix + "_reduced_counts_inverse.txt", "", noLabels);
    writeVector(prefix + "_singular.txt", singularValues.data(),
                nSingular > 0 ? std::min(singularValues.size(), static_cast<size_t>(nSingular)) : 0);
    writeVector(prefix + "_targetVar.txt", targetVariances.data(), targetVariances.size());
    writeVector(prefix + "_targetFactor.txt", targetFactors.data(), targetFactors.size());
    const std::vector<TargetRecord> none;
    writeTargetList(prefix + "_logNormTargetList.txt", logNormals ? logNormals->targets : none);
    writeTargetList(prefix + "_rawTargetList.txt", rawTargets);
    writeTargetList(prefix + "_targetList.txt", fntControlMatrix ? fntControlMatrix->targets : none);
}

} // namespace quiravel
