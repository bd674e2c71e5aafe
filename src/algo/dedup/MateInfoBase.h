// What the score file tells about a read's mate: MateScore, the key a read
// finds its mate's line under (mateKey), and the per-window store that
// answers lookups (MateInfoBase; the score-file reader implements it).
#pragma once

#include <cstdint>

namespace quiravel {

class Read;

// The five integers of a score line's INFO column.
struct MateScore {
    int32_t fivePrimePos = 0; // the mate's unclipped 5' position
    int32_t end = 0;          // the mate's aligned end, exclusive
    int32_t score = 0;        // the mate's duplicate score
    int32_t flags = 0;        // the mate's 24-bit flag word
    int32_t ordinal = 0;      // the mate's ordinal in the window that wrote the line
};

// h = h * 131 + c over the name's bytes (signed, wrapping 32-bit), then
// h * 2 + bit. A line's bit is 1 when its read is not first of pair; a
// lookup's bit is 1 when the looking read is first of pair, so a line
// matches exactly the lookups of its read's mate.
int32_t mateKey(const char* name, int bit);

class MateInfoBase {
public:
    virtual ~MateInfoBase() = default;
    // The mate's record, or null; valid until the store changes.
    virtual const MateScore* lookup(const Read& read) const = 0;
};

} // namespace quiravel
