// DupCounters: the fifteen per-library counters of duplicate marking, in
// their fixed order (the index is the counter's number in partial metrics
// files, the label its name there and in the run report), and the run
// report that prints them with the optical histograms.
//
// Engines keep one set per library per shard; the run adds the shards' sets
// in shard order. A plain value.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/Histogram.h"

namespace quiravel {

struct DupCounters {
    enum Index {
        chimeric_paired,
        duped,
        duped_chimeric_paired,
        duped_paired,
        duped_unpaired,
        isize_errors,
        optical_dup,
        paired,
        reads,
        r_errors,
        secondary_supplementary,
        u_errors,
        unmapped,
        unpaired,
        qcfail,
        kCount
    };
    static const char* const kLabels[kCount];
    // The index of a label; -1 for any other text.
    static int indexOf(const std::string& label);

    uint64_t& operator[](int i) { return v[(size_t)i]; }
    uint64_t operator[](int i) const { return v[(size_t)i]; }
    DupCounters& operator+=(const DupCounters& o);
    bool operator==(const DupCounters& o) const { return v == o.v; }

    std::array<uint64_t, kCount> v{};
};

// The optical histogram of one library: minimum 1, bin size 1, no practical
// maximum, so bin j counts the groups with j + 1 optical duplicates.
Histogram makeOpticalHistogram();

// The run report: per library its name, the non-zero counters, and, when
// histograms are given (runs with inputs), the optical summary line and,
// with `showHistogram`, the histogram's bins.
void printDupReport(FILE* out, const std::vector<std::string>& libraries,
                    const std::vector<DupCounters>& totals, const std::vector<Histogram>* histograms,
                    bool showHistogram);

} // namespace quiravel
