// JavaUtil::Random: the reproducible pseudo-random generator of the system,
// a 48-bit linear congruential generator whose every draw is defined bit for
// bit, so that a run with a given seed gives the same results whatever the
// number of threads or the platform. The sequence is the one of the Java
// platform's java.util.Random, which lets results be compared with tools
// built on it.
//
// A plain value object: one owner draws from it at a time; parallel work
// gives each chunk a generator of its own. Header-only so that each draw
// inlines into the loops that make it.
#pragma once

#include <cmath>
#include <cstdint>

namespace quiravel {
namespace JavaUtil {

class Random {
public:
    static constexpr int64_t kMultiplier = 0x5DEECE66DLL;
    static constexpr int64_t kAddend = 0xBLL;
    static constexpr int64_t kMask = (1LL << 48) - 1;

    explicit Random(int64_t s = 0) { setSeed(s); }

    // Re-seeds in place and drops a cached Gaussian.
    void setSeed(int64_t s) {
        seed = (s ^ kMultiplier) & kMask;
        haveNextNextGaussian = false;
    }

    // One step of the state; the top `bits` (1 to 32) bits of the new state.
    int32_t next(int bits) {
        seed = static_cast<int64_t>((static_cast<uint64_t>(seed) * static_cast<uint64_t>(kMultiplier) +
                                     static_cast<uint64_t>(kAddend)) &
                                    static_cast<uint64_t>(kMask));
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seed) >> (48 - bits)));
    }

    // Uniform in [0, bound); bound >= 0 (0 returns 0 after one step).
    int32_t nextInt(int32_t bound) {
        if ((bound & -bound) == bound)
            return static_cast<int32_t>((static_cast<int64_t>(bound) * next(31)) >> 31);
        int32_t bits, val;
        do {
            bits = next(31);
            val = bits % bound;
            // The last, incomplete interval is drawn again.
        } while (static_cast<int32_t>(static_cast<uint32_t>(bits) - static_cast<uint32_t>(val) +
                                      static_cast<uint32_t>(bound - 1)) < 0);
        return val;
    }

    // Uniform in [0, 1) with 53 random bits; two steps.
    double nextDouble() {
        const int64_t hi = next(26), lo = next(27);
        return static_cast<double>((hi << 27) + lo) * (1.0 / static_cast<double>(1LL << 53));
    }

    bool nextBoolean() { return next(1) != 0; }

    // Two steps; the low half is added with its sign.
    int64_t nextLong() {
        const int64_t hi = next(32);
        const int64_t lo = next(32);
        return static_cast<int64_t>(static_cast<uint64_t>(hi) << 32) + lo;
    }

    // A standard normal deviate by the polar method; every second call
    // returns the deviate cached by the one before without a step.
    double nextGaussian() {
        if (haveNextNextGaussian) {
            haveNextNextGaussian = false;
            return nextNextGaussian;
        }
        double x, y, s;
        do {
            x = 2 * nextDouble() - 1;
            y = 2 * nextDouble() - 1;
            s = x * x + y * y;
        } while (s >= 1 || s == 0);
        const double multiplier = std::sqrt((std::log(s) * -2.0) / s);
        nextNextGaussian = y * multiplier;
        haveNextNextGaussian = true;
        return x * multiplier;
    }

    int64_t seed = 0; // always in [0, 2^48)
    bool haveNextNextGaussian = false;
    double nextNextGaussian = 0;
};

} // namespace JavaUtil
} // namespace quiravel
