// Named ranges and their text form ("interval strings").
//
// An interval string is NAME, NAME:START, NAME:START-END or NAME:START+LENGTH
// with 1-based inclusive coordinates; the stored Interval is 0-based and
// half-open. A range that runs to the end of its contig has end kLocusMax.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "readdata/io/Locus.h"

namespace quiravel {

// Contig name -> position in the run's contig list.
typedef std::map<std::string, int> ContigNameMap;

struct Interval {
    const char* name; // borrowed from whatever container holds the interval
    Locus start;      // 0-based first position
    Locus end;        // exclusive end; kLocusMax = to the end of the contig

    bool empty() const { return start >= end; }

    // Parses one interval string in place: the last ':' of a ranged text is
    // overwritten by NUL so that iv.name can point into the text. When a
    // dictionary is given and the whole text is one of its names, the text
    // is that whole contig, so names that themselves contain ':' (such as
    // HLA-A*01:01) are not mistaken for a range of another contig. Returns
    // false on a malformed text and prints nothing.
    static bool parse(Interval& iv, char* text, const ContigNameMap* dict = nullptr);

    // "name:start+1-end", or the bare name for the unplaced pseudo-contig.
    std::string toString() const;
};

// Orders intervals of one contig by start, then end.
inline bool intervalLess(const Interval& a, const Interval& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
}

// Intervals by contig name. In a map filled by parseIntervalStrings every
// interval's name points at its map key.
typedef std::map<std::string, std::vector<Interval>> IntervalMap;

// Parses a comma-separated list of interval strings in place (the commas and
// range colons are overwritten) and appends every interval with a non-empty
// name to the map. A null text is success. On the first item that does not
// parse, prints "Failed to parse interval string %s\n" to standard error and
// returns false; intervals of earlier items stay in the map.
bool parseIntervalStrings(char* text, IntervalMap& map, const ContigNameMap* dict = nullptr);

// Normalises the map in place: each vector is sorted, empty intervals are
// dropped, overlapping or touching intervals joined, and names left without
// any interval erased.
void mergeIntervals(IntervalMap& map);

// The name of the pseudo-contig of the reads without coordinates.
extern const char* const kNoCoorName;

} // namespace quiravel
