#include "readdata/filter/FilterParamTable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/ParseUtils.h"
#include "readdata/filter/ReadFilterParams.h"

namespace quiravel {

FilterParams::FilterParams(std::string filterName, const char* params) : name_(std::move(filterName)) {
    if (params) parseKeyValueMap(params, ",", "=", values_);
}

const std::string* FilterParams::find(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

bool FilterParams::read(const std::vector<FilterParamRow>& rows, const Unknown& unknown,
                        bool* stopped) const {
    return walk(rows, false, unknown, stopped);
}

bool FilterParams::readKnown(const std::vector<FilterParamRow>& rows, bool* stopped) const {
    return walk(rows, true, nullptr, stopped);
}

bool FilterParams::walk(const std::vector<FilterParamRow>& rows, bool known, const Unknown& unknown,
                        bool* stopped) const {
    if (stopped) *stopped = false;
    bool ok = true;
    bool anyUnknown = false;
    // The keys the filter takes, once after the unknown ones, so that a
    // misspelt key is shown with the spelling meant.
    const auto listKnown = [&] {
        if (!anyUnknown) return;
        std::string keys;
        for (const FilterParamRow& r : rows) keys += (keys.empty() ? "" : ", ") + r.key;
        printKnownFilterOptions(name_, keys);
    };
    for (const auto& p : values_) {
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&p](const FilterParamRow& r) { return r.key == p.first; });
        if (row == rows.end()) {
            if (known) continue;
            if (unknown)
                unknown(name_, p.first);
            else
                printUnknownFilterOption(name_, p.first);
            ok = false;
            anyUnknown = true;
            continue;
        }
        if (!row->read) continue;
        const ParamResult r = row->read(name_, p.first, p.second);
        if (r == ParamResult::Ok) continue;
        ok = false;
        if (r == ParamResult::Stop) {
            listKnown();
            if (stopped) *stopped = true;
            return false;
        }
    }
    listKnown();
    return ok;
}

FilterParamRow uintParamRow(std::string key, uint32_t lo, uint32_t hi, uint32_t& out) {
    return {std::move(key),
            [lo, hi, &out](const std::string& name, const std::string& k, const std::string& v) {
                return readUIntParam(name, k, v, lo, hi, out) ? ParamResult::Ok : ParamResult::Bad;
            }};
}

FilterParamRow realParamRow(std::string key, double lo, double hi, const std::string& range, double& out) {
    FilterNumberRule rule;
    rule.below = rule.above = kFilterOutOfRange;
    return realParamRow(std::move(key), lo, hi, rule, out, range);
}

int parseWholeIntInRange(const char* text, IntParamSyntax syntax, int64_t lo, int64_t hi, int64_t& out) {
    static_assert(sizeof(long) == sizeof(int64_t), "a long holds what 64 bits hold");
    long v = 0;
    const int rc = parseWholeLongInRange(
        text, syntax == IntParamSyntax::AnyBase ? IntDigits::AnyBase : IntDigits::Decimal, lo, hi, v);
    if (rc != EINVAL) out = v;
    return rc;
}

namespace {
// Prints the message of a bad value as `rule` words it; the row's result.
ParamResult badNumber(const FilterNumberRule& rule, const char* message, const std::string& name,
                      const std::string& key, const std::string& value, const std::string& range) {
    fprintf(stderr, message ? message : rule.invalid, name.c_str(), key.c_str(), value.c_str(),
            range.c_str());
    return rule.onBad;
}
} // namespace

FilterParamRow intParamRow(std::string key, int lo, int hi, const FilterNumberRule& rule, int& out) {
    return {std::move(key),
            [lo, hi, rule, &out](const std::string& name, const std::string& k, const std::string& v) {
                int64_t value = 0;
                const int rc = parseWholeIntInRange(v.c_str(), rule.ints, lo, hi, value);
                if (rc == EINVAL) {
                    if (rule.ints == IntParamSyntax::AnyBase)
                        fputs(leadingZeroLine(name, k, v.c_str()).c_str(), stderr);
                    return badNumber(rule, nullptr, name, k, v, std::string());
                }
                if (rc == ERANGE)
                    return badNumber(rule, value == lo ? rule.below : rule.above, name, k, v, std::string());
                out = static_cast<int>(value);
                return ParamResult::Ok;
            }};
}

FilterParamRow realParamRow(std::string key, double lo, double hi, const FilterNumberRule& rule, double& out,
                            std::string range) {
    return {std::move(key), [lo, hi, rule, range = std::move(range),
                             &out](const std::string& name, const std::string& k, const std::string& v) {
                double value = 0;
                const int rc = parseWholeDoubleInRange(v.c_str(), lo, hi, value);
                if (rc == EINVAL || (rule.normalReals && std::fpclassify(value) == FP_SUBNORMAL))
                    return badNumber(rule, nullptr, name, k, v, range);
                if (rc == ERANGE)
                    return badNumber(rule, value >= hi ? rule.above : rule.below, name, k, v, range);
                out = value;
                return ParamResult::Ok;
            }};
}

FilterParamRow boolParamRow(std::string key, std::function<void(bool)> store) {
    return {std::move(key),
            [store = std::move(store)](const std::string& name, const std::string& k, const std::string& v) {
                bool on = false;
                if (parseBool(v, on) != 0) {
                    fprintf(stderr, kFilterUnknownKeywordValue, name.c_str(), k.c_str(), v.c_str());
                    return ParamResult::Bad;
                }
                store(on);
                return ParamResult::Ok;
            }};
}

FilterParamRow boolParamRow(std::string key, bool& out) {
    return boolParamRow(std::move(key), [&out](bool on) { out = on; });
}

FilterParamRow readPathParamRow(std::string key, std::function<void(const std::string&)> store) {
    return {std::move(key),
            [store = std::move(store)](const std::string& name, const std::string& k, const std::string& v) {
                store(v);
                return checkFileParam(name, k, v) ? ParamResult::Ok : ParamResult::Bad;
            }};
}

} // namespace quiravel
