#include "base/PausePoint.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Env.h"
#include "base/ExitCleanup.h"

namespace quiravel {

namespace {

// QUIRAVEL_PAUSE_AT as a point and the arrival that stops: "NAME" stops at
// the first, "NAME:N" at the N-th (N from 1); a count that does not parse
// stops nowhere.
struct PauseAt {
    std::string name;
    long arrival = 1;
};

PauseAt parsePauseAt() {
    PauseAt p;
    p.name = Env::getString("QUIRAVEL_PAUSE_AT");
    const size_t colon = p.name.find(':');
    if (colon == std::string::npos) return p;
    const std::string count = p.name.substr(colon + 1);
    p.name.resize(colon);
    char* end = nullptr;
    p.arrival = strtol(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || p.arrival < 1) p.name.clear();
    return p;
}

const PauseAt kPauseAt = parsePauseAt();
std::atomic<long> arrivals{0};

} // namespace

void pausePoint(const char* name) {
    if (kPauseAt.name.empty() || kPauseAt.name != name) return;
    if (arrivals.fetch_add(1) + 1 != kPauseAt.arrival) return;
    if (ExitCleanup::publishingAwaited()) return;
    fprintf(stderr, "paused at %s\n", name);
    fflush(stderr);
    while (!ExitCleanup::publishingAwaited()) usleep(10000);
}

} // namespace quiravel
