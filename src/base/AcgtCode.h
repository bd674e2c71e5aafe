// The nucleotide letters as small codes: A 0, C 1, G 2, T 3, anything else
// kNotAcgt. Every table that sorts bases into A, C, G, T and the rest reads
// these.
#pragma once

#include <array>
#include <cstdint>

namespace quiravel {

constexpr uint8_t kNotAcgt = 4;

namespace detail {
constexpr std::array<uint8_t, 256> makeAcgtCodes(bool anyCase) {
    std::array<uint8_t, 256> t{};
    for (auto& v : t) v = kNotAcgt;
    const char letters[] = "ACGT";
    for (uint8_t i = 0; i < 4; ++i) {
        t[static_cast<uint8_t>(letters[i])] = i;
        if (anyCase) t[static_cast<uint8_t>(letters[i] | 0x20)] = i;
    }
    return t;
}
} // namespace detail

// Letters of either case (soft-masked reference bases are bases too).
inline constexpr std::array<uint8_t, 256> kAcgtCodes = detail::makeAcgtCodes(true);
// Upper-case letters only: where a lower-case letter must count as no base.
inline constexpr std::array<uint8_t, 256> kAcgtCodesUpper = detail::makeAcgtCodes(false);

// The six-letter alphabet ACGTND of pile-up counting (D stands for a deleted
// base): A..T 0..3, N 4, D 5 in either case, every other byte 4 (as N).
// Indexes "ACGTND" and, for complements, "TGCANN".
inline constexpr std::array<uint8_t, 256> kAcgtndCodes = [] {
    std::array<uint8_t, 256> t = detail::makeAcgtCodes(true);
    t['D'] = t['d'] = 5;
    return t;
}();

inline int acgtCode(char c) {
    return kAcgtCodes[static_cast<uint8_t>(c)];
}
inline bool isAcgt(char c) {
    return acgtCode(c) != kNotAcgt;
}

} // namespace quiravel
