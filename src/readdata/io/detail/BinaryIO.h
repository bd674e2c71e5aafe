// Little-endian integers, zero-terminated strings and bounded arrays read
// from and written to a handle: the building blocks of the index files.
#pragma once

#include "readdata/io/IOHandle.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "index files are read on little-endian hosts only");

namespace quiravel {
namespace binio {

template <typename T>
bool get(IOHandle* h, T& v) {
    static_assert(std::is_integral<T>::value, "integers only");
    return h->read(&v, sizeof v) == (ssize_t)sizeof v;
}

template <typename T>
bool put(IOHandle* h, T v) {
    static_assert(std::is_integral<T>::value, "integers only");
    return h->write(&v, sizeof v) == (ssize_t)sizeof v;
}

// Reads n values into out, growing it only as data arrives, so that a count
// from a damaged file cannot make us allocate more than the file holds.
template <typename T>
bool getArray(IOHandle* h, std::vector<T>& out, uint64_t n) {
    out.clear();
    constexpr uint64_t kPiece = 8192;
    while (n > 0) {
        size_t k = (size_t)std::min(n, kPiece);
        size_t at = out.size();
        out.resize(at + k);
        if (h->read(out.data() + at, k * sizeof(T)) != (ssize_t)(k * sizeof(T))) return false;
        n -= k;
    }
    return true;
}

// Reads bytes up to a zero byte (true) or until the data ends (false).
inline bool getString(IOHandle* h, std::string& s) {
    s.clear();
    char c;
    for (;;) {
        if (h->read(&c, 1) != 1) return false;
        if (c == '\0') return true;
        s.push_back(c);
    }
}

inline bool putString(IOHandle* h, const std::string& s) {
    return h->write(s.c_str(), s.size() + 1) == (ssize_t)(s.size() + 1);
}

// The handle's error text, or "file truncated" for a short read or write
// without one.
inline const char* errorText(IOHandle* h) {
    return h->error() ? h->strerror() : "file truncated";
}

} // namespace binio
} // namespace quiravel
