// The default raw-data accumulator of joint calling: it keeps every number
// it is given for one key and writes their median.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"

namespace quiravel {

class MedianRawData : public Annotator::RawData {
public:
    explicit MedianRawData(std::string key) : key_(std::move(key)) {}
    static std::unique_ptr<Annotator::RawData> create(const std::string& key);

    void reset() override { values_.clear(); }
    // Every comma-separated number of the text; false when none parses.
    bool accumulate(const std::vector<int>& alleleMap, const char* value, int length) override;
    // The median ("%.2f"; the mean of the two middle values for an even
    // count); false when nothing was accumulated.
    bool format(std::string& key, std::string& value) override;

private:
    std::string key_;
    std::vector<double> values_;
};

} // namespace quiravel
