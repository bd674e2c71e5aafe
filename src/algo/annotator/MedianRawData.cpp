/*
 * Collects the numbers of one INFO key from successive inputs, either in one pooled list or in one
 * list per merged allele, and prints their medians. The constructor settles the key's Number once;
 * accumulate then picks the pooled or per-allele route for the value it is given, and format reads
 * whatever has gathered. The lists and the mode persist between calls, so reset must separate one
 * site from the next. When both routes hold numbers, the per-allele medians win.
 */
#include "algo/annotator/MedianRawData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/annotator/AnnotatorBuilder.h"
#include "algo/annotator/SumRawData.h"

namespace quiravel {

namespace {

// The Number of an INFO key as its first descriptor row in the registry says
// it: 'A', 'R', or 0 for anything else or an unknown key.
char registryNumber(const std::string& key) {
    const auto range = infoAnnotatorRegistry().equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        for (const AnnotationDesc* row = it->second->fields; row && row->id; ++row)
            if (row->kind == kInfoAnnotation && key == row->id) {
                if (strcmp(row->number, "A") == 0) return 'A';
                if (strcmp(row->number, "R") == 0) return 'R';
                return 0;
            }
    return 0;
}

} // namespace

// The registry lookup reads key_ and not key, which has been moved from by then. This relies on
// key_ being declared before number_, since members are initialised in declaration order.
MedianRawData::MedianRawData(std::string key) : key_(std::move(key)), number_(registryNumber(key_)) {}

std::unique_ptr<Annotator::RawData> MedianRawData::create(const std::string& key) {
    return std::make_unique<MedianRawData>(key);
}

void MedianRawData::reset() {
    single_ = List();
    perAllele_.clear();
    mode_ = 0;
}

bool MedianRawData::accumulate(const std::vector<int>& alleleMap, const char* value, int length) {
    items_.clear();
    const char* p = value;
    const char* end = value + (length > 0 ? length : 0);
    // The loop runs while p <= end so that empty items are kept: "1,,3" gives three items and an
    // empty text gives one. Dropping them would shift later items onto the wrong allele.
    while (p <= end) {
        const char* comma = std::find(p, end, ',');
        items_.emplace_back(p, comma);
        p = comma + 1;
    }
    // The input's highest mapped allele: its ALT count when every ALT maps.
    int inputAlts = 0;
    for (int a : alleleMap) inputAlts = std::max(inputAlts, a);
    const int n = (int)items_.size();
    int mode = 0;
    if (!alleleMap.empty()) {
        // For a key of unknown Number the item count decides, and a lone number stays pooled. With
        // alleleMap {0, 2, 1} and "5,7" the two items match two input ALTs, so merged allele 1
        // takes 7 and merged allele 2 takes 5.
        if (number_ == 'A' || (number_ == 0 && n > 1 && n == inputAlts))
            mode = 'A';
        else if (number_ == 'R' || (number_ == 0 && n > 1 && n == inputAlts + 1))
            mode = 'R';
    }
    bool any = false;
    double v = 0;
    bool integer = false;
    if (mode == 0) {
        for (const auto& item : items_)
            if (parseRawNumber(item.first, item.second, v, integer)) {
                single_.add(v, integer);
                any = true;
            }
        return any;
    }
    mode_ = mode;
    if (perAllele_.size() < alleleMap.size()) perAllele_.resize(alleleMap.size());
    for (size_t m = 0; m < alleleMap.size(); ++m) {
        const int item = alleleMap[m] - (mode == 'A' ? 1 : 0);
        if (alleleMap[m] < 0 || item < 0 || item >= n) continue;
        if (parseRawNumber(items_[(size_t)item].first, items_[(size_t)item].second, v, integer)) {
            perAllele_[m].add(v, integer);
            any = true;
        }
    }
    return any;
}

double MedianRawData::lowerMedian(std::vector<double>& v) {
    const size_t mid = (v.size() - 1) / 2;
    // Only the element at mid needs its sorted place, so a partial ordering is enough. Four values
    // give index 1, five give index 2.
    std::nth_element(v.begin(), v.begin() + (long)mid, v.end());
    return v[mid];
}

void MedianRawData::appendMedian(List& list, std::string& out) {
    const double m = lowerMedian(list.values);
    char buf[64];
    if (list.integers)
        snprintf(buf, sizeof buf, "%lld", (long long)m);
    else
        snprintf(buf, sizeof buf, "%.3f", m);
    out += buf;
}

bool MedianRawData::format(std::string& key, std::string& value) {
    value.clear();
    bool any = false;
    if (mode_) {
        const size_t first = mode_ == 'A' ? 1 : 0;
        for (size_t m = first; m < perAllele_.size(); ++m) {
            if (m > first) value += ',';
            if (perAllele_[m].values.empty()) {
                value += '.';
            } else {
                appendMedian(perAllele_[m], value);
                any = true;
            }
        }
    }
    // Per-allele lists that are all empty would leave only dots, so the pooled list is tried
    // before giving up.
    if (!any) {
        value.clear();
        if (single_.values.empty()) return false;
        appendMedian(single_, value);
    }
    key = key_;
    return true;
}

} // namespace quiravel
