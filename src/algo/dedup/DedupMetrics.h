// The duplication metrics file of Dedup: the full form (one row per library
// with the estimated library size, and the histogram of expected distinct
// pairs for a single library) written by whole runs, the partial form (the
// raw counters) written by sharded runs, and the merge of partial files
// into run totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/dedup/DupCounters.h"

namespace quiravel {

// The library size L solving c / L - 1 + exp(-n / L) = 0 with c = pairs - duped
// and n = pairs - optical, rounded half to even; 0 when max(c, 0) >= n,
// which also covers every pair being a duplicate (c <= 0).
int64_t estimateLibrarySize(int64_t pairs, int64_t duped, int64_t optical);

struct DedupMetrics {
    // Writes the full form (or the partial form when `partial`) to path.
    // The partial form names the stretches the run walked (`shards`, as
    // the driver resolved its --shard values) on "#SHARD " lines, so that the parts of two shards with equal
    // counts are told from one part given twice. Throws RuntimeError "Failed to open file %s for write, %s\n"
    // or the close failure.
    static void write(const std::string& path, bool partial, const std::string& commandLine,
                      const std::vector<std::string>& libraries, const std::vector<DupCounters>& totals,
                      const std::vector<std::string>& shards = {});

    // What tells the data of a partial file from another's: its "#SHARD "
    // lines and its counter lines. Empty when it counts no read examined
    // (no paired or unpaired read), or cannot be read, so that it is never
    // taken for a copy. `examined`, when given, receives the paired and
    // unpaired reads it counts.
    static std::string partialKey(const std::string& path, uint64_t* examined = nullptr);

    // The text of each "#SHARD " line of a partial file, in order (none for
    // a file that cannot be read, or that records no shard). `counts`, when
    // given, receives whether the file holds any counter line.
    static std::vector<std::string> partialShards(const std::string& path, bool* counts = nullptr);

    // Adds a partial file to totals; the first file that lists libraries
    // gives the names (the whole rest of each "#LIBRARY " line). Throws
    // InvalidArgument "Dedup: cannot open file ", "Dedup: cannot read file "
    // (a line that is not "index label value", a value beyond 64 bits) or
    // "Dedup: cannot merge file " (an unknown label, a library index that
    // is negative or beyond the names listed), each with the path (or with
    // `shown`, the name the user gave, when the file read is a copy).
    static void mergePartial(const std::string& path, std::vector<std::string>& libraries,
                             std::vector<DupCounters>& totals, const std::string& shown = std::string());
};

} // namespace quiravel
