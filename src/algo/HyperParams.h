// The checks of the training parameter files: a key given twice within one
// object, and the numbers of the keys training reads, each whole and inside
// its range. Each file keeps its own layout; what a key's value must be is
// stated here once.
#pragma once

#include <cstddef>
#include <string>

namespace quiravel {

// A key whose value is checked: an integer or a real, and its range. A
// real's lower bound is open where loOpen says (a rate above 0).
struct HyperParamRule {
    const char* key;
    bool integer;
    double lo, hi;
    bool loOpen;
};

// The booster's keys that both model trainers take from their files.
extern const HyperParamRule kBoosterHyperParamRules[7];

// The first key given twice within one JSON object of `text`, as "key" or,
// inside a named object, "key (in NAME)"; empty when there is none, and when
// the text is no JSON (its parse says why).
std::string jsonKeyGivenTwice(const std::string& text);

// The rule of `key` among the `count` rules, or nullptr.
const HyperParamRule* findHyperParamRule(const HyperParamRule* rules, size_t count, const std::string& key);

// Empty when `value` is a good value of the rule's key: the whole text one
// number in decimal, a whole number for an integer key, inside the range.
// Otherwise why it is not, naming the range where the number lies outside
// it ("a whole number from 1 to 2147483647 is needed").
std::string hyperParamProblem(const HyperParamRule& rule, const std::string& value);

} // namespace quiravel
