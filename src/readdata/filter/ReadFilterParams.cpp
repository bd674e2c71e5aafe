#include "readdata/filter/ReadFilterParams.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quiravel {

int parseUIntInRange(const char* text, uint32_t lo, uint32_t hi, uint32_t& out) {
    char* endp = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text, &endp, 0);
    if (endp == text) return EINVAL;
    if (errno == ERANGE || v > hi) {
        out = hi;
        return ERANGE;
    }
    if (v < lo) {
        out = lo;
        return ERANGE;
    }
    out = static_cast<uint32_t>(v);
    return 0;
}

std::string formatUIntRange(uint32_t lo, uint32_t hi) {
    return "out of range [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
}

bool readUIntParam(const std::string& filterName, const std::string& key, const std::string& value,
                   uint32_t lo, uint32_t hi, uint32_t& out) {
    const int rc = parseUIntInRange(value.c_str(), lo, hi, out);
    if (rc == EINVAL) {
        fprintf(stderr, kFilterInvalidValue, filterName.c_str(), key.c_str(), value.c_str());
        return false;
    }
    if (rc == ERANGE) {
        fprintf(stderr, kFilterOutOfRange, filterName.c_str(), key.c_str(), value.c_str(),
                formatUIntRange(lo, hi).c_str());
        return false;
    }
    return true;
}

void printUnknownFilterOption(const std::string& filterName, const std::string& key) {
    fprintf(stderr, kFilterUnknownOption, filterName.c_str(), key.c_str());
}

} // namespace quiravel
