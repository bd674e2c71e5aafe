// The one place where the program reads its environment.
//
// Settings keep the names users already know (QUIRAVEL_TMPDIR, MIN_SKIP_DIST,
// bam_index_dump, ...); settings this project added itself are named
// QUIRAVEL_.... Tuning and debugging switches are read once, by a static
// initialiser or a function-local static in the unit that uses them, so a
// variable changed while the program runs changes nothing.
#pragma once

#include <cstdint>
#include <string>

namespace quiravel {

class Env {
public:
    // The variable's value, or null when it is not defined.
    static const char* get(const char* name);

    // The value, or `dflt` when the variable is not defined.
    static std::string getString(const char* name, const std::string& dflt = std::string());

    // A presence switch: on when the variable is defined at all, even empty.
    static bool isSet(const char* name);

    // A numeric switch: base-10 in the manner of strtol (leading blanks and a
    // sign accepted, conversion stops at the first non-digit, no digits gives
    // 0), truncated to 32 bits. Unset gives `dflt`.
    static int32_t getInt(const char* name, int32_t dflt);
};

} // namespace quiravel
