/*
 * Turns the units per class of one family into a histogram bucket, using nothing but its
 * arguments.
 */
#include "algo/umi/AlleleHistogram.h"

#include <cassert>

namespace quiravel {
namespace UMI_MODEL {

int alleleHistBucket(const int* c, int nClasses, int major) {
    int k = 0, empty = 0, used = 0;
    for (int i = 0; i < nClasses; ++i) {
        k += c[i];
        if (c[i] == 0)
            ++empty;
        else
            ++used;
    }
    assert(major >= 0 && major < nClasses);
    if (k < 2 || k > kMaxFamilyUnits || empty < 2) return 0;
    const int off = alleleHistOffset(k), r = c[major];
    // For counts 3, 2, 0, 0 and major 0, off(5) = 13 gives bucket 15.
    if (r >= 1) return off + (k - r);
    if (used == 1) return off + k;
    return 0;
}

} // namespace UMI_MODEL
} // namespace quiravel
