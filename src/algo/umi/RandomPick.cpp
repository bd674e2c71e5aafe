/*
 * Draws unbiased integers from a Mersenne Twister and caches, once per process, the first picks of
 * a permutation for each list size.
 */
#include "algo/umi/RandomPick.h"

#include <cassert>
#include <mutex>
#include <numeric>

namespace quiravel {
namespace UMI_MODEL {

namespace {

int32_t gTable[kPickTableSizes][kPickCount];
std::once_flag gOnce;

void fillTable() {
    for (int n = 2; n <= kPickTableSizes; ++n) {
        // A fresh generator per size keeps each row independent of the others.
        std::mt19937 g(kPickSeed);
        std::vector<int32_t> a(n);
        std::iota(a.begin(), a.end(), 0);
        permuteInPlace(a.data(), a.size(), g);
        for (int i = 0; i < n && i < kPickCount; ++i) gTable[n - 1][i] = a[i];
    }
}

} // namespace

uint32_t uniformUpTo(std::mt19937& g, uint32_t m) {
    assert(m < 0xffffffffu);
    const uint64_t range = (uint64_t)m + 1;
    // Outputs are split into range blocks of s values and the excess is redrawn: m = 5 gives s =
    // 715827882 and refuses the top 4 values.
    const uint64_t s = 0xffffffffULL / range;
    uint64_t x;
    do x = g();
    while (x >= range * s);
    return (uint32_t)(x / s);
}

void init_random_pick_table() {
    std::call_once(gOnce, fillTable);
}

const int32_t* randomPickEntry(int n) {
    assert(n >= 2 && n <= kPickTableSizes);
    init_random_pick_table();
    return gTable[n - 1];
}

} // namespace UMI_MODEL
} // namespace quiravel
