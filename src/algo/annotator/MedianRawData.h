// The default raw-data accumulator of joint calling: it keeps every number it
// is given for one key and writes their median.
//
// A value with one item per input ALT (Number "A") or per input allele
// (Number "R") is kept per merged allele through the allele map, so that the
// inputs' values of one allele meet whatever the allele's place in each
// input; the key's Number comes from its descriptor row when the INFO
// registry knows the key, else from the item count. Any other value goes
// into one list. The median is the lower one (the middle value, or the lower
// of the two middle values); a list of integers gives an integer, else
// "%.3f"; a merged allele without values gives ".".
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/annotator/Annotator.h"

namespace quiravel {

class MedianRawData : public Annotator::RawData {
public:
    explicit MedianRawData(std::string key);
    static std::unique_ptr<Annotator::RawData> create(const std::string& key);

    void reset() override;
    // The comma-separated numbers of the text ("." and other non-numbers are
    // skipped); false when none parses.
    bool accumulate(const std::vector<int>& alleleMap, const char* value, int length) override;
    // The median of the single list, or one median per merged ALT ("A") or
    // allele ("R"); false when nothing was accumulated.
    bool format(std::string& key, std::string& value) override;

    // The lower median of v (reordered); v must not be empty.
    static double lowerMedian(std::vector<double>& v);

private:
    struct List {
        std::vector<double> values;
        bool integers = true;
        void add(double v, bool integer) {
            values.push_back(v);
            integers = integers && integer;
        }
    };
    // Appends the median of a non-empty list to out.
    static void appendMedian(List& list, std::string& out);

    std::string key_;
    char number_ = 0; // 'A', 'R', or 0 when the registry does not say
    List single_;
    std::vector<List> perAllele_;                            // by merged allele
    int mode_ = 0;                                           // 'A' or 'R' once a per-allele value arrived
    std::vector<std::pair<const char*, const char*>> items_; // parse buffer
};

} // namespace quiravel
