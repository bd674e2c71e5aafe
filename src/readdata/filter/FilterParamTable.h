// The key=value arguments of a read filter as rows: each key a filter knows
// has a row that reads its value and says whether it was good, printing its
// message under the filter's name. A table walks the keys of the text in key
// order, so that one attempt shows every mistake, and names every key
// without a row as unknown, then the keys it has rows for; the filter is then
// discarded by its builder.
//
// Rows of the common kinds (a bounded unsigned number, a number in a range,
// true/false, a file the run reads) print the messages every filter prints
// for a bad value (ReadFilterParams). A filter whose numbers are written or
// worded otherwise gives its number rows a FilterNumberRule; rules beyond
// numbers are rows of its own that print in the filter's words.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "readdata/filter/ReadFilterParams.h"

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
    // message when empty), and after such keys one line names the keys of
    // `rows`. True when no row was Bad or Stop; `stopped`, when given, says
    // whether a row stopped the walk.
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

// How the integers of a row are written: a sign is allowed, and nothing
// before or after the number.
enum class IntParamSyntax : uint8_t {
    Decimal, // base-10 digits
    AnyBase, // base-10 digits or "0x" hexadecimal; a 0 before other digits is refused
};

// A signed integer read whole as `syntax` says, within [lo, hi]: 0 with out
// = the value; EINVAL when the text is no such number (out unchanged);
// ERANGE with out = the bound it passed when it lies outside, a number
// beyond what 64 bits hold included (parseWholeLongInRange of
// base/NumberText.h).
int parseWholeIntInRange(const char* text, IntParamSyntax syntax, int64_t lo, int64_t hi, int64_t& out);

// How a filter's number rows read their values and word their mistakes.
// The messages are printf formats given the filter's name, the key, the
// value as written and the row's range text, in that order.
struct FilterNumberRule {
    IntParamSyntax ints = IntParamSyntax::Decimal;
    const char* invalid = kFilterInvalidValue;
    // A value below the row's range, and one above it; null: `invalid`.
    const char* below = nullptr;
    const char* above = nullptr;
    // What a bad value does to the walk: Bad, or Stop where the first bad
    // value ends the reading.
    ParamResult onBad = ParamResult::Bad;
    // A real too small for a normal double (a subnormal) is `invalid`, as
    // one beyond what a double holds is: it cannot be held at the precision
    // it was written with.
    bool normalReals = false;
};

// An integer in [lo, hi] read by `rule`.
FilterParamRow intParamRow(std::string key, int lo, int hi, const FilterNumberRule& rule, int& out);
// A number in [lo, hi] read whole by `rule`; `range` is the range text its
// messages are given.
FilterParamRow realParamRow(std::string key, double lo, double hi, const FilterNumberRule& rule, double& out,
                            std::string range = std::string());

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
