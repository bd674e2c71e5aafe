/*
 * Keeps a block of 624 state words, renews it in one sweep when used up, and scrambles one word
 * per draw. Construction leaves the position at the end, so the first draw renews the block before
 * reading it.
 */
#include "algo/cnv/MTRandom.h"

namespace quiravel {

MTRandom::MTRandom(int32_t seed) : seed_(seed) {
    fill(static_cast<uint32_t>(seed));
}

MTRandom& MTRandom::instance() {
    static MTRandom generator(25);
    return generator;
}

void MTRandom::fill(uint32_t s) {
    // The first 51 values of the scramble are discarded.
    for (int i = 0; i < 51; ++i) s = 69069u * s + 1u;
    for (int i = 0; i < kStateWords; ++i) {
        s = 69069u * s + 1u;
        state_[i] = s;
    }
}

void MTRandom::setSeed(int32_t seed) {
    if (seed != -1) seed_ = seed;
    fill(static_cast<uint32_t>(seed_));
}

void MTRandom::twist() {
    constexpr int kShift = 397;
    for (int k = 0; k < kStateWords - 1; ++k) {
        const uint32_t y = (state_[k] & 0x80000000u) | (state_[k + 1] & 0x7fffffffu);
        // The index wraps from k = 227 on, (227 + 397) % 624 = 0, and then reads words already
        // renewed in this sweep; the ascending order is therefore part of the sequence.
        state_[k] = state_[(k + kShift) % kStateWords] ^ (y >> 1) ^ magic_[y & 1u];
    }
    const uint32_t y = (state_[kStateWords - 1] & 0x80000000u) | (state_[0] & 0x7fffffffu);
    state_[kStateWords - 1] = state_[kShift - 1] ^ (y >> 1) ^ magic_[y & 1u];
    position_ = 0;
}

uint32_t MTRandom::nextWord() {
    if (position_ >= static_cast<uint32_t>(kStateWords)) twist();
    uint32_t y = state_[position_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

double MTRandom::nextDouble() {
    const double x = static_cast<double>(nextWord()) * 2.3283064365386963e-10;
    // A zero word would give 0, so a tiny positive value replaces it.
    if (x <= 0) return 1.1641532185403984e-10;
    if (x >= 1) return 0.9999999998835847;
    return x;
}

} // namespace quiravel
