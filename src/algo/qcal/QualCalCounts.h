// QualCalCounts: the exact observation and error counts of base-quality
// recalibration, per read group, reported quality, event and covariate, and
// the recalibration table file written from them (the layout that
// readQualCalTable reads).
//
// Counts are integers (errors kept in hundredths, so that tables written with
// two decimals load back exactly), so summing shards, threads or whole tables
// in any order gives the same bytes. Rows are keyed the way ReadQualCal looks
// them up: reported quality 0..93, event M/I/D, the context key of the last
// k bases in sequencing order, and the signed cycle.
//
// One owner, one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/QualCalTable.h"

namespace quiravel {

struct QualCalBin {
    int64_t observations = 0;
    int64_t errorHundredths = 0; // errors x 100

    void add(const QualCalBin& o) {
        observations += o.observations;
        errorHundredths += o.errorHundredths;
    }
};

class QualCalCounts {
public:
    static constexpr int kQuals = qcal::kMaxQual + 1;

    // The counts of one read group. Covariate bins are allocated on first
    // use per event and quality.
    struct Group {
        QualCalBin quality[3][kQuals];
        std::vector<QualCalBin> context[3][kQuals]; // 4^k keys
        std::vector<QualCalBin> cycle[3][kQuals];   // cycle + maximumCycleValue, 2 max + 1 entries

        QualCalBin* contextBins(int event, int qual, size_t keys) {
            std::vector<QualCalBin>& v = context[event][qual];
            if (v.empty()) v.resize(keys);
            return v.data();
        }
        QualCalBin* cycleBins(int event, int qual, size_t cycles) {
            std::vector<QualCalBin>& v = cycle[event][qual];
            if (v.empty()) v.resize(cycles);
            return v.data();
        }
        void add(const Group& o);
    };

    // The settings are the table's Arguments rows; the covariate flags are
    // always both set.
    explicit QualCalCounts(const QualCalArguments& args);

    const QualCalArguments& arguments() const { return args_; }
    size_t contextKeys(int event) const {
        return size_t{1} << (2 * (event == qcal::kEventBase ? args_.mismatchesContextSize
                                                            : args_.indelsContextSize));
    }
    size_t cycleSlots() const { return 2 * static_cast<size_t>(args_.maximumCycleValue) + 1; }

    // The read group with this ID, created when missing; its index.
    int groupIndex(const std::string& id);
    Group& group(int index) { return *groups_[static_cast<size_t>(index)]; }
    const std::vector<std::string>& ids() const { return ids_; }

    // Adds every count of `other` (same settings) by read-group ID.
    void add(const QualCalCounts& other);

    // The whole table file: Arguments, Quantized, RecalTable0..2.
    std::string tableText() const;

    // Loads a table file exactly: checked by readQualCalTable first (its
    // messages name the file and line), then the counts of RecalTable1 and
    // RecalTable2 are read as integers. Throws RuntimeError.
    static std::unique_ptr<QualCalCounts> load(const std::string& path);

    // Bins of one read group summed over qualities, for the plot: key kind
    // 0 quality, 1 context, 2 cycle; value the quality, the context key or
    // the cycle; the sum of reported-error probabilities is kept so that the
    // reported quality of the sum can be given.
    struct PlotBin {
        int64_t observations = 0;
        int64_t errorHundredths = 0;
        double expectedErrors = 0; // sum of n 10^(-q/10)
    };
    // (kind, value, event) -> bin, for read group `index`.
    std::map<std::tuple<int, int, int>, PlotBin> plotBins(int index) const;

    // The context letters of a key (k letters of ACGT, first letter most
    // significant).
    static std::string contextText(int key, int k);

private:
    QualCalArguments args_;
    std::vector<std::string> ids_;
    std::map<std::string, int> index_;
    std::vector<std::unique_ptr<Group>> groups_;
};

// phred of the mean error probability of `expectedErrors` over
// `observations` reported bases.
double qualCalReportedQuality(double expectedErrors, int64_t observations);

// "%ld.%02ld" of errors kept in hundredths.
std::string qualCalErrorsText(int64_t hundredths);

} // namespace quiravel
