#include "algo/onco/TNsnvTables.h"

#include <cmath>

namespace quiravel {

const char kBaseLetters[5] = "ACGT";

TNsnvTables::TNsnvTables(int32_t minBaseQual) {
    for (int i = 0; i < 256; ++i) baseIndex[i] = 4;
    for (int i = 0; i < 4; ++i) baseIndex[static_cast<uint8_t>(kBaseLetters[i])] = static_cast<uint8_t>(i);
    for (int q = 0; q < kQuals; ++q) {
        const double e = std::pow(10.0, -q / 10.0);
        qualErrorProb[q] = e;
        qualLog10TwoThirdsError[q] = std::log10(2 * e / 3);
        passMinBaseQual[q] = q >= minBaseQual ? 1 : 0;
        isQ20[q] = q > 19 ? 1 : 0;
        for (int r = 0; r < 4; ++r)
            for (int a = 0; a < 4; ++a)
                for (int o = 0; o < 4; ++o)
                    refMixLog10Lik[r][a][o][q] = o == r   ? std::log10(1 - e)
                                                 : o == a ? std::log10(e / 3)
                                                          : std::log10(2 * e / 3);
    }
}

} // namespace quiravel
