#include "base/Env.h"

#include <cstdlib>

namespace quiravel {

const char* Env::get(const char* name) {
    return getenv(name);
}

std::string Env::getString(const char* name, const std::string& dflt) {
    const char* v = get(name);
    return v ? std::string(v) : dflt;
}

bool Env::isSet(const char* name) {
    return get(name) != nullptr;
}

int32_t Env::getInt(const char* name, int32_t dflt) {
    const char* v = get(name);
    if (!v) return dflt;
    // Truncation to 32 bits keeps the low word, as a C conversion would.
    return static_cast<int32_t>(static_cast<uint32_t>(strtol(v, nullptr, 10)));
}

} // namespace quiravel
