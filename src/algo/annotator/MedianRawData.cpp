#include "algo/annotator/MedianRawData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quiravel {

std::unique_ptr<Annotator::RawData> MedianRawData::create(const std::string& key) {
    return std::make_unique<MedianRawData>(key);
}

bool MedianRawData::accumulate(const std::vector<int>&, const char* value, int length) {
    bool any = false;
    // A bounded copy: the text is not null-terminated.
    std::string text(value, length > 0 ? (size_t)length : 0);
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        const double v = strtod(p, &end);
        if (end != p && std::isfinite(v)) {
            values_.push_back(v);
            any = true;
            p = end;
        }
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return any;
}

bool MedianRawData::format(std::string& key, std::string& value) {
    if (values_.empty()) return false;
    std::vector<double> v = values_;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + (long)mid, v.end());
    double median = v[mid];
    if (v.size() % 2 == 0) {
        const double below = *std::max_element(v.begin(), v.begin() + (long)mid);
        median = (median + below) / 2;
    }
    char buf[64];
    snprintf(buf, sizeof buf, "%.2f", median);
    key = key_;
    value = buf;
    return true;
}

} // namespace quiravel
