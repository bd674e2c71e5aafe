// QualCalTable: the rows of a base-quality recalibration table file, as read
// and checked by readQualCalTable, with the fixed names and numbers every
// table shares and the estimate that turns counts into a quality.
//
// The file is a plain-text report of five tables in a fixed order
// (Arguments, Quantized, RecalTable0, RecalTable1, RecalTable2). It starts
// with the line "#:GATKReport.v1.<minor>:<tables>"; each table has a line
// "#:GATKTable:<columns>:<rows>:<formats>:;", a line
// "#:GATKTable:<name>:<description>", a row of column names, the data rows
// and one blank line. Fields are separated by tabs or runs of spaces, so
// tables written aligned by other tools load unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quiravel {

namespace qcal {

// The five table names, in file order.
extern const char* const kTableNames[5];
// Platform names (upper case) and their codes.
extern const std::map<std::string, int32_t> kPlatformCodes;
// Entry d = log10(0.9 * exp(-2 d^2)) for d = 0..40: the prior weight of an
// estimate that lies d away from the reported quality; from d = 20 on the
// most negative double, so estimates stay within 19 of the reported value.
extern const double (&kQualDiffPrior)[41];
// log10 of the error probability of phred q, q = 0..60.
extern const double (&kErrorProbLog10)[61];
// log10 of the correct probability of phred q, q = 0..60 (-inf at 0).
extern const double (&kCorrectProbLog10)[61];
// 'A','C','G','T' (either case) -> 0..3, '*' -> 0, anything else 4.
extern const int32_t (&kBaseIndex)[256];
// Base complement ('A' <-> 'T', 'C' <-> 'G', either case); others unchanged.
extern const uint8_t (&kComplement)[256];
// The event letters M (base), I (insertion), D (deletion), in event order.
constexpr char kEventLetters[3] = {'M', 'I', 'D'};
constexpr int kEventBase = 0, kEventInsertion = 1, kEventDeletion = 2;
// Qualities a table may hold.
constexpr int kMaxQual = 93;
// Largest count used as it is; larger pairs of counts are scaled down.
constexpr double kMaxCount = 2147483646.0;

// The estimate of a quality from n observations with e errors around the
// prior quality p: the q in 0..60 with the largest
// kQualDiffPrior[min(40, |trunc(q - p)|)] + log10 Binom(n + 2, round(e) + 1;
// 10^(-q/10)), the smallest q among equals.
int estimateQuality(double n, double e, double p);

} // namespace qcal

// The settings of the Arguments table that recalibration uses.
struct QualCalArguments {
    bool context = false; // ContextCovariate listed
    bool cycle = false;   // CycleCovariate listed
    int mismatchesContextSize = 2;
    int indelsContextSize = 3;
    int lowQualityTail = 2;
    int maximumCycleValue = 500;
};

// Observations and errors of one row, scaled into range.
struct QualCalCount {
    double observations = 0;
    double errors = 0;
};

// The rows of one read group.
struct QualCalGroupRows {
    bool hasGroupRow[3] = {false, false, false}; // RecalTable0 row per event
    double estimated[3] = {0, 0, 0};             // its EstimatedQReported
    QualCalCount groupCount[3];
    std::map<std::pair<int, int>, QualCalCount> quality;           // (quality, event)
    std::map<std::tuple<int, int, int>, QualCalCount> contextRows; // (quality, event, key)
    std::map<std::tuple<int, int, int>, QualCalCount> cycleRows;   // (quality, event, cycle)
};

struct QualCalTable {
    QualCalArguments args;
    std::vector<std::string> readGroups; // in order of first appearance
    std::map<std::string, int> groupIndex;
    std::vector<QualCalGroupRows> groups;
};

// Reads the table file at `path`. Throws RuntimeError "<path>:<line>: <problem>"
// for a file that cannot be read or does not hold a valid table.
QualCalTable readQualCalTable(const std::string& path);

// The context key of k letters of ACGT (k <= 15), the letters as base
// indexes, first letter most significant; -1 for another letter.
int qualCalContextKey(const char* letters, int k);

} // namespace quiravel
