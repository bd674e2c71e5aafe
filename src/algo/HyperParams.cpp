/*
 * Checks hyperparameters given as text. findHyperParamRule() looks up the rule for a key, and
 * hyperParamProblem() holds a value against it and returns the words of the complaint, empty when
 * the value fits. jsonKeyGivenTwice() works on a whole JSON text and watches the parser's events,
 * because the parsed result no longer shows a repeated key.
 */
#include "algo/HyperParams.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "base/NumberText.h"
#include "external/json/LimitedJson.h"

namespace quiravel {

using nlohmann::json;

// The last flag shuts out the low bound itself: a learning_rate of 0 is refused and 1 is taken,
// while a bagging_freq of 0 is allowed.
const HyperParamRule kBoosterHyperParamRules[7] = {
    {"num_trees", true, 1, 2147483647, false},
    {"num_leaves", true, 1, 2147483647, false},
    {"early_stopping_round", true, 1, 2147483647, false},
    {"bagging_freq", true, 0, 2147483647, false},
    {"learning_rate", false, 0, 1, true},
    {"feature_fraction", false, 0, 1, true},
    {"bagging_fraction", false, 0, 1, true},
};

std::string jsonKeyGivenTwice(const std::string& text) {
    // The parser keeps the last value of a key given twice: the file says
    // two things, so neither is taken.
    std::string twice;
    // A stack with one entry per open object, so the same key in two different objects is no
    // repeat.
    std::vector<std::pair<std::string, std::set<std::string>>> objects; // the key of each, its keys
    std::string lastKey;
    const json::parser_callback_t keys = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            objects.emplace_back(objects.empty() ? std::string() : lastKey, std::set<std::string>());
        } else if (event == json::parse_event_t::object_end && !objects.empty()) {
            objects.pop_back();
        } else if (event == json::parse_event_t::key && parsed.is_string()) {
            lastKey = parsed.get<std::string>();
            // insert() reports false for a key already in the innermost object. In
            // {"a":{"x":1,"x":2}} the second x is reported as being in a; later repeats do not
            // replace the first one found.
            if (twice.empty() && !objects.empty() && !objects.back().second.insert(lastKey).second) {
                const std::string& group = objects.back().first;
                twice = LimitedJson::shown(lastKey) +
                        (group.empty() ? "" : " (in " + LimitedJson::shown(group) + ")");
            }
        }
        // Returning false would make the parser discard the value.
        return true;
    };
    try {
        const json parsed = LimitedJson::parse(text, keys);
        (void)parsed;
    } catch (const json::exception&) {
        // Text that does not parse gives an empty result even if a repeat was seen, so empty does
        // not mean that the JSON is valid.
        return std::string();
    }
    return twice;
}

const HyperParamRule* findHyperParamRule(const HyperParamRule* rules, size_t count, const std::string& key) {
    for (size_t i = 0; i < count; ++i)
        if (key == rules[i].key) return &rules[i];
    return nullptr;
}

namespace {

std::string numberText(double v) {
    // Whole numbers are printed in full, since %g keeps six digits and would show 2147483647 as
    // 2.14748e+09. The limit keeps the cast within long long.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    char buf[64];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string rangeWords(const HyperParamRule& rule) {
    if (rule.integer) return "a whole number from " + numberText(rule.lo) + " to " + numberText(rule.hi);
    const std::string lo = (rule.loOpen ? "above " : "at least ") + numberText(rule.lo);
    // An upper bound of DBL_MAX stands for no bound and is left out of the text.
    return rule.hi >= DBL_MAX ? "a number " + lo : "a number " + lo + " and at most " + numberText(rule.hi);
}

} // namespace

std::string hyperParamProblem(const HyperParamRule& rule, const std::string& value) {
    const char* text = value.c_str();
    double d = 0;
    // Integers are read as a double first as well, so that d can explain a failed integer parse
    // below.
    const int realRc = parseWholeDouble(text, d);
    if (realRc == EINVAL || std::isnan(d)) return "not a number: " + rangeWords(rule) + " is needed";
    if (rule.integer) {
        long n = 0;
        const int rc = parseWholeLongInRange(text, IntDigits::Decimal, static_cast<long>(rule.lo),
                                             static_cast<long>(rule.hi), n);
        if (rc == 0) return std::string();
        if (rc == EINVAL) {
            // The text is a number but not a plain integer: 10.5 differs from its floor and is
            // called a fraction, while 1e2 equals it, so its spelling is named instead.
            if (std::isfinite(d) && d != std::floor(d)) return "a fraction where a whole number is needed";
            return "a real number where a whole number is needed: write it without a point or an exponent";
        }
        return "out of range: " + rangeWords(rule) + " is needed";
    }
    const bool inside =
        realRc == 0 && std::isfinite(d) && d <= rule.hi && (rule.loOpen ? d > rule.lo : d >= rule.lo);
    return inside ? std::string() : "out of range: " + rangeWords(rule) + " is needed";
}

} // namespace quiravel
