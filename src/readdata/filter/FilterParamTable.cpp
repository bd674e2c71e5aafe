#include "readdata/filter/FilterParamTable.h"

#include <algorithm>
#include <cerrno>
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
            continue;
        }
        if (!row->read) continue;
        const ParamResult r = row->read(name_, p.first, p.second);
        if (r == ParamResult::Ok) continue;
        ok = false;
        if (r == ParamResult::Stop) {
            if (stopped) *stopped = true;
            return false;
        }
    }
    return ok;
}

FilterParamRow uintParamRow(std::string key, uint32_t lo, uint32_t hi, uint32_t& out) {
    return {std::move(key),
            [lo, hi, &out](const std::string& name, const std::string& k, const std::string& v) {
                return readUIntParam(name, k, v, lo, hi, out) ? ParamResult::Ok : ParamResult::Bad;
            }};
}

FilterParamRow realParamRow(std::string key, double lo, double hi, const std::string& range, double& out) {
    return {std::move(key),
            [lo, hi, range, &out](const std::string& name, const std::string& k, const std::string& v) {
                const int rc = parseWholeDoubleInRange(v.c_str(), lo, hi, out);
                if (rc == 0) return ParamResult::Ok;
                if (rc == ERANGE)
                    fprintf(stderr, kFilterOutOfRange, name.c_str(), k.c_str(), v.c_str(), range.c_str());
                else
                    fprintf(stderr, kFilterInvalidValue, name.c_str(), k.c_str(), v.c_str());
                return ParamResult::Bad;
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
