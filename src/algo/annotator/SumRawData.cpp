/*
 * Adds up INFO values from several inputs, either into one total or into a table with one group
 * per merged allele. Both accumulators work the same way: reset clears the totals, accumulate
 * parses one input's text and adds it in, and format writes the result or returns false when
 * nothing numeric was seen. A shared flag keeps the output integral only while every parsed number
 * was an integer.
 */
#include "algo/annotator/SumRawData.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quiravel {

bool parseRawNumber(const char* p, const char* end, double& v, bool& integer) {
    // The 63-character limit leaves room for the terminator that strtoll and strtod need, since
    // the input slice has none.
    if (p >= end || end - p > 63) return false;
    char buf[64];
    std::copy(p, end, buf);
    buf[end - p] = '\0';
    char* stop = nullptr;
    errno = 0;
    const long long i = strtoll(buf, &stop, 10);
    // An integer must use the whole text without overflowing; "12" passes, while "1e3" stops at
    // the "e" and is read below as the non-integer 1000.
    if (stop != buf && *stop == '\0' && errno == 0) {
        v = (double)i;
        integer = true;
        return true;
    }
    v = strtod(buf, &stop);
    // strtod also accepts "nan" and "inf", and one such value would spoil the whole running sum.
    if (stop == buf || *stop != '\0' || !std::isfinite(v)) return false;
    integer = false;
    return true;
}

void appendRawNumber(std::string& out, double v, bool integer) {
    char buf[64];
    if (integer)
        snprintf(buf, sizeof buf, "%lld", (long long)v);
    else
        snprintf(buf, sizeof buf, "%.3f", v);
    out += buf;
}

std::unique_ptr<Annotator::RawData> SumRawData::create(const std::string& key) {
    return std::make_unique<SumRawData>(key);
}

void SumRawData::reset() {
    sum_ = 0;
    integers_ = true;
    any_ = false;
}

bool SumRawData::accumulate(const std::vector<int>&, const char* value, int length) {
    const char* p = value;
    const char* end = value + (length > 0 ? length : 0);
    bool any = false;
    // Using <= lets an empty last piece run once; it fails to parse and is skipped, so "3,4," adds
    // 7.
    while (p <= end) {
        const char* comma = std::find(p, end, ',');
        double v = 0;
        bool integer = false;
        if (parseRawNumber(p, comma, v, integer)) {
            sum_ += v;
            integers_ = integers_ && integer;
            any = true;
        }
        p = comma + 1;
    }
    any_ = any_ || any;
    return any;
}

bool SumRawData::format(std::string& key, std::string& value) {
    if (!any_) return false;
    key = key_;
    value.clear();
    appendRawNumber(value, sum_, integers_);
    return true;
}

std::unique_ptr<Annotator::RawData> AlleleSumRawData::create(const std::string& key) {
    return std::make_unique<AlleleSumRawData>(key);
}

void AlleleSumRawData::reset() {
    sums_.clear();
    width_ = 0;
    integers_ = true;
    any_ = false;
}

bool AlleleSumRawData::accumulate(const std::vector<int>& alleleMap, const char* value, int length) {
    const char* p = value;
    const char* end = value + (length > 0 ? length : 0);
    size_t ngroups = 0;
    bool parsed = false;
    while (p <= end) {
        const char* bar = std::find(p, end, '|');
        // groups_ is scratch space that only grows, so ngroups, not its size, tells how many
        // groups this value has.
        if (groups_.size() <= ngroups) groups_.emplace_back();
        std::vector<double>& g = groups_[ngroups++];
        g.clear();
        const char* q = p;
        while (q <= bar) {
            const char* comma = std::find(q, bar, ',');
            double v = 0;
            bool integer = false;
            if (parseRawNumber(q, comma, v, integer)) {
                g.push_back(v);
                integers_ = integers_ && integer;
                parsed = true;
            } else {
                // A zero holds the place of an unreadable entry, so later numbers stay in their
                // columns.
                g.push_back(0);
            }
            q = comma + 1;
        }
        p = bar + 1;
    }
    if (!parsed) return false;
    const size_t merged = alleleMap.empty() ? ngroups : alleleMap.size();
    if (sums_.size() < merged) sums_.resize(merged);
    for (size_t m = 0; m < merged; ++m) {
        // The map gives the input allele for each merged allele, and a negative entry adds
        // nothing. With "10,20|5" and map {0, -1, 1}, format writes "10,20|0,0|5,0".
        const int in = alleleMap.empty() ? (int)m : alleleMap[m];
        if (in < 0 || (size_t)in >= ngroups) continue;
        const std::vector<double>& g = groups_[(size_t)in];
        std::vector<double>& s = sums_[m];
        if (s.size() < g.size()) s.resize(g.size(), 0.0);
        for (size_t i = 0; i < g.size(); ++i) s[i] += g[i];
        width_ = std::max(width_, g.size());
    }
    any_ = true;
    return true;
}

bool AlleleSumRawData::format(std::string& key, std::string& value) {
    if (!any_) return false;
    key = key_;
    value.clear();
    for (size_t m = 0; m < sums_.size(); ++m) {
        if (m) value += '|';
        // Short or untouched groups are padded with zeros to the widest group added.
        for (size_t i = 0; i < width_; ++i) {
            if (i) value += ',';
            appendRawNumber(value, i < sums_[m].size() ? sums_[m][i] : 0.0, integers_);
        }
    }
    return true;
}

} // namespace quiravel
