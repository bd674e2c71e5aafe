#include "readdata/remote/CloudClock.h"

#include <ctime>

namespace quiravel {

namespace {

std::function<int64_t()>& clockSlot() {
    static std::function<int64_t()> clock;
    return clock;
}

} // namespace

int64_t CloudClock::now() {
    const auto& c = clockSlot();
    return c ? c() : (int64_t)time(nullptr);
}

void CloudClock::set(std::function<int64_t()> clock) {
    clockSlot() = std::move(clock);
}

} // namespace quiravel
