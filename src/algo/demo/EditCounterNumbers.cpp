#include "algo/demo/EditCounterNumbers.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "algo/Algo.h"
#include "base/Exception.h"

namespace quiravel {

namespace {

// A quality: base-10 digits in [0, 255] and nothing else.
long readQuality(const Algo& a, const char* option, const char* text, double min, double max) {
    const char* p = text ? text : "";
    bool ok = *p != 0 && strlen(p) <= 9;
    for (const char* q = p; *q; ++q)
        if (*q < '0' || *q > '9') ok = false;
    const long v = ok ? strtol(p, nullptr, 10) : -1;
    if (!ok || v < min || v > max) throw InvalidArgument(a.name + ": invalid " + option + " " + p);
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
