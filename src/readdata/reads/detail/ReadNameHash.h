// Hashing and comparing read names held as C strings, for maps keyed by the
// name text a record owns (no copy of the name is made).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quiravel {

struct ReadNameHash {
    size_t operator()(const char* s) const {
        uint64_t h = 0;
        for (; *s; ++s) h = h * 131 + static_cast<uint64_t>(static_cast<unsigned char>(*s));
        return static_cast<size_t>(h);
    }
};

struct ReadNameEq {
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) == 0; }
};

} // namespace quiravel
