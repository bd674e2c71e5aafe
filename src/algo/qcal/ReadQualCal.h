// ReadQualCal: one base-quality recalibration table, read from its text file,
// and the per-read arithmetic that turns reported base, insertion and
// deletion qualities into recalibrated ones.
//
// Life of a table: construct it with the file path, set `prior`, `minQual`
// and `roundingDown` and the quantization levels, `init` (reads and checks
// the file; throws RuntimeError naming the file, the line and the problem),
// then `addReadGroup` for each read group of the run, then `ensureInit` once,
// which precomputes every recalibrated value so that `recalibrateRead` only
// looks values up. After `ensureInit` the object is read-only and shared by
// any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/qcal/QualCalTable.h"

namespace quiravel {

class Read;
class thread_coop;

// The table and read group serving one read group of the merged header;
// -1 in both when none.
struct QualCalGroup {
    int table = -1;
    int group = -1;
};

class ReadQualCal {
public:
    explicit ReadQualCal(std::string path);
    ~ReadQualCal();
    ReadQualCal(const ReadQualCal&) = delete;
    ReadQualCal& operator=(const ReadQualCal&) = delete;

    // Settings taken before init. A prior above 0 replaces the reported
    // estimate of the read-group rows for base qualities; qualities below
    // minQual are never changed; roundingDown maps a quality to the largest
    // level not above it instead of the nearest.
    double prior = 0;
    int minQual = 6;
    bool roundingDown = false;

    // The static quantization levels (sorted, repeats dropped). An empty list
    // warns and leaves the qualities unquantized.
    void setQuantizationLevels(std::vector<int> levels);

    // Reads and checks the table file.
    void init();

    // With a null platform, the table's index of read group `id`, or -1.
    // With a platform, also records it for that read group, and returns -1
    // when the platform is not one the table can serve.
    int addReadGroup(const char* id, const char* platform);

    // Precomputes the lookups of every read group, one task per read group
    // on the queue (inline without one). Runs once; later calls return.
    void ensureInit(thread_coop* queue);

    // Rewrites the read's base qualities `quals` in place, and the BI and BD
    // texts when given (phred+33, the read's length each), for the read
    // group `entry.group` of this table. Nothing changes when the read has no
    // read group or the group is negative.
    void recalibrateRead(const Read& read, uint8_t* quals, char* bi, char* bd,
                         const QualCalGroup& entry) const;

    const std::string& path() const { return path_; }
    const QualCalArguments& arguments() const { return table_.args; }

private:
    struct Lookup;
    void buildGroup(int group);

    std::string path_;
    QualCalTable table_;
    std::vector<int> levels_;
    bool quantize_ = false;
    uint8_t quantized_[qcal::kMaxQual + 1] = {}; // quality -> level, when quantize_
    std::vector<std::string> platforms_;         // per read group of the table, "" when unset
    std::vector<Lookup> lookups_;                // per read group, after ensureInit
    bool ready_ = false;
};

} // namespace quiravel
