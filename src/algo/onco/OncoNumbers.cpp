#include "algo/onco/OncoNumbers.h"

namespace quiravel {

namespace {

constexpr NumberMessages kOncoMessages{IntSyntax::AnyBase, "%s: Invalid %s value %s.\n",
                                       "%s: %s value %s is %s.\n", "%s: unknown option"};
QV_REGISTER_NUMBER_MESSAGES(kOncoMessages);

} // namespace

const NumberRule kOncoNumbers(kOncoMessages);

} // namespace quiravel
