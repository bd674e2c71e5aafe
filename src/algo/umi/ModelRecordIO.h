// Byte-level reading and writing of UMI model files: 32-bit integers and
// doubles, little-endian, packed with no padding, so a file is the same on
// every host. Readers report a short read by returning false.
#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

namespace quiravel {
namespace UMI_MODEL {

inline bool putU64(std::ostream& out, uint64_t v, int bytes) {
    char b[8];
    for (int i = 0; i < bytes; ++i) b[i] = (char)((v >> (8 * i)) & 0xff);
    out.write(b, bytes);
    return (bool)out;
}

inline bool putI32(std::ostream& out, int32_t v) {
    return putU64(out, (uint32_t)v, 4);
}

inline bool putF64(std::ostream& out, double v) {
    uint64_t u;
    memcpy(&u, &v, 8);
    return putU64(out, u, 8);
}

inline bool getU64(std::istream& in, uint64_t* v, int bytes) {
    unsigned char b[8];
    if (!in.read((char*)b, bytes) || in.gcount() != bytes) return false;
    uint64_t r = 0;
    for (int i = bytes - 1; i >= 0; --i) r = (r << 8) | b[i];
    *v = r;
    return true;
}

inline bool getI32(std::istream& in, int32_t* v) {
    uint64_t u;
    if (!getU64(in, &u, 4)) return false;
    *v = (int32_t)(uint32_t)u;
    return true;
}

inline bool getF64(std::istream& in, double* v) {
    uint64_t u;
    if (!getU64(in, &u, 8)) return false;
    memcpy(v, &u, 8);
    return true;
}

// Longest name a container file may carry; the factory accepts only the
// known names, the longest of them 27 characters.
constexpr int32_t kMaxModelNameLen = 64;
constexpr int32_t kMaxFactoryNameLen = 28;

// Throws "Failed to load model file" naming label.
[[noreturn]] void failModelLoad(const char* label);

// Reads the leading name; false when short, outside 1..maxLen or without
// its terminating NUL.
inline bool readModelName(std::istream& in, int32_t maxLen, std::string* name) {
    int32_t len;
    if (!getI32(in, &len) || len < 1 || len > maxLen) return false;
    std::string buf(len, '\0');
    if (!in.read(&buf[0], len) || in.gcount() != len || buf.back() != '\0') return false;
    buf.pop_back();
    if (buf.find('\0') != std::string::npos) return false;
    *name = buf;
    return true;
}

inline bool writeModelName(std::ostream& out, const std::string& name) {
    return putI32(out, (int32_t)name.size() + 1) && out.write(name.c_str(), name.size() + 1);
}

} // namespace UMI_MODEL
} // namespace quiravel
