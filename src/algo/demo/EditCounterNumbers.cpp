#include "algo/demo/EditCounterNumbers.h"

#include <cstring>
#include <string>

#include "algo/Algo.h"
#include "base/Exception.h"
#include "base/NumberText.h"

namespace quiravel {

namespace {

// A quality: base-10 digits in [0, 255] and nothing else (no sign; at most
// nine digits, so that a long run of zeros is no quality either).
long readQuality(const Algo& a, const char* option, const char* text, double min, double max) {
    const char* p = text ? text : "";
    long v = -1;
    const bool ok =
        *p != '-' && *p != '+' && strlen(p) <= 9 &&
        parseWholeLongInRange(p, IntDigits::Strict, static_cast<long>(min), static_cast<long>(max), v) == 0;
    if (!ok) throw InvalidArgument(a.name + ": invalid " + option + " " + p);
    return v;
}

[[noreturn]] double noReal(const Algo& a, const char* option, const char*, double, double) {
    throw InvalidArgument(a.name + ": invalid " + option);
}

} // namespace

const NumberRule& editCounterNumbers() {
    static const NumberRule rule{readQuality, noReal,
                                 NumberMessages{IntSyntax::Decimal, nullptr, nullptr, "%s: invalid option"}};
    return rule;
}

} // namespace quiravel
