// Lookup tables over base letters and qualities for the tumor/normal pileup
// caller: they turn the exponentials and logarithms of the per-base terms
// into lookups. Each caller builds its own (they depend on its minimum base
// quality), before any engine exists; read-only afterwards.
#pragma once

#include <cstdint>

namespace quiravel {

struct TNsnvTables {
    static constexpr int kQuals = 257; // qualities 0..256

    explicit TNsnvTables(int32_t minBaseQual);

    // 'A' 0, 'C' 1, 'G' 2, 'T' 3 (upper case only); every other byte 4.
    uint8_t baseIndex[256];
    // e(q) = 10^(-q/10).
    double qualErrorProb[kQuals];
    // log10(2 e(q) / 3).
    double qualLog10TwoThirdsError[kQuals];
    int32_t passMinBaseQual[kQuals];
    int32_t isQ20[kQuals];
    // [reference][alternate][observed][q]: log-likelihood of an observed
    // base when the alternate allele is absent. A base that is neither
    // allele gets the value it has in every LOD numerator, so it adds 0.
    double refMixLog10Lik[4][4][4][kQuals];
};

extern const char kBaseLetters[5]; // "ACGT"

} // namespace quiravel
