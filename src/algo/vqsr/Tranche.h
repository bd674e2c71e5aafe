// Truth-sensitivity tranches: the lowest VQSLOD that keeps a target share of
// the truth sites, with the counts and Ti/Tv ratios of the calls above it;
// and the tranches file that carries them from VarCal to ApplyVarCal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quiravel {

struct VariantDatum;

// Variant model codes: 0 NON_VARIANT, 1 SNP, 2 INDEL, 3 BOTH, 4 MNP.
const char* variantModelName(int model);

struct Tranche {
    Tranche(double ts, double minVQSLod, int32_t numKnown, double knownTiTv, int32_t numNovel,
            double novelTiTv, int32_t accessibleTruthSites, int32_t callsAtTruthSites, int32_t model,
            const std::string& name);
    double truthSensitivity() const;

    std::string name;
    double ts;
    double minVQSLod;
    double knownTiTv;
    double novelTiTv;
    int32_t numKnown;
    int32_t numNovel;
    int32_t model;
    int32_t accessibleTruthSites;
    int32_t callsAtTruthSites;
};

using TrancheList = std::vector<std::unique_ptr<Tranche>>;

// One tranche per target that finds a cut, in ascending target order.
TrancheList computeTranches(const std::vector<VariantDatum*>& data, const std::vector<double>& targets,
                            int model);
// The tranches file text (rows in ascending target order). A run tag, when
// given, goes on a comment line after the version line, followed by the
// digest of the file's other lines (runtag::rowsDigest): ApplyVarCal reads
// the file at a truth sensitivity without the rest of its group, so the
// file itself must show that a row was changed or lost.
std::string tranchesFileText(const TrancheList& tranches, const std::string& runTag = "");
// The name VarCal gives the row of a target after the row of `previous`.
std::string trancheFilterName(int model, double previous, double ts);

// What a tranches file carries besides its tranches.
struct TranchesFileInfo {
    std::string runTag;      // empty without one
    bool rowsDigest = false; // it carried a digest of its rows (checked unless skipped)
    // The file without its run tag and digest lines: the text of the
    // tranches that the run tag covers with the recal records.
    std::string text;
};

// kSkip reads a file without checking the digest of its rows (fuzzing,
// where nearly every input would stop there).
enum class TranchesDigestCheck { kCheck, kSkip };

// Reads a tranches file, highest target first. Comment lines and the column
// line aside, every line is one tranche of exactly 11 fields, each number
// read whole (counts of 0 or more, ratios of 0 or more, a cut that may be
// infinite, fractions and targets in their ranges). Throws InvalidArgument
// on a file that cannot be read, a bad row, model or target, or a file cut
// inside a line, naming the file and the line. A row's filter name must be
// the one VarCal gives it (trancheFilterName, the rows taken in ascending
// target order): ApplyVarCal writes it into FILTER. A file that carries a
// digest of its rows must match it: RuntimeError naming the file when not
// (a row changed, added or lost). A file with a run tag and no digest was
// written before tranches files carried one: it is read after a warning.
// What the file carries besides its rows goes to `info` when given.
TrancheList loadTranchesFile(const std::string& path, TranchesFileInfo* info = nullptr,
                             TranchesDigestCheck check = TranchesDigestCheck::kCheck);

} // namespace quiravel
