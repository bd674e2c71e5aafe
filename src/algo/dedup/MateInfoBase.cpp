#include "algo/dedup/MateInfoBase.h"

namespace quiravel {

int32_t mateKey(const char* name, int bit) {
    uint32_t h = 0;
    for (const char* c = name; *c; ++c) h = h * 131u + (uint32_t)(int32_t)(int8_t)*c;
    return (int32_t)(h * 2u + (uint32_t)bit);
}

} // namespace quiravel
