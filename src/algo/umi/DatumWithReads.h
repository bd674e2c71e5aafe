// One UMI family prepared for training: its reads (not owned; they must
// outlive the datum) aligned against the family's own voted consensus, with
// the windows, clips, column operations and repeat mask that the collectors
// read. Prepared once by the task that collects it.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "algo/umi/FamilyAlignment.h"
#include "algo/umi/UMIErrorModel.h"

namespace quiravel {
namespace UMI_MODEL {

class UMIErrorModel::Datum {
public:
    virtual ~Datum() = default;
    virtual int32_t size() const = 0;
    // Computes the family alignment once.
    virtual void prepare() = 0;
    // 1 first of pair, 2 second of pair, 0 neither (from the first read).
    virtual int32_t readFlag() const = 0;
};

class UMIErrorModel::DatumWithReads : public UMIErrorModel::Datum {
public:
    // Takes the family's reads (at least one) in the order given.
    void init(const UMIModelParam& p, const std::vector<const Read*>& family);
    int32_t size() const override { return (int32_t)reads.size(); }
    void prepare() override;
    int32_t readFlag() const override { return read_flag; }

    const UMIModelParam* param = nullptr;
    std::vector<const Read*> reads;
    int32_t read_flag = 0;
    int64_t start = 0, end = 0;
    std::vector<std::pair<int, int>> clips; // leading and trailing soft clips per read
    std::vector<uint8_t> rawCigar;          // per reference column of [start, end)
    std::vector<uint32_t> consensus_cigar;
    std::set<InsertionKey> consensus_insertions;
    std::vector<unsigned char> repeat_mask; // per consensus position; empty unless masking is on
    int32_t consensus_length = 0;
};

} // namespace UMI_MODEL
} // namespace quiravel
