#include "algo/onco/OncoNumbers.h"

#include "algo/Algo.h"
#include "algo/OptionParser.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"

namespace quiravel {

long readOncoInt(const Algo& a, const char* option, const char* text, double min, double max) {
    int v = 0;
    const char* t = text ? text : "";
    const int lo = static_cast<int>(min), hi = static_cast<int>(max);
    const int rc = parseIntInRange(t, lo, hi, &v);
    if (rc == kValueInvalid)
        throw InvalidArgument(err_msg("%s: Invalid %s value %s.\n", a.name.c_str(), option, t));
    if (rc == kValueOutOfRange)
        throw InvalidArgument(
            err_msg("%s: %s value %s is %s.\n", a.name.c_str(), option, t, rangeText(lo, hi).c_str()));
    return v;
}

double readOncoReal(const Algo& a, const char* option, const char* text, double min, double max) {
    double v = 0;
    const char* t = text ? text : "";
    const int rc = parseDoubleInRange(t, min, max, v);
    if (rc == kValueInvalid)
        throw InvalidArgument(err_msg("%s: Invalid %s value %s.\n", a.name.c_str(), option, t));
    if (rc == kValueOutOfRange)
        throw InvalidArgument(
            err_msg("%s: %s value %s is %s.\n", a.name.c_str(), option, t, rangeText(min, max).c_str()));
    return v;
}

const NumberRule kOncoNumbers{readOncoInt, readOncoReal,
                              [](const Algo& a, int) { throw InvalidArgument(a.name + ": unknown option"); }};

} // namespace quiravel
