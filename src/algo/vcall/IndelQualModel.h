// Indel gap-penalty models: upper bounds on a read position's insertion and
// deletion gap-open values (Phred) from the tandem repeat that follows it, so
// that PCR slippage inside repeats is not scored as a confident indel.
//
// OriginalIndelQualModel is a fixed curve over the copy count, chosen by the
// PCR indel model level; IndelQualCalTable holds one curve per repeat unit,
// read from a PCR indel model file. Both are built once and only read
// afterwards, from any number of threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

class IndelQualModel {
public:
    virtual ~IndelQualModel();
    // Lowers *ins and *del to the bounds for `copies` copies of the unit of
    // `unitLen` bases at `unit`.
    virtual void adjustQuals(const char* unit, int unitLen, int copies, uint8_t* ins, uint8_t* del) const = 0;
};

class OriginalIndelQualModel : public IndelQualModel {
public:
    // Builds the curve 41 - exp(i / (pcrErrorRate * pi)) for copy counts
    // i = 0..20, rounded and raised to at least 10. pcrErrorRate > 0.
    void init(double pcrErrorRate);
    void adjustQuals(const char* unit, int unitLen, int copies, uint8_t* ins, uint8_t* del) const override;
    const std::vector<uint8_t>& table() const { return table_; }

private:
    std::vector<uint8_t> table_;
};

class IndelQualCalTable : public IndelQualModel {
public:
    // Loads the PCR indel model file: lines "unit copies insGOP delGOP", the
    // lines of one unit in increasing copy counts. A malformed line, or one
    // whose count does not exceed what its unit already covers, is reported
    // with its line number on standard error and skipped. Throws
    // RuntimeError when the file cannot be read.
    explicit IndelQualCalTable(const char* path);
    void adjustQuals(const char* unit, int unitLen, int copies, uint8_t* ins, uint8_t* del) const override;

    // Lines skipped as malformed.
    unsigned skippedLines() const { return skipped_; }

    // Element k: the (insertion, deletion) bounds for k + 1 copies; never empty.
    const std::map<std::string, std::vector<std::pair<uint8_t, uint8_t>>>& table() const { return table_; }

    // Copy counts above this are refused as malformed: the table holds one
    // entry per count, and no read holds more copies of a unit.
    static constexpr unsigned kMaxCopies = 1u << 20;

private:
    std::map<std::string, std::vector<std::pair<uint8_t, uint8_t>>> table_;
    unsigned skipped_ = 0;
};

} // namespace quiravel
