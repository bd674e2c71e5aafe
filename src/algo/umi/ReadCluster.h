// Read clusters: the reads of duplicate marking that share their unclipped
// 5' positions, handed whole to UMI family splitting; and the 5' position
// both sides key their reads by.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quiravel {

class Read;

struct ReadCluster {
    virtual ~ReadCluster() = default;
    int32_t id = 0;
    std::string key;
};
struct PairedReadCluster : ReadCluster {
    int64_t start = 0, end = 0; // fragment span; min/max of int64 without one
    std::vector<std::pair<const Read*, const Read*>> reads;
    std::vector<int32_t> scores;
};
struct SingleReadCluster : ReadCluster {
    int64_t pos = 0;
    std::vector<const Read*> reads;
    std::vector<int32_t> scores;
};

// The unclipped 5' position (with `clip`) or the aligned one: the last
// covered base plus the trailing clip on the reverse strand, else the start
// less the leading clip.
int32_t fivePrimePos(const Read& r, bool clip);

} // namespace quiravel
