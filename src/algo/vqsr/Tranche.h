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
// The tranches file text (rows in ascending target order); a run tag, when
// given, on a comment line after the version line.
std::string tranchesFileText(const TrancheList& tranches, const std::string& runTag = "");
// The name VarCal gives the row of a target after the row of `previous`.
std::string trancheFilterName(int model, double previous, double ts);
// Reads a tranches file, highest target first. Comment lines and the column
// line aside, every line is one tranche of exactly 11 fields, each number
// read whole (counts of 0 or more, ratios of 0 or more, a cut that may be
// infinite, fractions and targets in their ranges). Throws InvalidArgument
// on a file that cannot be read, a bad row, model or target, or a file cut
// inside a line, naming the file and the line. A row's filter name must be
// the one VarCal gives it (trancheFilterName, the rows taken in ascending
// target order): ApplyVarCal writes it into FILTER. The run tag of the file
// goes to `runTag` when given (empty without one).
TrancheList loadTranchesFile(const std::string& path, std::string* runTag = nullptr);

} // namespace quiravel
