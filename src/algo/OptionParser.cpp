#include "algo/OptionParser.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/ParseUtils.h"

namespace quiravel {

namespace {

constexpr int kHelpColumn = 24;

// A double in "%f", whatever its size (DBL_MAX takes over 300 characters).
std::string fixedText(double v) {
    const int n = snprintf(nullptr, 0, "%f", v);
    std::string s(n > 0 ? n : 0, '\0');
    if (n > 0) snprintf(&s[0], s.size() + 1, "%f", v);
    return s;
}

void printIndent(FILE* out, int n) {
    for (int i = 0; i < n; ++i) fputc(' ', out);
}

} // namespace

void OptionParser::add(const OptionSpec* table) {
    for (const OptionSpec* row = table; row && row->name; ++row) specs_.push_back(*row);
    reset();
}

void OptionParser::add(const OptionSpec& row) {
    specs_.push_back(row);
    reset();
}

void OptionParser::reset() {
    longOptions_.reset();
    shortOptions_.clear();
}

void OptionParser::build() {
    shortOptions_.clear();
    longOptions_.reset(new option[specs_.size() + 1]);
    for (size_t i = 0; i < specs_.size(); ++i) {
        const OptionSpec& s = specs_[i];
        if (s.shortName) {
            shortOptions_ += s.shortName;
            if (s.has_arg == 1)
                shortOptions_ += ':';
            else if (s.has_arg == 2)
                shortOptions_ += "::";
        }
        longOptions_[i] = option{s.name, s.has_arg, nullptr, static_cast<unsigned char>(s.shortName)};
    }
    longOptions_[specs_.size()] = option{nullptr, 0, nullptr, 0};
    // 0 rather than 1: besides restarting at the second word, it makes getopt
    // drop the rest of its scan state (a half-read group of short letters, the
    // bounds of permuted words) left by an earlier, interrupted scan.
    optind = 0;
}

int OptionParser::parse(int argc, char** argv, int* longIndex) {
    if (!longOptions_) build();
    return getopt_long(argc, argv, shortOptions_.c_str(), longOptions_.get(), longIndex);
}

const char* OptionParser::longName(int longIndex) const {
    if (longIndex < 0 || static_cast<size_t>(longIndex) >= specs_.size()) return nullptr;
    return specs_[longIndex].name;
}

void OptionParser::printHelp(FILE* out, const char* header, ...) const {
    if (specs_.empty()) return;
    if (header) {
        va_list ap;
        va_start(ap, header);
        vfprintf(out, header, ap);
        va_end(ap);
    }
    for (const OptionSpec& s : specs_) {
        if (!s.help) continue;
        // An optional value is taken only in the same word ("--name=VALUE"):
        // "--name VALUE" reads VALUE as the next word.
        const char* optional = s.has_arg == 2 ? "[=VALUE]" : "";
        int n = s.shortName ? fprintf(out, "  -%c, --%s%s", s.shortName, s.name, optional)
                            : fprintf(out, "      --%s%s", s.name, optional);
        if (n < 0) n = 0;
        if (n >= kHelpColumn) {
            fputc('\n', out);
            n = 0;
        }
        printIndent(out, kHelpColumn - n);
        for (const char* p = s.help;;) {
            const char* nl = strchr(p, '\n');
            if (!nl) {
                fprintf(out, "%s\n", p);
                break;
            }
            fwrite(p, 1, nl - p, out);
            fputc('\n', out);
            printIndent(out, kHelpColumn);
            p = nl + 1;
        }
    }
}

int parseIntInRange(const char* text, const int& min, const int& max, int* value) {
    if (!text) return kValueInvalid;
    long v = 0;
    const int rc = parseWholeLongInRange(text, IntDigits::AnyBase, min, max, v);
    if (rc == EINVAL) return kValueInvalid;
    *value = static_cast<int>(v);
    return rc == ERANGE ? kValueOutOfRange : 0;
}

std::string rangeText(int min, int max) {
    char buf[96];
    const bool noLower = min == kNoIntLowerBound || min == INT_MIN;
    const bool noUpper = max == kNoIntUpperBound;
    if (noUpper && !noLower)
        snprintf(buf, sizeof buf, "not an integer >= %d", min);
    else if (noLower && !noUpper)
        snprintf(buf, sizeof buf, "not an integer <= %d", max);
    else
        snprintf(buf, sizeof buf, "out of range [%d, %d]", min, max);
    return buf;
}

std::string rangeText(double min, double max) {
    if (max == DBL_MAX) return "not a double >= " + fixedText(min);
    return "out of range [" + fixedText(min) + ", " + fixedText(max) + "]";
}

namespace {

// An option's value once its range parser has judged the text (rc): the value,
// or the InvalidArgument that names the option and what is wrong.
template <class T>
T checkedOptionValue(int rc, T v, const std::string& owner, const char* option, const char* text, T min,
                     T max) {
    if (rc == kValueInvalid)
        throw InvalidArgument(err_msg("%s: Invalid %s value %s\n", owner.c_str(), option, text));
    if (rc == kValueOutOfRange)
        throw InvalidArgument(
            err_msg("%s: %s value %s is %s.\n", owner.c_str(), option, text, rangeText(min, max).c_str()));
    return v;
}

} // namespace

double doubleOptionValue(const std::string& owner, const char* option, const char* text, double min,
                         double max) {
    double v = 0;
    const char* t = text ? text : "";
    const int rc = parseWholeDoubleInRange(t, min, max, v);
    return checkedOptionValue(rc, v, owner, option, t, min, max);
}

int decimalOptionValue(const std::string& owner, const char* option, const char* text, long min, long max) {
    return HeldDecimal(text).inRange(owner, option, min, max);
}

HeldDecimal::HeldDecimal(const char* text) : text_(text ? text : "") {
    rc_ = parseWholeLongInRange(text_.c_str(), IntDigits::Decimal, LONG_MIN, LONG_MAX, value_);
}

int HeldDecimal::inRange(const std::string& owner, const char* option, long min, long max) const {
    const char* t = text_.c_str();
    if (rc_ == EINVAL) throw InvalidArgument(err_msg("%s: Invalid %s value %s\n", owner.c_str(), option, t));
    if (rc_ == ERANGE || value_ < min || value_ > max)
        throw InvalidArgument(err_msg("%s: %s value %s is %s.\n", owner.c_str(), option, t,
                                      rangeText(static_cast<int>(min), static_cast<int>(max)).c_str()));
    return static_cast<int>(value_);
}

ParamList::ParamList(const std::string& owner, const char* text) : owner_(owner) {
    if (text) parseKeyValueMap(text, ",", "=", values_);
}

void ParamList::checkKnown(const char* const* known) const {
    for (const auto& kv : values_) {
        bool ok = false;
        for (const char* const* k = known; k && *k; ++k)
            if (kv.first == *k) {
                ok = true;
                break;
            }
        if (!ok) throw InvalidArgument(err_msg("%s: Unknown param %s\n", owner_.c_str(), kv.first.c_str()));
    }
}

void ParamList::require(const char* key) const {
    if (!has(key)) throw InvalidArgument(err_msg("%s: Missing param %s\n", owner_.c_str(), key));
}

std::string ParamList::getString(const char* key, const std::string& def) const {
    auto it = values_.find(key);
    return it == values_.end() ? def : it->second;
}

int ParamList::getInt(const char* key, int min, int max, int def) const {
    auto it = values_.find(key);
    if (it == values_.end()) return def;
    const char* text = it->second.c_str();
    int v = 0;
    const int rc = parseIntInRange(text, min, max, &v);
    if (rc == kValueInvalid)
        throw InvalidArgument(leadingZeroLine(owner_, key, text) +
                              err_msg("%s: Invalid %s value %s\n", owner_.c_str(), key, text));
    if (rc == kValueOutOfRange) {
        const std::string lo = std::to_string(min), hi = std::to_string(max);
        throw InvalidArgument(err_msg("%s: %s val %s is out of range [%s, %s]\n", owner_.c_str(), key, text,
                                      lo.c_str(), hi.c_str()));
    }
    return v;
}

double ParamList::getDouble(const char* key, double min, double max, double def) const {
    auto it = values_.find(key);
    if (it == values_.end()) return def;
    const char* text = it->second.c_str();
    double v = 0;
    const int rc = parseWholeDoubleInRange(text, min, max, v);
    if (rc == kValueInvalid)
        throw InvalidArgument(err_msg("%s: Invalid %s value %s\n", owner_.c_str(), key, text));
    if (rc == kValueOutOfRange) {
        const std::string lo = fixedText(min), hi = fixedText(max);
        throw InvalidArgument(err_msg("%s: %s val %s is out of range [%s, %s]\n", owner_.c_str(), key, text,
                                      lo.c_str(), hi.c_str()));
    }
    return v;
}

bool ParamList::getBool(const char* key, bool def) const {
    auto it = values_.find(key);
    if (it == values_.end()) return def;
    bool v = def;
    if (parseBool(it->second.c_str(), v) != 0)
        throw InvalidArgument(err_msg("%s: Invalid %s value %s\n", owner_.c_str(), key, it->second.c_str()));
    return v;
}

} // namespace quiravel
