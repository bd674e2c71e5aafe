// The number rule both edit counters' option tables share: qualities are
// base-10 digits in their range and nothing else; neither counter takes a
// real-valued option.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "algo/Algo.h"
#include "algo/AlgoOptionTable.h"
#include "base/Exception.h"
#include "readdata/filter/ReadFlagMask.h"

namespace quiravel {

const NumberRule& editCounterNumbers();

// The read filter's rows both edit counters' tables begin with, stored in
// the counter's minBaseQual, minMapQual and readFlagMask.
template <class Counter>
std::vector<AlgoOptionRow> editCounterReadRows() {
    return {
        {{"min_base_qual", 1, 0, "Minimum base quality to consider (default: 6)"},
         ValueKind::Int,
         0,
         255,
         storeValue<&Counter::minBaseQual>},
        {{"min_map_qual", 1, 0, "Minimum mapping quality to consider (default: 10)"},
         ValueKind::Int,
         0,
         255,
         storeValue<&Counter::minMapQual>},
        {{"read_flag_mask", 1, 0, nullptr},
         ValueKind::PlainText,
         0,
         0,
         [](Algo& a, const OptionValue& v) {
             Counter& c = static_cast<Counter&>(a);
             c.readFlagMask =
                 static_cast<uint32_t>(parseReadFlagMask(static_cast<int>(c.readFlagMask), v.text, 0x360204));
         }},
    };
}

// A counter's options read by its table and its one word, the output:
// false in help mode, when the help is printed and the constructor returns.
template <class Counter>
bool readEditCounterOptions(Counter& counter, const AlgoOptionTable& table, int argc, char** argv,
                            const char* usage) {
    if (!table.read(counter, argc, argv, usage)) return false;
    counter.output = requireOutput(counter, argc, argv);
    return true;
}

} // namespace quiravel
