// What copy-number calling knows about normal samples: their log-normalised
// coverage, its decomposition reduced to a number of eigen-samples, per-target
// factors and variances, and the target lists that tie it to the genome.
// Built by panel creation and saved as an HDF5 file; loaded by calling.
//
// Ownership: the panel owns its decomposition matrices and arrays. A panel
// built in memory refers to the coverage matrices of the algorithm that
// built it; a loaded one (ownsData) owns them and every target record.
// Used on the main thread only.
#pragma once

#include "algo/cnv/Matrix.h"
#include "algo/cnv/TargetWeightMatrix.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quiravel {

class OutputFile;

class PanelOfNormals {
public:
    typedef TargetWeightMatrix::TargetRecord TargetRecord;

    // Adopts the decomposition arrays (column-major: pseudo-inverse S x T,
    // reduced T x E, its pseudo-inverse E x T) and copies the target list.
    PanelOfNormals(int T, int S, int K, int E, std::vector<double> pinv, std::vector<double> singular,
                   std::vector<double> reduced, std::vector<double> reducedPinv,
                   const std::vector<TargetRecord>& targets);
    virtual ~PanelOfNormals() = default;

    // Reads a panel file. A missing dataset throws RuntimeError (after a
    // "Dataset at ... is not found." line on standard error); a dataset of
    // another shape or type than the layout's, or whose strings point
    // outside their heap, and any failure of the library throw RuntimeError
    // naming the file; a file that cannot be opened InvalidArgument. The
    // values read must match the digest of its data that the panel carries
    // (RuntimeError naming the file when not); a panel written before
    // panels carried one is read after a warning. kSkip leaves the digest
    // unchecked (fuzzing, which would otherwise stop at the digest).
    enum class DigestCheck { kCheck, kSkip };
    static std::unique_ptr<PanelOfNormals> load(const std::string& path,
                                                DigestCheck digestCheck = DigestCheck::kCheck);
    // Writes the panel file (always format 6.0) with the digest of its data;
    // nothing appears under the path unless the whole file was written. A
    // failure names the file and the system's reason ("No space left on
    // device").
    void save(const std::string& path) const;
    // The same into an output made earlier (so that a run can fail on its
    // output name before doing any work). Returns the run tag it stores: a
    // digest of `runSeed` (what the run's other outputs hold) and the
    // panel's data.
    std::string saveTo(OutputFile& out, const std::string& runSeed = "") const;
    // Text dumps named prefix + "_inverse.txt" and so on.
    void writeText(const std::string& prefix) const;

    int nTargets;
    int nSamples;
    int nSingular;
    int nEigen;
    std::unique_ptr<ColumnMajorMatrix> logNormalsPinv;
    std::vector<double> singularValues;
    std::unique_ptr<ColumnMajorMatrix> reducedPon;
    std::unique_ptr<ColumnMajorMatrix> reducedPonPinv;
    std::vector<double> targetVariances;
    std::vector<TargetRecord> rawTargets;
    std::vector<double> targetFactors;
    TargetWeightMatrix* fntControlMatrix = nullptr;
    TargetWeightMatrix* logNormals = nullptr;
    double version = 6.0;
    // The tag of the run that wrote the panel; empty for a panel written
    // before panels carried one.
    std::string runTag;
    bool ownsData = false;

private:
    PanelOfNormals() = default;

    // A loaded panel's matrices and the contig names of its records.
    std::unique_ptr<TargetWeightMatrix> ownedFnt_;
    std::unique_ptr<TargetWeightMatrix> ownedLogNormals_;
    std::shared_ptr<std::set<std::string>> contigNames_;
};

// The line writers of the dumps: "%g\n" per value; "contig\tstart+1\tend\tname\n"
// per record. Throw RuntimeError naming the path on failure.
void writeVector(const std::string& path, const double* values, size_t count);
void writeTargetList(const std::string& path, const std::vector<TargetWeightMatrix::TargetRecord>& targets);

} // namespace quiravel
