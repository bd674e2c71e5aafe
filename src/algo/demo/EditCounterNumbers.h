// The number rule both edit counters' option tables share: qualities are
// base-10 digits in their range and nothing else; neither counter takes a
// real-valued option.
#pragma once

#include "algo/AlgoOptionTable.h"

namespace quiravel {

const NumberRule& editCounterNumbers();

} // namespace quiravel
