// Helpers shared by the interval-list tests.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "readdata/genome/IntervalList.h"

namespace quiravel {

namespace intervaltest {

typedef std::tuple<std::string, Locus, Locus, int, std::string> T; // contig, start, end, strand, name

// Every target of a list, in contig order.
inline std::vector<T> dump(const IntervalList& list) {
    std::vector<T> out;
    for (size_t c = 0; c < list.targets().size(); ++c)
        for (const IntervalList::Target& t : list.targets()[c])
            out.emplace_back(list.contigs()[c].name, t.start, t.end, t.strand, t.name);
    return out;
}

} // namespace intervaltest

} // namespace quiravel
