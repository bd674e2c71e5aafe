// Reproducible reduction of a family's observations at one position to at
// most eight: a fixed permutation per list size, drawn once from a Mersenne
// Twister of fixed seed with a hand-written uniform draw, so the picks are
// the same on every standard library and at any thread count.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace quiravel {
namespace UMI_MODEL {

constexpr int kPickCount = 8;
constexpr int kPickTableSizes = 256;
constexpr uint32_t kPickSeed = 41777;

// A uniform integer in [0, m] from 32-bit outputs, by rejection;
// m < 2^32 - 1 (the permutation never asks for more).
uint32_t uniformUpTo(std::mt19937& g, uint32_t m);

// Permutes a[0..n) in place with draws from g.
template <class T>
void permuteInPlace(T* a, size_t n, std::mt19937& g) {
    using std::swap;
    if (n < 65536) {
        size_t i = 1;
        if (n % 2 == 0) {
            if (n >= 2) swap(a[1], a[uniformUpTo(g, 1)]);
            i = 2;
        }
        for (; i < n; i += 2) {
            const uint32_t x = uniformUpTo(g, (uint32_t)((i + 1) * (i + 2) - 1));
            swap(a[i], a[x / (i + 2)]);
            swap(a[i + 1], a[x % (i + 2)]);
        }
    } else {
        for (size_t i = 1; i < n; ++i) swap(a[i], a[uniformUpTo(g, (uint32_t)i)]);
    }
}

// Fills the pick table; later calls do nothing. Safe from any thread.
void init_random_pick_table();
// The picked indices for a list of n observations, 2 <= n <= 256: the first
// min(n, 8) values of the permutation of 0..n-1.
const int32_t* randomPickEntry(int n);

// For a list of more than eight observations, the eight picked ones in the
// calling thread's buffer (valid until its next pick of the same kind).
template <class T>
const std::vector<T>& pickEight(const std::vector<T>& list) {
    thread_local std::vector<T> buf;
    buf.clear();
    const size_t n = list.size();
    if (n <= kPickTableSizes) {
        const int32_t* e = randomPickEntry((int)n);
        for (int i = 0; i < kPickCount; ++i) buf.push_back(list[e[i]]);
    } else {
        buf = list;
        std::mt19937 g(kPickSeed);
        permuteInPlace(buf.data(), n, g);
        buf.resize(kPickCount);
    }
    return buf;
}

} // namespace UMI_MODEL
} // namespace quiravel
