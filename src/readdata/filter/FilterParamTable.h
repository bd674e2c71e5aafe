// The key=value arguments of a read filter as rows: each key a filter knows
// has a row that reads its value and says whether it was good, printing its
// message under the filter's name. A table walks the keys of the text in key
// order, so that one attempt shows every mistake, and names every key
// without a row as unknown; the filter is then discarded by its builder.
//
// Rows of the common kinds (a bounded unsigned number, a number in a range,
// true/false, a file the run reads) print the messages every filter prints
// for a bad value (ReadFilterParams); a filter's own rules are rows of its
// own that print in the filter's words.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quiravel {

// What a row made of a value.
enum class ParamResult : uint8_t {
    Ok,
    Bad,  // message printed; the other keys are still read
    Stop, // message printed; nothing more is read
};

struct FilterParamRow {
    // Reads `value` of the row's key for the filter named `filterName`.
    using Read = std::function<ParamResult(const std::string& filterName, const std::string& key,
                                           const std::string& value)>;
    std::string key;
    Read read; // empty: a key the filter reads elsewhere
};

// The parsed text of a filter's arguments.
class FilterParams {
public:
    // `params` as "key=value,key=value" (a key without '=' has an empty
    // value; the last of repeated keys holds).
    FilterParams(std::string filterName, const char* params);

    const std::string& filterName() const { return name_; }
    const std::map<std::string, std::string>& values() const { return values_; }
    // The value of `key`, or null when the text does not name it.
    const std::string* find(const std::string& key) const;

    // Reads every key of the text with its row in `rows`, in key order. A
    // key without a row is printed with `unknown` (the shared unknown-key
    // message when empty). True when no row was Bad or Stop; `stopped`, when
    // given, says whether a row stopped the walk.
    using Unknown = std::function<void(const std::string& filterName, const std::string& key)>;
    bool read(const std::vector<FilterParamRow>& rows, const Unknown& unknown = nullptr,
              bool* stopped = nullptr) const;
    // read() of just the keys that have a row: a later step of a filter whose
    // keys depend on others that read() has read before.
    bool readKnown(const std::vector<FilterParamRow>& rows, bool* stopped = nullptr) const;

private:
    bool walk(const std::vector<FilterParamRow>& rows, bool known, const Unknown& unknown,
              bool* stopped) const;

    std::string name_;
    std::map<std::string, std::string> values_;
};

// An unsigned number in [lo, hi], read whole (readUIntParam).
FilterParamRow uintParamRow(std::string key, uint32_t lo, uint32_t hi, uint32_t& out);
// A number in [lo, hi], read whole; the range message names `range`.
FilterParamRow realParamRow(std::string key, double lo, double hi, const std::string& range, double& out);
// true/false (and the other words of parseBool); anything else is the
// unknown-keyword message.
FilterParamRow boolParamRow(std::string key, std::function<void(bool)> store);
FilterParamRow boolParamRow(std::string key, bool& out);
// A file the filter reads (checkFileParam: registered as an input of the
// run). `store` sees the path before it is checked; a directory is Bad.
FilterParamRow readPathParamRow(std::string key, std::function<void(const std::string&)> store);

} // namespace quiravel
