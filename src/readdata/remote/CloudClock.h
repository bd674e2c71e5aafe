// The one clock behind the signers' time stamps and the cloud credentials'
// stamps and expiry checks. Tests set it to the instants of published
// signing examples and step it past the 300-second rules without sleeping;
// the program itself never sets it and reads the system clock.
#pragma once

#include <cstdint>
#include <functional>

namespace quiravel {

class CloudClock {
public:
    // Seconds since the epoch, UTC.
    static int64_t now();
    // Replaces the clock; an empty function restores the system clock. Set
    // it only while no request is being signed.
    static void set(std::function<int64_t()> clock);
};

} // namespace quiravel
