// The reproducible uniform generator of copy-number segmentation: the 32-bit
// Mersenne twister with a linear-congruential seeding and draws mapped into
// the open interval (0, 1). The permutation p-values of the segmentation
// depend only on the seed and on the draws made since the process started.
//
// No lock: the one process-wide instance is used only by segmentation, on
// the thread that finishes the copy-number algorithm.
#pragma once

#include <array>
#include <cstdint>

namespace quiravel {

class MTRandom {
public:
    static constexpr int kStateWords = 624;

    explicit MTRandom(int32_t seed);
    virtual ~MTRandom() = default;

    // The process-wide generator, seeded with 25 on first use.
    static MTRandom& instance();

    // Refills the state from seed (-1: the stored seed). The position is
    // kept, so draws go on from the same place in the refilled state.
    void setSeed(int32_t seed);
    // The next tempered 32-bit word.
    uint32_t nextWord();
    // The next draw, strictly between 0 and 1.
    double nextDouble();

    int32_t seed() const { return seed_; }
    const std::array<uint32_t, kStateWords>& state() const { return state_; }
    uint32_t position() const { return position_; }

private:
    void fill(uint32_t seed);
    void twist();

    std::array<uint32_t, 2> magic_{{0u, 0x9908b0dfu}};
    std::array<uint32_t, kStateWords> state_{};
    uint32_t position_ = kStateWords;
    int32_t seed_;
};

} // namespace quiravel
