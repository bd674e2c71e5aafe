// The candidate model: a gradient-boosted binary classifier over ten
// numeric features of an SV candidate, deciding which candidates to keep;
// its model file (one JSON payload in a sealed model file); and the rows of
// the training CSV files, which are the model's feature rows with a truth
// flag.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "algo/sv/SVCandidate.h"

namespace quiravel {

class CandidateModel {
public:
    // The model version this program writes; newer files are refused.
    static constexpr uint64_t kVersion = 20220801;
    static constexpr int kFeatures = 10;

    struct CandidateData {
        std::string label; // "contig:pos0-pos1", at most 127 characters
        int32_t type = 0;
        int32_t len = 0;
        int32_t cnt = 0;
        int32_t dp = 0;
        double var_pos0 = 0;
        double var_pos1 = 0;
        double var_svlen = 0;
        double var_pos0_r = 0;
        double var_pos1_r = 0;
        double var_svlen_r = 0;
        int32_t flag = 0;    // 1 negative, 7 positive training example; 0 to call
        int32_t predict = 0; // 1 keeps the candidate

        // The ten features in canonical order.
        void features(double out[kFeatures]) const;
        // One CSV row, its line end included.
        std::string row() const;
        // Reads one CSV line (no line end); false with a message on standard
        // error when it has fewer than 13 fields.
        bool parseRow(char* line);
    };

    // The header line of the training CSV files (no line end).
    static const char kCsvHeader[];

    CandidateModel();
    ~CandidateModel();
    CandidateModel(const CandidateModel&) = delete;
    CandidateModel& operator=(const CandidateModel&) = delete;

    static const std::vector<std::string>& featureNames();
    // Selects the named features (all when the set is empty), in canonical
    // order.
    void selectFeatures(const std::set<std::string>& names);
    size_t selectedCount() const { return selected_.size(); }
    // Column indexes of the selected categorical features.
    std::vector<int> categoricalColumns() const;

    // Row-major matrix of the rows that take part: every row, or with
    // `labelledOnly` the flag-1 rows then the flag-7 rows. Returns the row
    // count.
    int buildFeatureMatrix(const std::deque<CandidateData>& rows, std::vector<double>& matrix,
                           bool labelledOnly) const;
    // Sets `predict` of every row that takes part (probability above 0.5);
    // a model without booster keeps every row. Throws RuntimeError when the
    // booster fails.
    void predict(std::deque<CandidateData>& rows, bool labelledOnly) const;

    // Reads a model file into this fresh model; writes one. Both throw
    // RuntimeError with the algorithm's messages.
    void loadModel(const std::string& path);
    void saveModel(const std::string& path) const;

    // An option of `otherOptions` that sets the caller ("call_mode",
    // "group_mode"): empty, with `out` set, when `value` is one of the key's
    // settings written in base-10 digits as the program writes it (no sign,
    // no 0 before another digit) and nothing else; otherwise why not,
    // naming the settings. Training writes only these forms.
    // Keys the caller does not read are empty, `out` unchanged.
    static std::string otherOptionProblem(const std::string& key, const std::string& value, int32_t& out);
    // Models of earlier releases were trained from settings written with a
    // plus sign or a 0 before their digits ("+1", "02"): true, with `out`
    // set to the base-10 value, when `value` is such a form of one of the
    // key's settings; the model's use reads it so, and training refuses it.
    static bool earlierOptionForm(const std::string& key, const std::string& value, int32_t& out);
    // The keys of `otherOptions` that the caller reads, in the order its
    // messages name them.
    static const std::vector<std::string>& otherOptionKeys();

    std::string id;
    uint64_t version = 0;
    std::unordered_map<std::string, std::string> otherOptions;
    void* booster = nullptr; // the booster handle; owned
private:
    struct Selected {
        int32_t index;
        bool categorical;
    };
    std::vector<Selected> selected_;
};

// The feature row of one candidate: contig names for the label, and the
// largest deletion for the size of a breakend pair.
CandidateModel::CandidateData buildCandidateData(const SVCandidate& c, const std::vector<Contig>& contigs,
                                                 int32_t maxSvSize);

// The labels of the rows that take part, in the matrix's order (0 for flag
// 1, 1 for flag 7).
void buildLabelVector(const std::deque<CandidateModel::CandidateData>& rows, std::vector<float>& labels,
                      bool labelledOnly);

// Appends the rows of a training CSV file. Returns false when the file
// stopped early (a wrong header, an unterminated line), after a message on
// standard error; throws InvalidArgument when it cannot be opened.
bool readTrainingCsv(const std::string& path, std::deque<CandidateModel::CandidateData>& rows);

// Over rows of flag 1 or 7: counts of TN, FP, FN, TP; returns the error
// rate (0 without such rows).
double evalErrorRate(const std::deque<CandidateModel::CandidateData>& rows, int64_t counts[4]);

// The pieces of `text` between `sep`s: none for an empty text, no empty
// piece after a trailing separator.
std::vector<std::string> splitList(const std::string& text, char sep);

} // namespace quiravel
