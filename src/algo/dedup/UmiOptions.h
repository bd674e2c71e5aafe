// The UMI settings of a score file's "umi_options" line, checked: a value
// out of its range ends the run naming `where` (the score file or the
// algorithm) and the key.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quiravel {

// A number left at -1 and an empty group-size tag were not given.
struct UmiOptions {
    std::string umiTag;
    std::string groupSizeTag;
    int32_t eccDistance = -1;
    int32_t minReads = -1;
    int32_t minBaseQual = -1;
    int32_t polishSoftClips = -1;
    int32_t errModelMode = -1;

    // Reads the keys it knows from `items` (key -> value); others are passed
    // over. `owner` starts every message.
    static UmiOptions parse(const std::string& owner, const std::string& where,
                            const std::map<std::string, std::string>& items);
};

} // namespace quiravel
