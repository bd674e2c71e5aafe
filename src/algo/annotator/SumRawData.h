// The summing raw-data accumulators of joint calling: SumRawData adds up the
// inputs' numbers of a key (depths, mapping-quality sums, read counts), and
// AlleleSumRawData adds up per-allele groups ("f,r|f,r|...", REF first)
// allele by allele through the allele map.
//
// Both write integers while every number they took was one, else "%.3f".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"

namespace quiravel {

class SumRawData : public Annotator::RawData {
public:
    explicit SumRawData(std::string key) : key_(std::move(key)) {}
    static std::unique_ptr<Annotator::RawData> create(const std::string& key);

    void reset() override;
    // Adds every comma-separated number of the text; false when none parses.
    bool accumulate(const std::vector<int>& alleleMap, const char* value, int length) override;
    // The sum; false when nothing was accumulated.
    bool format(std::string& key, std::string& value) override;

private:
    std::string key_;
    double sum_ = 0;
    bool integers_ = true;
    bool any_ = false;
};

class AlleleSumRawData : public Annotator::RawData {
public:
    explicit AlleleSumRawData(std::string key) : key_(std::move(key)) {}
    static std::unique_ptr<Annotator::RawData> create(const std::string& key);

    void reset() override;
    // Group i of the text belongs to the input's allele i; merged allele m
    // takes the group of input allele alleleMap[m] (-1: nothing), numbers
    // added position by position. An empty map takes the groups in order.
    // False when no group parses.
    bool accumulate(const std::vector<int>& alleleMap, const char* value, int length) override;
    // One group per merged allele joined by "|"; an allele no input gave
    // values for is written as zeros of the common width. False when
    // nothing was accumulated.
    bool format(std::string& key, std::string& value) override;

private:
    std::string key_;
    std::vector<std::vector<double>> sums_; // by merged allele
    size_t width_ = 0;
    bool integers_ = true;
    bool any_ = false;
    std::vector<std::vector<double>> groups_; // parse buffer
};

// Parses one number of [p, end); integer tells whether it was written as one.
bool parseRawNumber(const char* p, const char* end, double& v, bool& integer);
// "%lld" or "%.3f" of v, appended.
void appendRawNumber(std::string& out, double v, bool integer);

} // namespace quiravel
